#!/usr/bin/env bash
# The site page's browser test: a virtual LAN of simulated terminals, the
# server in its PC host on 127.0.0.1, and Debian's chromium driven by
# playwright-core in the same host (page_test.mjs), so that the page, the
# server and the terminals all live inside the namespaces that this script
# makes.
#
#   page_test.sh [--wine win32|win64] SCREENSHOTS_DIR OSTRABEL_TERMINAL -- SERVER_COMMAND...
#
# SERVER_COMMAND is run in the PC host with the arguments --listen
# 127.0.0.1:PORT --token-file FILE added; it prints the page's address on its
# standard output or standard error.  With --wine, SERVER_COMMAND is
# a Windows program (ostrabel.exe serve) run under Wine in a prefix of this
# run of that architecture (copied from OSTRABEL_WINE_PREFIX_CACHE/ARCH when
# it names a folder, as tests/windows/wine-lan does), with its wineserver in
# the PC host; a program that is not built makes the test skip (exit 77).
set -euo pipefail
wine=
if [ "${1:-}" = --wine ]; then
    wine=$2
    shift 2
    case $wine in win32|win64) ;; *) echo "page_test: --wine takes win32 or win64" >&2; exit 2 ;; esac
fi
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
if [ -n "$wine" ] && [ ! -f "$1" ]; then
    echo "page_test: $1 is not built; build it with scripts/build-windows" >&2
    exit 77
fi
cleanup() {
    if [ -n "$wine" ] && [ -n "$id" ]; then
        # The wineserver holds the PC host's sockets: it goes first.
        ip netns exec "$VLAN_PC_NS" wineserver -k 2>/dev/null || true
        ip netns exec "$VLAN_PC_NS" wineserver -w 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    [ -z "$id" ] || "$vlan" down "$id" >/dev/null 2>&1 || true
    rm -rf --one-file-system "$work"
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
(umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
token_file=$work/token
server=("$@")
if [ -n "$wine" ]; then
    command -v wine >/dev/null || die "Wine is missing; scripts/build-windows installs it"
    export WINEPREFIX=$work/prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=$wine WINEDLLOVERRIDES="mscoree,mshtml="
    make_prefix() { ip netns exec "$VLAN_PC_NS" wineboot -i >/dev/null 2>&1; ip netns exec "$VLAN_PC_NS" wineserver -w; }
    if [ -n "${OSTRABEL_WINE_PREFIX_CACHE:-}" ]; then
        cache=$OSTRABEL_WINE_PREFIX_CACHE/$wine
        mkdir -p "$cache"
        (
            flock 9
            if [ ! -f "$cache/prefix/system.reg" ]; then
                rm -rf "$cache/prefix"
                WINEPREFIX=$cache/prefix make_prefix
            fi
            cp -a "$cache/prefix" "$WINEPREFIX"
        ) 9>"$cache/lock"
    else
        make_prefix
    fi
    ip netns exec "$VLAN_PC_NS" wineserver -p
    token_file="Z:$(printf '%s' "$token_file" | tr / '\\')"
    server=(wine "${server[@]}")
fi
port=5080
# Its state folder and inventory are this run's own (under Wine, the fresh
# prefix's), so that no earlier run's terminals stand in the list as missing.
ip netns exec "$VLAN_PC_NS" env XDG_STATE_HOME="$work/state" "${server[@]}" --listen "127.0.0.1:$port" --token-file "$token_file" \
    >"$work/server.out" 2>&1 &
pids+=($!)
# With --token-file the server prints its address and not the token, which
# this run wrote itself.
url=""
for _ in $(seq 100); do
    if grep -q "http://127\.0\.0\.1:$port/" "$work/server.out"; then
        url="http://127.0.0.1:$port/login?token=$(cat "$work/token")"
        break
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/server.out"; die "the server ended at start"; }
    sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.out"; die "the server printed no address"; }

mkdir -p "$shots"
status=0
ip netns exec "$VLAN_PC_NS" env OSTRABEL_PAGE_URL="$url" OSTRABEL_TERMINALS=$terminals \
    OSTRABEL_TERMINAL_EVENTS="$events" OSTRABEL_SCREENSHOTS="$shots" \
    node --test ${OSTRABEL_PAGE_TESTS:+--test-name-pattern="$OSTRABEL_PAGE_TESTS"} --test-concurrency=1 "$here/page_test.mjs" || status=$?
if [ "$status" != 0 ]; then
    echo "--- the server's output"
    tail -n 50 "$work/server.out"
fi
exit "$status"
