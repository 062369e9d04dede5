// Every subcommand of `ostrabel`: the options it takes (declared in
// option_table.cpp), its operand, and the prose of its help.
#include "arguments.h"
#include "option_table.h"

namespace ostrabel::cli {
namespace {

// What the gap means to the two commands that address one terminal.
constexpr std::string_view kAddressCommandGap =
    "after the terminal's answer, listen this long (default {default}) for another from its address that says "
    "otherwise: a host that answers in its name, before or after it, makes the result contradicting answers (exit "
    "code 1); also the gap that ends the search for its MAC. A terminal slower than that to answer needs a longer gap";

constexpr std::string_view kNamesNoTerminal = "the mode command names no terminal: every terminal on the LAN takes it";

std::vector<SubcommandDeclaration> MakeSubcommands() {
    using V = ValueCompletion;
    std::vector<SubcommandDeclaration> subs;

    subs.push_back({
        .name = "search",
        .summary = "broadcast a search and list every terminal that answers",
        .action = Action::Search,
        .command = std::nullopt,
        .options =
            {
                {"--wait"},
                {"--rounds"},
                {"--gap"},
                {"--format",
                 "table (default: aligned columns under a header, with STATE and PREVIOUS when the inventory "
                 "records, then a line with the count of terminals and rounds), json (an array of objects with ip, "
                 "mac, answers, shared_mac, interface, rounds, state and previous_ip) or csv (a header line "
                 "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip)"},
                {"--interface"},
                {"--quiet"},
                {"--log"},
                {"--inventory"},
                {"--no-inventory"},
            },
        .about = "Broadcasts a search and lists every terminal that answered: its IP address,\n"
                 "its MAC address, how many answers came from it for one request, and the\n"
                 "network interface of this PC on which it answered (the one whose network\n"
                 "holds its address; \"-\" when none does).  Terminals are listed once per IP\n"
                 "address and MAC address, sorted by IP address, then MAC address.  A MAC\n"
                 "address that answered from more than one IP address is shown on each of its\n"
                 "lines, flagged as a shared MAC, and named on standard error: two terminals\n"
                 "share it, or a host answers in another's name.\n"
                 "\n"
                 "The search goes in rounds: the request is sent again until a round adds no\n"
                 "terminal, so that answers lost when thousands of terminals answer at once\n"
                 "come in with the next round.  When that round did not hear every terminal\n"
                 "found before, one more round must add none too.  A round ends once no answer\n"
                 "has come for the gap, and at the latest after the wait.\n",
        .details = "Exit code 0 when at least one terminal answered, 3 when none did, 5 when the\n"
                   "search could not be sent.\n",
    });

    subs.push_back({
        .name = "set-server",
        .summary = "set the server address and port that one terminal uses",
        .action = Action::Set,
        .command = CommandKind::SetServer,
        .options =
            {
                {"--mac", {}, true},
                {"--address", "the server's dotted IPv4 address", true},
                {"--port", "the server's port: a port number from 1 to 65535", true},
                {"--ip"},
                {"--wait-time"},
                {"--search-wait"},
                {"--gap", kAddressCommandGap},
                {"--format", "table (default), json or csv: the terminal's line and every stray answer"},
                {"--interface"},
                {"--log"},
                {"--inventory"},
                {"--no-inventory"},
                {"--any-reply-byte"},
                {"--quiet"},
                {"--force",
                 "send a port of 0, or a server address that is the terminal's own, all the same, and send even when "
                 "the search does not find the MAC (no answer can count then)"},
            },
        .about = "Tells the terminal with the MAC address MAC to use the server at IP:N.  A\n"
                 "search finds the terminal's address first; only an answer from there counts.\n"
                 "This protocol gives no way to read the server address back (a search's answer\n"
                 "carries the MAC alone): the result shows what was sent and whether the\n"
                 "terminal accepted it, and says so.\n",
        .details = "Prints the terminal's answer; exit code 0 accepted, 1 refused, 3 no answer\n"
                   "or not found, 5 not sent.\n"
                   "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
                   "The IP column (ip in json and csv) is the address that the terminal's answer\n"
                   "came from, or where the search found it when no answer came; a stray's is\n"
                   "its sender's address and port.  A refusal shows the answer's status byte: 8\n"
                   "is accepted, any other value a refusal that gives no reason beyond the byte.\n",
        .sends = true,
    });

    subs.push_back({
        .name = "set-client",
        .summary = "set one terminal's own address, port, gateway and subnet mask",
        .action = Action::Set,
        .command = CommandKind::SetClient,
        .options =
            {
                {"--mac", {}, true},
                {"--address", {}, true},
                {"--port", {}, true},
                {"--gateway", {}, true},
                {"--mask", {}, true},
                {"--ip"},
                {"--wait-time"},
                {"--search-wait"},
                {"--gap", kAddressCommandGap},
                {"--verify-wait",
                 "after the terminal accepted: how long to search for it at its new address (default {default}, for "
                 "a terminal that restarts its network); a search goes out about once a second. The result is then "
                 "moved, with the address it answers from, or accepted, not seen at the new address (exit code 6) "
                 "with where it answered last, or ambiguous (exit code 8) when its MAC answered from the old and the "
                 "new address at once; 0 searches for nothing, as --no-verify"},
                {"--no-verify", "do not search for it: the result is accepted"},
                {"--probe-wait"},
                {"--format",
                 "table (default), json or csv: the terminal's line and every stray answer; json gives new_address "
                 "and last_seen_at after the search for the terminal"},
                {"--interface"},
                {"--log"},
                {"--inventory"},
                {"--no-inventory"},
                {"--any-reply-byte"},
                {"--quiet"},
                {"--force",
                 "send values that no terminal should take all the same: a mask with a gap in its one bits; 0.0.0.0, "
                 "255.255.255.255, the subnet's broadcast address, a multicast or a loopback address as the "
                 "terminal's own; port 0; the conflicts below. And send even when the search does not find the MAC "
                 "(no answer can count then)"},
            },
        .about = "Gives the terminal with the MAC address MAC its own network settings.  A\n"
                 "search finds the terminal's address first; only an answer from there, or from\n"
                 "its new address when the search found no host there, counts, and one from the\n"
                 "new address only while the MAC answers a search from nowhere else.  It moved\n"
                 "only when, in one round of the search after it, its MAC answers from the new\n"
                 "address and no longer from the old: heard from both, or from several, is\n"
                 "ambiguous (another host answers in its name), never moved.\n",
        .details = "Before anything is sent, the change is checked against the LAN.  Refused with\n"
                   "exit code 2 unless --force: a new address that another terminal answered the\n"
                   "search from, that this PC has, or that a host which is no terminal answers an\n"
                   "ARP probe for (on Linux as root or with CAP_NET_RAW, on Windows by SendARP;\n"
                   "told once when the system does not allow it; RFC 5227's three probes 1 to 2 s\n"
                   "apart and 2 s of listening, or --probe-wait); a gateway outside the new\n"
                   "subnet, or the new address itself.  A new address outside every IPv4 network\n"
                   "of this PC is sent with a warning: the terminal will answer searches, but\n"
                   "only broadcasts reach it from here.\n"
                   "\n"
                   "Prints the terminal's answer; exit code 0 accepted and moved (or accepted\n"
                   "with --no-verify), 1 refused or contradicting answers, 3 no answer or not\n"
                   "found, 5 not sent, 6 accepted but not seen at the new address, 8 ambiguous.\n"
                   "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
                   "The IP column (ip in json and csv) is the address that the terminal's answer\n"
                   "came from: its old address when it answered before it moved, the new one when\n"
                   "it answered after; where the search found it when no answer came.  A refusal\n"
                   "shows the answer's status byte: 8 is accepted, any other value a refusal that\n"
                   "gives no reason beyond the byte.\n",
        .sends = true,
    });

    subs.push_back({
        .name = "set-mode",
        .summary = "set the working mode (client or server) of every terminal",
        .action = Action::Set,
        .command = CommandKind::SetMode,
        .operand = "client|server",
        .operandCompletion = V::Choice,
        .operandChoices = "client server",
        .missingOperand = "missing the mode, client or server",
        .readOperand = [](const std::string& text, Invocation&, FieldValues& fields) { fields.mode = text; },
        .options =
            {
                {"--wait-time", "how long to collect the answers (default {default})"},
                {"--search-wait", "how long a round of the search lasts at most (default {default})"},
                {"--rounds", "at most N search requests (default {default}), as for search"},
                {"--gap", "a round ends once no terminal has answered for MS (default {default}), as for search"},
                {"--format"},
                {"--interface"},
                {"--log"},
                {"--inventory"},
                {"--no-inventory"},
                {"--any-reply-byte"},
                {"--quiet"},
            },
        .refused = {{"--mac", kNamesNoTerminal}, {"--ip", kNamesNoTerminal}},
        .about = "Sets the working mode.  The command names no terminal: every terminal on the\n"
                 "LAN takes it.  A search in rounds first finds the terminals, as `ostrabel\n"
                 "search` does; then the command goes out, every answer of the whole wait time\n"
                 "is collected, and each terminal of the search gets one line: accepted,\n"
                 "refused with its status, or no answer.  An answer to set-mode from an address\n"
                 "that the search did not find is a terminal that the search missed: it gets a\n"
                 "line of its own, and its refusal fails the command.\n"
                 "The IP column (ip in json and csv) is the address where the search found the\n"
                 "terminal, which its answer came from; a stray's is its sender's address and\n"
                 "port.\n"
                 "\n"
                 "The mode is client (also 0 or 客户端) or server (also 1 or 服务端), in any case.\n"
                 "This protocol gives no way to read the mode back: the result shows what was\n"
                 "sent and which terminals accepted it, and says so.\n",
        .details = "Exit code 0 when every terminal accepted, 1 when one refused, 3 when one did\n"
                   "not answer (or no terminal answered the search: nothing was sent).\n",
        .sends = true,
    });

    subs.push_back({
        .name = "apply",
        .summary = "run the commands of a CSV plan, one row after the other",
        .action = Action::Apply,
        .command = std::nullopt,
        .operand = "PLAN.csv|-",
        .operandCompletion = V::File,
        .operandChoices = "csv",
        .missingOperand = "missing the plan file",
        .readOperand = [](const std::string& text, Invocation& invocation,
                          FieldValues&) { invocation.planPath = text; },
        .options =
            {
                {"--dry-run"},
                {"--any-reply-byte"},
                {"--force",
                 "run rows with values that no terminal should take all the same (see ostrabel set-client --help)"},
                {"--wait-time",
                 "how long to wait for each answer (default {default}); a set-mode row always waits it out, so that "
                 "no late answer counts for the next row"},
                {"--search-wait", "how long the search before the first row collects answers (default {default})"},
                {"--gap",
                 "after each answer, listen this long (default {default}) for another from the same address that "
                 "says otherwise (contradicting answers: the row FAILS)"},
                {"--verify-wait",
                 "after a set-client row was accepted: how long to search for its terminal at the new address "
                 "(default {default}); a row whose terminal is not seen there, or whose MAC answers from the old and "
                 "the new address at once, FAILS; 0 searches for nothing, as --no-verify"},
                {"--no-verify", "do not search for them"},
                {"--probe-wait"},
                {"--interface"},
                {"--quiet"},
                {"--log"},
                {"--inventory"},
                {"--no-inventory"},
            },
        .about = "Runs the commands of a plan, one row after the other, and prints one result\n"
                 "line per row.  The plan is a regular file of at most 8 MiB, or standard input\n"
                 "for -.  It is CSV; its first line names the columns, in any order and case:\n"
                 "\n"
                 "  mac,command,address,port,gateway,mask,mode\n"
                 "  0012AB34CD56,set-client,192.168.1.100,5020,192.168.1.1,255.255.255.0,\n"
                 "  0012AB34CD57,set-server,192.168.1.10,5020,,,\n"
                 "  ,set-mode,,,,,server\n"
                 "\n"
                 "command is set-server (needs mac, address, port), set-client (needs mac,\n"
                 "address, port, gateway, mask) or set-mode (needs mode, client or server, and\n"
                 "no mac: every terminal takes it).  Command names and modes are taken in any\n"
                 "case, the modes also as 0/1 and 客户端/服务端.  Values a command does not\n"
                 "use stay empty.\n"
                 "Lines that begin with # are comments.  Every row is checked before anything\n"
                 "is sent; a plan with any bad row is not run at all (exit code 2).\n",
        .details = "One search first finds every terminal; each row then counts only answers from\n"
                   "its own terminal's address (set-mode: from each terminal found).  A row whose\n"
                   "MAC the search did not find FAILS and sends nothing, unless --force.\n"
                   "Before the first row is sent, every row is checked as set-client and\n"
                   "set-server check theirs, against the LAN as the rows before it leave it, and\n"
                   "two rows that give two terminals one address are a conflict too: any conflict\n"
                   "stops the whole plan with exit code 2, unless --force.\n"
                   "Exit code 0 when every row was done, 6 when the only rows that failed are\n"
                   "set-client rows whose terminal was not seen at its new address, 8 when they\n"
                   "are those and rows whose MAC answered from the old and the new address at\n"
                   "once (ambiguous), 1 when any other row failed.\n",
        .sends = true,
    });

    subs.push_back({
        .name = "serve",
        .summary = "serve the whole tool as a page in a browser (the site page)",
        .action = Action::Serve,
        .command = std::nullopt,
        .options =
            {
                {"--listen"},
                {"--token-file"},
                {"--allow-host"},
                {"--tls-cert"},
                {"--tls-key"},
                {"--wait",
                 "how long one round of a search listens at most: the page's search, and the search for the "
                 "terminal before each command (default {default})"},
                {"--rounds", "the page's search sends its request at most N times, 1 to 100 (default {default})"},
                {"--gap"},
                {"--wait-time", "how long each command waits for its answers (default {default})"},
                {"--verify-wait",
                 "after an accepted set-client: how long to search for the terminal at its new address (default "
                 "{default})"},
                {"--any-reply-byte"},
                {"--interface"},
                {"--log",
                 "append one JSON line per frame sent and heard, per result, and per action of the page (a login, "
                 "a command queued and done, with its session and client, never a secret) to FILE (default: "
                 "$OSTRABEL_LOG, when set)"},
                {"--inventory"},
                {"--no-inventory"},
            },
        .about = "Serves the whole tool as a page in a browser: the list of terminals with sort,\n"
                 "filter and export, the three commands with the same checks, verify and plans\n"
                 "as here, live progress, and the history of what it did.  While it runs it\n"
                 "holds the link (UDP port 5002) as any run of ostrabel does, and runs one\n"
                 "command at a time; others wait in a queue that the page shows.\n"
                 "\n"
                 "At its start it prints the address to open, with a login token: new at each\n"
                 "start, unless --token-file gives it.  Opening it sets a session cookie and\n"
                 "takes the token out of the address bar; scripts send the header\n"
                 "\"Authorization: Bearer TOKEN\" instead, and with every change (POST) the header\n"
                 "X-Ostrabel-CSRF: 1.  A request without a session gets 401, one that names\n"
                 "another host than the listen address, localhost or --allow-host 421, a\n"
                 "change from another site's page 403; none of them sends anything.\n"
                 "\n"
                 "By default it listens on 127.0.0.1:5080, for this machine alone, over plain\n"
                 "HTTP.  Any other --listen address (a site PC's on its LAN) is served over\n"
                 "TLS alone: with --tls-cert and --tls-key, or with a self-signed certificate\n"
                 "that it makes at its first start and keeps in its state folder\n"
                 "($XDG_STATE_HOME/ostrabel, else ~/.local/state/ostrabel), whose SHA-256\n"
                 "fingerprint it prints: compare it with what the browser shows before you\n"
                 "trust it.  The Windows build has no TLS and serves the loopback alone.\n"
                 "\n"
                 "Every search and command of the page is a run of the inventory, named by the\n"
                 "session and the client that asked for it; the list shows each terminal's\n"
                 "state (new, known, moved, or missing for a known one that did not answer),\n"
                 "and History shows the inventory's runs (the server's own, without one).\n",
        .details = "The API that the page uses is the one for scripts (JSON; the events as\n"
                   "text/event-stream on GET /api/events):\n"
                   "\n"
                   "  TOKEN=$(cat token-file)\n"
                   "  curl -H \"Authorization: Bearer $TOKEN\" http://127.0.0.1:5080/api/terminals\n"
                   "  curl -H \"Authorization: Bearer $TOKEN\" -H 'X-Ostrabel-CSRF: 1' \\\n"
                   "       -d '{}' http://127.0.0.1:5080/api/search\n"
                   "  curl --cacert ~/.local/state/ostrabel/tls-certificate.pem \\\n"
                   "       -H \"Authorization: Bearer $TOKEN\" https://198.18.0.1:5080/api/history\n"
                   "\n"
                   "GET /api/session, /api/terminals?filter=&sort=&order=, /api/export?format=csv,\n"
                   "/api/history, /api/queue, /api/events; POST /api/search, /api/set-server,\n"
                   "/api/set-client, /api/set-mode, /api/plan/preview, /api/plan/apply,\n"
                   "/api/assign/preview, /api/assign/apply.  A change is answered 202 with its\n"
                   "job; its progress, answers and end follow as events.  A body is at most 1\n"
                   "MiB, a header 16 KiB; at most 64 connections; a client that sends nothing\n"
                   "for 10 s is dropped.\n"
                   "Exit code 0 once stopped (Ctrl+C, SIGTERM), 2 for bad arguments (a token\n"
                   "file that others may read, --listen off the loopback without TLS), 4 when\n"
                   "the link or the page could not start (UDP port 5002 or the TCP port in use).\n",
        .sends = true,
    });

    subs.push_back({
        .name = "inventory",
        .summary = "show, export or check what this PC remembers of its terminals",
        .action = Action::Inventory,
        .command = std::nullopt,
        .operand = "list|history|export|forget MAC|check",
        .operandCompletion = V::Choice,
        .operandChoices = "list history export forget check",
        .missingOperand = "missing what to do: list, history, export, forget MAC or check",
        .readOperand =
            [](const std::string& text, Invocation& invocation, FieldValues&) {
                if (invocation.inventoryAction.empty()) {
                    invocation.inventoryAction = text;
                } else {
                    invocation.inventoryOperands.push_back(text);
                }
            },
        .operands = 2,
        .options =
            {
                {"--inventory"},
                {"--format",
                 "list and history: table (default), json or csv; export: ansible (a YAML inventory that "
                 "ansible-inventory -i FILE.yml reads) or plan (a CSV plan that ostrabel apply takes)",
                 false, "table json csv ansible plan"},
                {"--mac", "history: the changes of this terminal alone"},
            },
        .about = "What this PC remembers of its terminals: every search and command of\n"
                 "`ostrabel` records into the inventory, an SQLite file (--inventory FILE,\n"
                 "OSTRABEL_INVENTORY, else the default; --no-inventory on those subcommands\n"
                 "records nothing).  Each terminal is kept by its MAC address and the network\n"
                 "it answered on (this PC's interface and its subnet), with the address it last\n"
                 "answered from, when it was first and last seen; each run with its time,\n"
                 "subcommand, arguments, user, host and exit code; each change with the values\n"
                 "sent, the result, the status byte and what the search after it saw.\n"
                 "\n"
                 "  list       every terminal: its state is present when the last search of\n"
                 "             its network heard it, missing when not; its last change\n"
                 "  history    the changes, newest first (--mac MAC: of one terminal)\n"
                 "  export     --format ansible: one group per network, each host by its\n"
                 "             address with mac, state and last_seen;\n"
                 "             --format plan: a plan of the settings that each terminal last\n"
                 "             accepted, to give a terminal that replaces one its settings\n"
                 "  forget MAC the terminal's rows and settings go; its history stays\n"
                 "  check      SQLite's integrity check, and what the inventory holds\n"
                 "\n"
                 "The settings last accepted (server address and port; own address, port,\n"
                 "gateway and mask; mode) are known only from changes that ostrabel made and\n"
                 "a terminal accepted: the terminals cannot be asked for theirs.\n",
        .details = "The file: SQLite in write-ahead-log mode, PRAGMA application_id 0x4F535442,\n"
                   "the schema's version in PRAGMA user_version (2), brought up to date by the\n"
                   "next run that records.  Its tables (times in milliseconds since 1970 UTC):\n"
                   "  network   id, interface, subnet, last_search\n"
                   "  terminal  mac, network, address, first_seen, last_seen, last_search,\n"
                   "            searches (how many heard it); present when its last_search is\n"
                   "            its network's\n"
                   "  run       id, time, subcommand, arguments (JSON), user, host, exit_code\n"
                   "            (none while it runs, or when it was killed)\n"
                   "  search    id, run, time, terminals, new, moved, missing\n"
                   "  change    id, run, time, command, mac, address, port, gateway, mask,\n"
                   "            mode, result, status, verify\n"
                   "  accepted  mac, command, address, port, gateway, mask, mode, change, time\n"
                   "Bounds: a search records at most 65536 terminals; the inventory keeps at\n"
                   "most 131072, and past that those that one search alone heard go first;\n"
                   "the history keeps the newest 100000 changes, and the newest 10000 runs and\n"
                   "searches beside the runs of those changes.  Readers never wait for a search\n"
                   "that writes.  A file that is not an inventory (another format, a newer\n"
                   "schema, a damaged one), or that may not be written, is never changed: the\n"
                   "command goes on and says once why nothing is recorded.\n"
                   "Exit code 0; 1 when check finds damage; 2 with the reason when the\n"
                   "inventory cannot be read or the arguments are wrong (forget: 3 when the\n"
                   "MAC is not in it).\n",
        .exitCodes = false,
    });

    subs.push_back({
        .name = "version",
        .summary = "print the link library's version text",
        .action = Action::Version,
        .command = std::nullopt,
        .options = {},
        .about = "Prints the link library's version text.  `ostrabel --version` prints the\n"
                 "tool's name and version on one line, then \"link library\" and the link\n"
                 "library's version text on the next.\n",
        .exitCodes = false,
    });
    return subs;
}

}  // namespace

const std::vector<SubcommandDeclaration>& Subcommands() {
    static const std::vector<SubcommandDeclaration> subs = MakeSubcommands();
    return subs;
}

}  // namespace ostrabel::cli
