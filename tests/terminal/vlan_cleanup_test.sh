#!/usr/bin/env bash
# scripts/vlan run leaves no namespace behind: neither after a command that
# ends by itself on a LAN of 250 terminals, nor when the run is interrupted by
# SIGTERM while its command is still busy.
set -euo pipefail
vlan=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
new_id() { printf 'ob%s' "$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"; }
left_of() { ip netns list | awk '{print $1}' | grep -c "^$1-" || true; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 1. A whole LAN, a command that ends at once.
id=$(new_id)
"$vlan" run --id "$id" --terminals 250 -- true
[ "$(left_of "$id")" = 0 ] || fail "vlan run --terminals 250 -- true left $(left_of "$id") namespaces of $id"

# 2. The command sees its LAN and its exit status comes back.
id=$(new_id)
status=0
"$vlan" run --id "$id" --terminals 2 -- sh -c '[ -e "/run/netns/$VLAN_TERMINAL_PREFIX"2 ] && exit 7' || status=$?
[ "$status" = 7 ] || fail "the command's exit status 7 came back as $status"
[ "$(left_of "$id")" = 0 ] || fail "vlan run left namespaces of $id after a failing command"

# 3. Interrupted while the command runs: the run ends soon and cleans up.
# The command is a process inside the LAN (in the PC host) that would sleep
# for far longer than the test.
id=$(new_id)
ready=$scratch/ready
"$vlan" run --id "$id" --terminals 3 -- \
    sh -c 'touch "$1"; exec ip netns exec "$VLAN_PC_NS" sleep 600' sh "$ready" &
run_pid=$!
for _ in $(seq 1000); do [ -e "$ready" ] && break; sleep 0.01; done
[ -e "$ready" ] || fail "the command of vlan run never started"
[ "$(left_of "$id")" = 5 ] || fail "expected the 5 namespaces of $id while it runs, found $(left_of "$id")"
kill -TERM "$run_pid"
started=$SECONDS
status=0
wait "$run_pid" || status=$?
[ "$status" = 143 ] || fail "an interrupted vlan run ended with $status, not 143"
[ $((SECONDS - started)) -lt 60 ] || fail "the interrupted run took $((SECONDS - started)) s to end"
[ "$(left_of "$id")" = 0 ] || fail "an interrupted vlan run left $(left_of "$id") namespaces of $id"
echo "vlan cleans up: ok"
