#include "help_text.h"

namespace ostrabel::cli {
namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done: terminals found, every terminal accepted, every row done\n"
    "  1  a terminal refused the command, or its MAC answered from several\n"
    "     addresses and nothing was sent (apply: at least one row failed)\n"
    "  2  bad arguments (an --interface that this machine does not have too) or a\n"
    "     bad plan; nothing was sent\n"
    "  3  no answer: no terminal answered the search, the MAC was not found\n"
    "     (nothing was sent), or the terminal's answer did not come in time\n"
    "  4  the link could not start (UDP port 5002 in use, no permission, ...)\n"
    "  5  the network: a request could not be sent (no route, network\n"
    "     unreachable, no interface up); nothing went out\n"
    "\n"
    "Answers count only from the terminal's own address: a command first searches\n"
    "for the terminal's MAC (or takes --ip), and an answer from any other host is\n"
    "shown as a stray and never counted.\n";

constexpr const char* kOverview =
    "Usage: ostrabel SUBCOMMAND [OPTIONS]\n"
    "\n"
    "Finds and configures the network terminals on this LAN over UDP port 5002.\n"
    "\n"
    "Subcommands:\n"
    "  search      broadcast a search and list every terminal that answers\n"
    "  set-server  set the server address and port that one terminal uses\n"
    "  set-client  set one terminal's own address, port, gateway and subnet mask\n"
    "  set-mode    set the working mode (client or server) of every terminal\n"
    "  apply       run the commands of a CSV plan, one row after the other\n"
    "  version     print the link library's version text\n"
    "\n"
    "Run `ostrabel SUBCOMMAND --help` for the options of one subcommand;\n"
    "`ostrabel --version` is `ostrabel version`.\n"
    "Only one program on a machine can use port 5002 at a time: close pOstrabel first.\n"
    "\n";

constexpr const char* kSearch =
    "Usage: ostrabel search [--wait MS] [--rounds N] [--gap MS]\n"
    "                       [--format table|json|csv] [--interface NAME]\n"
    "\n"
    "Broadcasts a search and lists every terminal that answered: its IP address,\n"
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
    "has come for the gap, and at the latest after the wait.\n"
    "\n"
    "  --wait MS        how long one round listens at most, in milliseconds\n"
    "                   (default 2000); a round in which nothing answers lasts\n"
    "                   this long\n"
    "  --rounds N       send the request at most N times, 1 to 100 (default 8)\n"
    "  --gap MS         end a round once no answer has come for MS milliseconds\n"
    "                   (default 200); a terminal that answers later than that\n"
    "                   after the others needs a longer gap\n"
    "  --format FORMAT  table (default: aligned columns under a header, then a line\n"
    "                   with the count of terminals and rounds), json (an array of\n"
    "                   objects with ip, mac, answers, shared_mac, interface and\n"
    "                   rounds) or csv (a header line\n"
    "                   ip,mac,answers,shared_mac,interface,rounds)\n"
    "  --interface NAME broadcast by the network interface NAME alone (default:\n"
    "                   once by every interface that can broadcast)\n"
    "\n"
    "Exit code 0 when at least one terminal answered, 3 when none did, 5 when the\n"
    "search could not be sent.\n"
    "\n";

constexpr const char* kSetServer =
    "Usage: ostrabel set-server --mac MAC --address IP --port N [--ip IP] [--wait-time MS]\n"
    "                           [--search-wait MS] [--format table|json|csv] [--force]\n"
    "\n"
    "Tells the terminal with the MAC address MAC to use the server at IP:N.  A\n"
    "search finds the terminal's address first; only an answer from there counts.\n"
    "\n"
    "  --mac MAC         the terminal, as `ostrabel search` lists it: 12 hex digits,\n"
    "                    alone or with ':' or '-' between pairs (0012AB34CD56,\n"
    "                    00:12:AB:34:CD:56)\n"
    "  --address IP      the server's dotted IPv4 address\n"
    "  --port N          the server's port: a port number from 1 to 65535\n"
    "  --ip IP           the terminal's current IP address: no search, answers count\n"
    "                    from there.  Every command is broadcast, and the MAC\n"
    "                    address picks the terminal.\n"
    "  --wait-time MS    how long to wait for the answer (default 5000)\n"
    "  --search-wait MS  how long the search for the MAC waits (default 2000)\n"
    "  --format FORMAT   table (default), json or csv: the terminal's line and every\n"
    "                    stray answer\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "  --force           send a port of 0 all the same, and send even when the\n"
    "                    search does not find the MAC (no answer can count then)\n"
    "\n"
    "Prints the terminal's answer; exit code 0 accepted, 1 refused, 3 no answer\n"
    "or not found, 5 not sent.\n"
    "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
    "The IP column (ip in json and csv) is the address that the terminal's answer\n"
    "came from, or where the search found it when no answer came; a stray's is\n"
    "its sender's address and port.  A refusal shows the answer's status byte: 8\n"
    "is accepted, any other value a refusal that gives no reason beyond the byte.\n"
    "\n";

constexpr const char* kSetClient =
    "Usage: ostrabel set-client --mac MAC --address IP --port N --gateway IP --mask IP\n"
    "                           [--ip IP] [--wait-time MS] [--search-wait MS]\n"
    "                           [--format table|json|csv] [--force]\n"
    "\n"
    "Gives the terminal with the MAC address MAC its own network settings.  A\n"
    "search finds the terminal's address first; only an answer from there, or from\n"
    "its new address, counts.\n"
    "\n"
    "  --mac MAC         the terminal, as `ostrabel search` lists it: 12 hex digits,\n"
    "                    alone or with ':' or '-' between pairs\n"
    "  --address IP      the terminal's new dotted IPv4 address\n"
    "  --port N          the terminal's port: a port number from 1 to 65535\n"
    "  --gateway IP      its gateway\n"
    "  --mask IP         its subnet mask, such as 255.255.255.0\n"
    "  --ip IP           the terminal's current IP address: no search, answers count\n"
    "                    from there.  Every command is broadcast, and the MAC\n"
    "                    address picks the terminal.\n"
    "  --wait-time MS    how long to wait for the answer (default 5000)\n"
    "  --search-wait MS  how long the search for the MAC waits (default 2000)\n"
    "  --format FORMAT   table (default), json or csv: the terminal's line and every\n"
    "                    stray answer\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "  --force           send values that no terminal should take all the same: a\n"
    "                    mask with a gap in its one bits; 0.0.0.0, 255.255.255.255,\n"
    "                    the subnet's broadcast address, a multicast or a loopback\n"
    "                    address as the terminal's own; port 0.  And send even when\n"
    "                    the search does not find the MAC (no answer can count then)\n"
    "\n"
    "Prints the terminal's answer; exit code 0 accepted, 1 refused, 3 no answer\n"
    "or not found, 5 not sent.\n"
    "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
    "The IP column (ip in json and csv) is the address that the terminal's answer\n"
    "came from: its old address when it answered before it moved, the new one when\n"
    "it answered after; where the search found it when no answer came.  A refusal\n"
    "shows the answer's status byte: 8 is accepted, any other value a refusal that\n"
    "gives no reason beyond the byte.\n"
    "\n";

constexpr const char* kSetMode =
    "Usage: ostrabel set-mode client|server [--wait-time MS] [--search-wait MS]\n"
    "                        [--format table|json|csv]\n"
    "\n"
    "The mode is client (also 0 or 客户端) or server (also 1 or 服务端), in any case.\n"
    "\n"
    "Sets the working mode.  The command names no terminal: every terminal on the\n"
    "LAN takes it.  A search first finds the terminals; then the command goes out,\n"
    "every answer of the whole wait time is collected, and each terminal of the\n"
    "search gets one line: accepted, refused with its status, or no answer.\n"
    "Answers from addresses that the search did not find are shown as strays.\n"
    "The IP column (ip in json and csv) is the address where the search found the\n"
    "terminal, which its answer came from; a stray's is its sender's address and\n"
    "port.\n"
    "\n"
    "  --wait-time MS    how long to collect the answers (default 5000)\n"
    "  --search-wait MS  how long the search collects answers (default 2000)\n"
    "  --format FORMAT   table (default), json or csv\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "\n"
    "Exit code 0 when every terminal accepted, 1 when one refused, 3 when one did\n"
    "not answer (or no terminal answered the search: nothing was sent).\n"
    "\n";

constexpr const char* kApply =
    "Usage: ostrabel apply [--dry-run] [--force] [--wait-time MS] PLAN.csv|-\n"
    "\n"
    "Runs the commands of a plan, one row after the other, and prints one result\n"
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
    "is sent; a plan with any bad row is not run at all (exit code 2).\n"
    "\n"
    "  --dry-run         print the datagram of each row in hex and send nothing\n"
    "  --force           run rows with values that no terminal should take all the\n"
    "                    same (see ostrabel set-client --help)\n"
    "  --wait-time MS    how long to wait for each answer (default 5000); a set-mode\n"
    "                    row always waits it out, so that no late answer counts for\n"
    "                    the next row\n"
    "  --search-wait MS  how long the search before the first row collects answers\n"
    "                    (default 2000)\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "\n"
    "One search first finds every terminal; each row then counts only answers from\n"
    "its own terminal's address (set-mode: from each terminal found).  A row whose\n"
    "MAC the search did not find FAILS and sends nothing, unless --force.\n"
    "Exit code 0 when every row was accepted, 1 when any row failed.\n"
    "\n";

constexpr const char* kVersion =
    "Usage: ostrabel version\n"
    "\n"
    "Prints the link library's version text.\n"
    "\n";

}  // namespace

bool IsSubcommand(std::string_view name) {
    return name == "search" || name == "set-server" || name == "set-client" || name == "set-mode" ||
           name == "apply" || name == "version";
}

std::string HelpText(std::string_view subcommand) {
    const char* body = kOverview;
    if (subcommand == "search") body = kSearch;
    if (subcommand == "set-server") body = kSetServer;
    if (subcommand == "set-client") body = kSetClient;
    if (subcommand == "set-mode") body = kSetMode;
    if (subcommand == "apply") body = kApply;
    if (subcommand == "version") return kVersion;
    return std::string(body) + kExitCodes;
}

}  // namespace ostrabel::cli
