#!/bin/sh
# The shell of a simulated server with a system of its own to install packages into:
#   own_root_shell.sh LAYERS QUILLEX_SIM STATE_DIR ARGS...
# runs /bin/sh ARGS... inside the server, as sim_shell.sh does, with overlays whose changes
# go to LAYERS/<dir>/ (kept between calls): /usr, /etc, /var/cache and /var/log laid in a
# mount namespace of its own before the server's mounts (which add theirs on top), and
# /var/lib/dpkg and /var/lib/apt inside the server, after its own mounts (there /var/lib
# may be a read-only overlay). dpkg and apt on that server change LAYERS, never this machine.
self=$(readlink -f "$0")
overlay() {
  for dir in "$@"; do
    layer=$layers/$(echo "$dir" | tr / _)
    mkdir -p "$layer/upper" "$layer/work" || exit 125
    mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" || exit 125
  done
}
case $1 in
--outer)
  layers=$2 sim=$3 state=$4
  shift 4
  overlay /usr /etc /var/cache /var/log
  exec "$sim" exec --state "$state" -- /bin/sh "$self" --inner "$layers" "$@" ;;
--inner)
  layers=$2
  shift 2
  overlay /var/lib/dpkg /var/lib/apt
  exec /bin/sh "$@" ;;
*)
  exec unshare --mount --propagation private -- /bin/sh "$self" --outer "$@" ;;
esac
