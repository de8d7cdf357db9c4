#!/bin/sh
# Runs a test in a network namespace of its own: only the loopback device, up,
# with the documentation address 192.0.2.1 added to it. A "remote" listener on
# that address is reachable, and no packet can leave the machine.
# Root (CI) gets a plain namespace; another user gets one inside a user
# namespace of its own.
set -eu
if [ "$(id -u)" = 0 ]; then
  ns="unshare -n"
else
  ns="unshare -rn"
fi
exec $ns sh -c 'ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec "$@"' netns "$@"
