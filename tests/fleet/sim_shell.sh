#!/bin/sh
# The shell of a simulated server for Ansible: sim_shell.sh QUILLEX_SIM STATE_DIR ARGS...
# runs /bin/sh ARGS... inside that server (its /sys, /run, /tmp, /usr/bin and adapters),
# with stdin, stdout, stderr and the exit status passed through. Each host of the fleet
# test's inventory has a two-line wrapper calling this as its ansible_shell_executable.
sim=$1
state=$2
shift 2
exec "$sim" exec --state "$state" -- /bin/sh "$@"
