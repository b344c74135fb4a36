#!/bin/sh
# Runs a test in a network namespace of its own, where ADDRESS is an address
# of the loopback device beside 127.0.0.1: a test can then reach a server
# that is not on a loopback address without any traffic leaving the
# namespace. The test learns the address from TARNWICK_NETNS_ADDRESS; where
# no namespace can be made (not root) it runs without it, and skips.
#
#   in_network_namespace.sh ADDRESS COMMAND [ARGS...]
address="$1"
shift
if ! unshare --net true 2>/dev/null; then
  exec "$@"
fi
exec unshare --net sh -c '
  ip link set lo up && ip addr add "$0/32" dev lo || exit 1
  TARNWICK_NETNS_ADDRESS="$0" exec "$@"' "$address" "$@"
