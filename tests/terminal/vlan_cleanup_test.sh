#!/usr/bin/env bash
# scripts/vlan run leaves no namespace behind: neither after a command that
# ends by itself on a LAN of 250 terminals, nor when the run is interrupted by
# SIGTERM while its command is still busy, nor when the run itself is killed
# with SIGKILL and none of its traps can run; a crowd of terminal addresses on
# two LANs is made as described; and removing a LAN that is gone fails.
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

# 3. A crowd of 10 000 addresses on each of two LANs comes up in seconds, the
# PC with a card on each bridge, IPv6 off and the PC's neighbour entry fixed
# in the terminal hosts; and it goes again.
id=$(new_id)
started=$SECONDS
"$vlan" run --id "$id" --terminals 1 --crowd 10000 --lans 2 -- sh -c '
    set -e
    [ "$(ip -n "$VLAN_CROWD_NS2" -4 -o address show dev eth0 | wc -l)" = 10000 ] || exit 11
    ip -n "$VLAN_CROWD_NS" -4 -o address show dev eth0 | grep -q " 198.18.55.250/15 " || exit 12
    ip -n "$VLAN_PC_NS" -4 -o address show dev eth1 | grep -q " 198.19.0.1/16 " || exit 13
    [ -z "$(ip -n "${VLAN_TERMINAL_PREFIX2}1" -6 address show)" ] || exit 14
    ip -n "${VLAN_TERMINAL_PREFIX}1" neighbour show 198.18.0.1 | grep -q PERMANENT || exit 15
    ip -n "$VLAN_PC_NS" route show default | grep -q "dev eth0" || exit 16
' || fail "the two-LAN crowd layout is not as described (status $?)"
[ $((SECONDS - started)) -lt 60 ] || fail "a crowd of 2 x 10000 took $((SECONDS - started)) s"
[ "$(left_of "$id")" = 0 ] || fail "vlan run left $(left_of "$id") namespaces of a two-LAN crowd"

# 4. Interrupted while the command runs: the run ends soon and cleans up.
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
# 5. The run killed with SIGKILL while its command runs: the LAN's guard sees
# the run's end and removes the LAN, the command inside it included.
id=$(new_id)
ready=$scratch/ready-kill
"$vlan" run --id "$id" --terminals 3 -- \
    sh -c 'touch "$1"; exec ip netns exec "$VLAN_PC_NS" sleep 600' sh "$ready" &
run_pid=$!
for _ in $(seq 1000); do [ -e "$ready" ] && break; sleep 0.01; done
[ -e "$ready" ] || fail "the command of the vlan run to be killed never started"
kill -KILL "$run_pid"
wait "$run_pid" 2>/dev/null || true
for _ in $(seq 1200); do
    [ "$(left_of "$id")" != 0 ] || [ -n "$(pgrep -f -- "$id")" ] || break
    sleep 0.1
done
[ "$(left_of "$id")" = 0 ] || fail "a vlan run killed with SIGKILL left $(left_of "$id") namespaces of $id"
[ -z "$(pgrep -f -- "$id")" ] || fail "a vlan run killed with SIGKILL left processes: $(pgrep -af -- "$id")"

# 6. Removing a LAN that does not exist (any more) says so and fails.
status=0
message=$("$vlan" down "$id" 2>&1) || status=$?
[ "$status" != 0 ] || fail "vlan down of the removed LAN $id reported success"
case $message in
    *"no LAN $id"*) ;;
    *) fail "vlan down of the removed LAN $id said: $message" ;;
esac
echo "vlan cleans up: ok"
