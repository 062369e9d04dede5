#!/usr/bin/env bash
# Two virtual LANs as two sites, two simulated terminals in each, and the
# playbook of docs/examples/ansible run over them with a local connection:
# the tool runs inside each LAN's PC host.  Checks that both sites were
# searched, that each plan was applied and logged, and that a plan with a
# conflict fails its site on exit code 2 with nothing sent.
#
#   two_sites_test.sh OSTRABEL OSTRABEL_TERMINAL
set -euo pipefail
tool=$1 terminal=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
vlan=$root/scripts/vlan
example=$root/docs/examples/ansible
die() { echo "two_sites_test: $*" >&2; exit 1; }
command -v ansible-playbook >/dev/null || die "ansible-playbook is missing (scripts/install-deps installs ansible-core)"
command -v jq >/dev/null || die "jq is missing (scripts/install-deps installs it)"

work=$(mktemp -d /tmp/ostrabel-ansible.XXXXXX)
ids=() pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    for id in "${ids[@]}"; do "$vlan" down "$id" >/dev/null 2>&1 || true; done
    rm -rf "$work"
}
trap cleanup EXIT

inventory=$work/inventory.ini
echo "[sites]" >"$inventory"
for site in a b; do
    description=$("$vlan" up --terminals 2)
    eval "$description"
    ids+=("$VLAN_ID")
    "$terminal" --events "$work/events-$site.jsonl" --prefix "$VLAN_TERMINAL_PREFIX" --count 2 \
        >"$work/terminal-$site.out" 2>&1 &
    pids+=($!)
    # The tool in the site's PC host, as it would run on the site's PC.
    printf "site-%s ansible_connection=local ansible_python_interpreter=/usr/bin/python3 " "$site" >>"$inventory"
    printf "ostrabel_command='[\"ip\", \"netns\", \"exec\", \"%s\", \"%s\"]'\n" "$VLAN_PC_NS" "$tool" >>"$inventory"
done
# Until every terminal is ready.
for site in a b; do
    for _ in $(seq 100); do
        [ "$(grep -c '"event":"ready"' "$work/events-$site.jsonl" 2>/dev/null || true)" -ge 2 ] && break
        sleep 0.1
    done
done

mac() { printf '024F5300%04X' "$1"; }
mkdir -p "$work/plans" "$work/results"
cat >"$work/plans/site-a.csv" <<PLAN
mac,command,address,port,gateway,mask,mode
$(mac 1),set-server,198.18.0.1,6000,,,
PLAN
cat >"$work/plans/site-b.csv" <<PLAN
mac,command,address,port,gateway,mask,mode
$(mac 2),set-client,198.18.2.2,5020,198.18.0.1,255.254.0.0,
PLAN

run_playbook() {
    ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_LOCAL_TEMP=$work/ansible-local \
        ANSIBLE_REMOTE_TEMP=$work/ansible-remote \
        ansible-playbook -i "$inventory" "$example/site.yml" \
        -e "ostrabel_plan_dir=$work/plans" -e "ostrabel_results_dir=$work/results" "$@"
}

echo "--- both sites, a plan each"
run_playbook >"$work/first.out" 2>&1 || { cat "$work/first.out"; die "the playbook failed"; }
for site in a b; do
    found=$(jq length "$work/results/site-$site-terminals.json")
    [ "$found" = 2 ] || die "site-$site: the search found $found terminals, not 2"
    log=$work/results/site-$site-log.jsonl
    [ -s "$log" ] || die "site-$site: no log came back"
    jq -e . "$log" >/dev/null || die "site-$site: the log is not JSON lines"
done
# Slurped and asked with any(): jq 1.6's -e takes the last line's output
# alone, so a frame logged after the result would hide it.
jq -s -e 'any(.[]; .result == "accepted" and .mac == "'"$(mac 1)"'")' "$work/results/site-a-log.jsonl" >/dev/null ||
    die "site-a: no accepted result in the log"
jq -s -e 'any(.[]; .result == "moved" and .ip == "198.18.2.2")' "$work/results/site-b-log.jsonl" >/dev/null ||
    { cat "$work/first.out" "$work/results/site-b-log.jsonl"; die "site-b: no moved result in the log"; }
grep -q '"event":"applied"' "$work/events-a.jsonl" || die "site-a: the terminal applied nothing"

echo "--- a plan that gives site-b's terminal 1 the address of its terminal 2"
cat >"$work/plans/site-b.csv" <<PLAN
mac,command,address,port,gateway,mask,mode
$(mac 1),set-client,198.18.2.2,5020,198.18.0.1,255.254.0.0,
PLAN
rm -f "$work/plans/site-a.csv"
# The command byte of every datagram that site-b's terminals received.
commands_heard() { jq -r 'select(.event == "received") | .bytes[18:20]' "$work/events-b.jsonl" | grep -vc '^78$' || true; }
before=$(commands_heard)
if run_playbook >"$work/second.out" 2>&1; then
    cat "$work/second.out"
    die "the playbook passed a plan with a conflict"
fi
grep -q "ostrabel apply ended with exit code 2: bad arguments or a bad plan, or a conflict" "$work/second.out" ||
    { cat "$work/second.out"; die "the failure does not name exit code 2"; }
grep -q "site-a.*ok=" "$work/second.out" || { cat "$work/second.out"; die "site-a was not searched alone"; }
# The searches of the playbook and of the apply, and no command.
[ "$(commands_heard)" = "$before" ] || die "site-b's terminals received a command"
echo "two_sites_test: passed"
