#!/bin/sh
# The shell of a simulated server with a system of its own to install packages into:
# own_root_shell.sh LAYERS QUILLEX_SIM STATE_DIR ARGS... runs, in a mount namespace of its
# own, /usr, /etc, /var/lib/dpkg, /var/lib/apt, /var/cache and /var/log as overlays whose
# changes go to LAYERS/<dir>/ (kept between calls), then /bin/sh ARGS... inside the server
# as sim_shell.sh does. dpkg and apt on that server change LAYERS, never this machine.
if [ -z "$QUILLEX_OWN_ROOT" ]; then
  QUILLEX_OWN_ROOT=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
layers=$1
sim=$2
state=$3
shift 3
for dir in /usr /etc /var/lib/dpkg /var/lib/apt /var/cache /var/log; do
  layer=$layers/$(echo "$dir" | tr / _)
  mkdir -p "$layer/upper" "$layer/work" || exit 125
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" || exit 125
done
unset QUILLEX_OWN_ROOT
exec "$sim" exec --state "$state" -- /bin/sh "$@"
