#!/usr/bin/env bash
# The site page's browser test: a virtual LAN of simulated terminals, the
# server in its PC host on 127.0.0.1, and Debian's chromium driven by
# playwright-core in the same host (page_test.mjs), so that the page, the
# server and the terminals all live inside the namespaces that this script
# makes.
#
#   page_test.sh SCREENSHOTS_DIR OSTRABEL_TERMINAL -- SERVER_COMMAND...
#
# SERVER_COMMAND is run in the PC host with the arguments --listen
# 127.0.0.1:PORT --token-file FILE added; it prints the page's login address
# on its standard output or standard error.
set -euo pipefail
shots=$1 terminal=$2
shift 2
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "page_test: no server command" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
vlan=$root/scripts/vlan
die() { echo "page_test: $*" >&2; exit 1; }
command -v node >/dev/null || die "node is missing (scripts/install-deps installs nodejs)"
[ -d "$here/node_modules/playwright-core" ] ||
    die "playwright-core is missing: scripts/install-deps installs it (npm ci in tests/serve/browser)"

terminals=6
work=$(mktemp -d /tmp/ostrabel-page.XXXXXX)
id="" pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    [ -z "$id" ] || "$vlan" down "$id" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

eval "$("$vlan" up --terminals $terminals)"
id=$VLAN_ID
events=$work/events.jsonl
"$terminal" --events "$events" --prefix "$VLAN_TERMINAL_PREFIX" --count $terminals >"$work/terminal.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q '"event":"ready"' "$events" 2>/dev/null && break
    sleep 0.1
done
grep -q '"event":"ready"' "$events" 2>/dev/null || { cat "$work/terminal.out"; die "the simulated terminals did not start"; }

# The server in the PC host; the token in a file of this run.
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token"
port=5080
ip netns exec "$VLAN_PC_NS" "$@" --listen "127.0.0.1:$port" --token-file "$work/token" \
    >"$work/server.out" 2>&1 &
pids+=($!)
url=""
for _ in $(seq 100); do
    url=$(grep -o "http://127\.0\.0\.1:$port/login?token=[0-9A-Za-z_-]*" "$work/server.out" | head -1 || true)
    [ -n "$url" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/server.out"; die "the server ended at start"; }
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.out"; die "the server printed no login address"; }

mkdir -p "$shots"
status=0
ip netns exec "$VLAN_PC_NS" env OSTRABEL_PAGE_URL="$url" OSTRABEL_TERMINALS=$terminals \
    OSTRABEL_TERMINAL_EVENTS="$events" OSTRABEL_SCREENSHOTS="$shots" \
    node --test ${OSTRABEL_PAGE_TESTS:+--test-name-pattern="$OSTRABEL_PAGE_TESTS"} --test-reporter=spec --test-concurrency=1 "$here/page_test.mjs" || status=$?
if [ "$status" != 0 ]; then
    echo "--- the server's output"
    tail -n 50 "$work/server.out"
fi
exit "$status"
