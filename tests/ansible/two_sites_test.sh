#!/usr/bin/env bash
# The Ansible example of docs/examples/ansible as its README runs it:
# run-on-virtual-lans, two virtual LANs as the sites site-a and site-b with
# two simulated terminals each, the example's own plans.  Checks that both
# sites were searched, that each plan was applied and logged; then, on fresh
# LANs, that a plan with a conflict fails its site on exit code 2 with
# nothing sent.
#
#   two_sites_test.sh OSTRABEL OSTRABEL_TERMINAL
set -euo pipefail
tool=$1 terminal=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
example=$root/docs/examples/ansible
die() { echo "two_sites_test: $*" >&2; exit 1; }
command -v ansible-playbook >/dev/null || die "ansible-playbook is missing (scripts/install-deps installs ansible-core)"
command -v jq >/dev/null || die "jq is missing (scripts/install-deps installs it)"

work=$(mktemp -d /tmp/ostrabel-ansible.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The sites' runs remember their terminals here, not in the user's own inventory.
export XDG_STATE_HOME=$work/state

# One run of the example on fresh LANs, its files in $work/$1.
run_example() {
    local name=$1
    shift
    ANSIBLE_NOCOLOR=1 "$example/run-on-virtual-lans" --tool "$tool" --terminal "$terminal" --vlan "$root/scripts/vlan" \
        --work "$work/$name" -- -e "ostrabel_results_dir=$work/$name/results" "$@" >"$work/$name.out" 2>&1
}

mac() { printf '024F5300%04X' "$1"; }

echo "--- both sites, the example's plan each"
run_example first || { cat "$work/first.out"; die "the example failed"; }
results=$work/first/results
for site in a b; do
    found=$(jq length "$results/site-$site-terminals.json")
    [ "$found" = 2 ] || die "site-$site: the search found $found terminals, not 2"
    log=$results/site-$site-log.jsonl
    [ -s "$log" ] || die "site-$site: no log came back"
    jq -e . "$log" >/dev/null || die "site-$site: the log is not JSON lines"
done
# Slurped and asked with any(): jq 1.6's -e takes the last line's output
# alone, so a frame logged after the result would hide it.
jq -s -e 'any(.[]; .result == "accepted" and .mac == "'"$(mac 1)"'")' "$results/site-a-log.jsonl" >/dev/null ||
    die "site-a: no accepted result in the log"
jq -s -e 'any(.[]; .result == "moved" and .ip == "198.18.2.2")' "$results/site-b-log.jsonl" >/dev/null ||
    { cat "$work/first.out" "$results/site-b-log.jsonl"; die "site-b: no moved result in the log"; }
grep -q '"event":"applied"' "$work/first/events-site-a.jsonl" || die "site-a: the terminal applied nothing"

echo "--- a plan that gives site-b's terminal 1 the address of its terminal 2"
mkdir -p "$work/plans"
cat >"$work/plans/site-b.csv" <<PLAN
mac,command,address,port,gateway,mask,mode
$(mac 1),set-client,198.18.1.2,5020,198.18.0.1,255.254.0.0,
PLAN
if run_example second -e "ostrabel_plan_dir=$work/plans"; then
    cat "$work/second.out"
    die "the playbook passed a plan with a conflict"
fi
grep -q "ostrabel apply ended with exit code 2: bad arguments or a bad plan, or a conflict" "$work/second.out" ||
    { cat "$work/second.out"; die "the failure does not name exit code 2"; }
grep -q "site-a.*ok=" "$work/second.out" || { cat "$work/second.out"; die "site-a was not searched alone"; }
# The searches of the playbook and of the apply, and no command.
commands=$(jq -r 'select(.event == "received") | .bytes[18:20]' "$work/second/events-site-b.jsonl" | grep -vc '^78$' || true)
[ "$commands" = 0 ] || die "site-b's terminals received $commands command(s)"
echo "two_sites_test: passed"
