#!/bin/sh
# Runs inside `unshare --mount --pid --fork`: lays the simulated server over the real
# paths, then runs the program ("$@" after the sim root) in the package directory with
# stdin, stdout and stderr from/to the run files (or, with QUILLEX_SIM_ATTACHED set, the
# caller's). Exit status: the program's, or 125 when the simulated server could not be
# set up (the reason is on stderr). QUILLEX_SIM_DEVLOG names the datagram socket that
# becomes /dev/log.
R="$1"
shift
fail() { echo "sim setup: $*" >&2; exit 125; }

mount --make-rprivate / || fail "make-rprivate"
mount --bind "$R/pcibus" /sys/bus/pci || fail "bind /sys/bus/pci"
mount --bind "$R/classnet" /sys/class/net || fail "bind /sys/class/net"
mount --bind "$R/pci.ids" /usr/share/misc/pci.ids || fail "bind pci.ids"
# libpci may take names from the udev hardware database: hide it behind an empty file.
for h in /etc/udev/hwdb.bin /usr/lib/udev/hwdb.bin /lib/udev/hwdb.bin; do
  if [ -e "$h" ]; then mount --bind "$R/empty" "$h" || fail "hide $h"; fi
done
# Recursive: a sim root kept under /tmp by an enclosing simulated server comes along.
mkdir -p "$R/hosttmp" && mount --rbind /tmp "$R/hosttmp" || fail "bind the host's /tmp aside"
# Held open: the host's /tmp stays reachable even when the sim root itself lives under it.
exec 8< "$R/hosttmp" || fail "open the host's /tmp"
mount --bind "$R/tmp" /tmp || fail "bind /tmp"
# Trees named in QUILLEX_SIM_KEEP (the sim root among them) that live under the host's
# /tmp stay reachable.
old_ifs=$IFS
IFS=:
kept=:
for keep in $QUILLEX_SIM_KEEP; do
  case "$keep" in
    /tmp/?*)
      top=${keep#/tmp/}
      top=${top%%/*}
      case "$kept" in *":$top:"*) continue ;; esac
      kept="$kept$top:"
      mkdir -p "/tmp/$top" && mount --no-canonicalize --bind "/proc/self/fd/8/$top" "/tmp/$top" || fail "keep /tmp/$top"
      ;;
  esac
done
IFS=$old_ifs
exec 8<&-
# A private /run: the lock directory and the reboot marker of one simulated server are its own.
mount --bind "$R/sysrun" /run || fail "bind /run"
# A private /var/lib/quillex (the flash history), root's and 0700 when first made: /var/lib
# gets a read-only overlay that adds the mount point, and the server's history/ is bound there.
[ -d "$R/history" ] || mkdir -m 0700 "$R/history" || fail "make history/"
mkdir -p "$R/varlib/quillex" || fail "make varlib/quillex"
mount -t overlay quillex-sim-varlib -o "lowerdir=$R/varlib:/var/lib" /var/lib || fail "overlay /var/lib"
mount --bind "$R/history" /var/lib/quillex || fail "bind /var/lib/quillex"
# A private /dev: the usual nodes of the host's, and the simulated system log socket.
mkdir -p "$R/hostdev" && mount --rbind /dev "$R/hostdev" || fail "bind the host's /dev aside"
mount -t tmpfs -o mode=0755,nosuid quillex-sim-dev /dev || fail "tmpfs /dev"
for n in null zero full random urandom tty ptmx console kmsg; do
  [ -e "$R/hostdev/$n" ] || continue
  : > "/dev/$n" && mount --bind "$R/hostdev/$n" "/dev/$n" || fail "bind /dev/$n"
done
for d in pts shm mqueue hugepages; do
  [ -d "$R/hostdev/$d" ] || continue
  mkdir "/dev/$d" && mount --rbind "$R/hostdev/$d" "/dev/$d" || fail "bind /dev/$d"
done
ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin &&
  ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr || fail "/dev links"
if [ -n "$QUILLEX_SIM_DEVLOG" ]; then
  : > /dev/log && mount --bind "$QUILLEX_SIM_DEVLOG" /dev/log || fail "bind /dev/log"
fi
unset QUILLEX_SIM_DEVLOG
umount -l "$R/hostdev" || fail "umount the host's /dev aside"
mount -t overlay quillex-sim -o "lowerdir=$R/bin:/usr/bin" /usr/bin || fail "overlay /usr/bin"
cd "$R/pkg" || fail "cd $R/pkg"
if [ -n "$QUILLEX_SIM_ATTACHED" ]; then
  unset QUILLEX_SIM_ATTACHED
  "$@"  # not exec'd: the program must not become the namespace's init
  exit
fi
unset QUILLEX_SIM_ATTACHED
"$@" < "$R/run/stdin" > "$R/run/out" 2> "$R/run/err"
