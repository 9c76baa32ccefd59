#!/bin/sh
# Runs inside `unshare --mount --pid --fork`: lays the simulated server over the real
# paths, then runs the program ("$@" after the sim root) in the package directory with
# stdin, stdout and stderr from/to the run files. Exit status: the program's, or 125
# when the simulated server could not be set up (the reason is on stderr).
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
mkdir -p "$R/hosttmp" && mount --bind /tmp "$R/hosttmp" || fail "bind the host's /tmp aside"
mount --bind "$R/tmp" /tmp || fail "bind /tmp"
# Trees named in QUILLEX_SIM_KEEP that live under the host's /tmp stay reachable.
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
      mkdir -p "/tmp/$top" && mount --bind "$R/hosttmp/$top" "/tmp/$top" || fail "keep /tmp/$top"
      ;;
  esac
done
IFS=$old_ifs
# A private /run: the lock directory and the reboot marker of one simulated server are its own.
mount --bind "$R/sysrun" /run || fail "bind /run"
mount -t overlay quillex-sim -o "lowerdir=$R/bin:/usr/bin" /usr/bin || fail "overlay /usr/bin"
cd "$R/pkg" || fail "cd $R/pkg"
"$@" < "$R/run/stdin" > "$R/run/out" 2> "$R/run/err"
