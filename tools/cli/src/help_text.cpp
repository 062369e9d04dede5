#include "help_text.h"

namespace ostrabel::cli {
namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done: terminals found, the command accepted, every row done\n"
    "  1  a terminal refused the command (apply: at least one row failed)\n"
    "  2  bad arguments or a bad plan; nothing was sent\n"
    "  3  no answer: no terminal answered the search, or the command's wait ran out\n"
    "  4  the link could not start (UDP port 5002 in use, no permission, ...)\n";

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
    "Usage: ostrabel search [--wait MS] [--format table|json|csv] [--interface NAME]\n"
    "\n"
    "Broadcasts one search and lists every terminal that answered within the wait:\n"
    "its IP address, its MAC address and how many answers came from it.  Terminals\n"
    "are listed once per MAC address, sorted by IP address, then MAC address.\n"
    "\n"
    "  --wait MS        how long to collect answers, in milliseconds (default 2000)\n"
    "  --format FORMAT  table (default, aligned columns under a header), json (an\n"
    "                   array of objects with ip, mac and answers) or csv (a header\n"
    "                   line ip,mac,answers)\n"
    "  --interface NAME broadcast by the network interface NAME alone (default:\n"
    "                   once by every interface that can broadcast)\n"
    "\n"
    "Exit code 0 when at least one terminal answered, 3 when none did.\n"
    "\n";

constexpr const char* kSetServer =
    "Usage: ostrabel set-server --mac MAC --address IP --port N [--ip IP] [--wait-time MS]\n"
    "\n"
    "Tells the terminal with the MAC address MAC to use the server at IP:N.\n"
    "\n"
    "  --mac MAC         the terminal, as `ostrabel search` lists it: 12 hex digits,\n"
    "                    alone or with ':' or '-' between pairs (0012AB34CD56,\n"
    "                    00:12:AB:34:CD:56)\n"
    "  --address IP      the server's dotted IPv4 address\n"
    "  --port N          the server's port, 1 to 65535\n"
    "  --ip IP           the terminal's current IP address (default 0.0.0.0).  It is\n"
    "                    only recorded with the command: every command is broadcast,\n"
    "                    and the MAC address picks the terminal.\n"
    "  --wait-time MS    how long to wait for the answer (default 5000)\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "  --force           send a port of 0 all the same\n"
    "\n"
    "Prints the terminal's answer; exit code 0 accepted, 1 refused, 3 no answer.\n"
    "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
    "\n";

constexpr const char* kSetClient =
    "Usage: ostrabel set-client --mac MAC --address IP --port N --gateway IP --mask IP\n"
    "                           [--ip IP] [--wait-time MS]\n"
    "\n"
    "Gives the terminal with the MAC address MAC its own network settings.\n"
    "\n"
    "  --mac MAC         the terminal, as `ostrabel search` lists it: 12 hex digits,\n"
    "                    alone or with ':' or '-' between pairs\n"
    "  --address IP      the terminal's new dotted IPv4 address\n"
    "  --port N          the terminal's port, 1 to 65535\n"
    "  --gateway IP      its gateway\n"
    "  --mask IP         its subnet mask, such as 255.255.255.0\n"
    "  --ip IP           the terminal's current IP address (default 0.0.0.0).  It is\n"
    "                    only recorded with the command: every command is broadcast,\n"
    "                    and the MAC address picks the terminal.\n"
    "  --wait-time MS    how long to wait for the answer (default 5000)\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "  --force           send values that no terminal should take all the same: a\n"
    "                    mask with a gap in its one bits; 0.0.0.0, 255.255.255.255,\n"
    "                    the subnet's broadcast address, a multicast or a loopback\n"
    "                    address as the terminal's own; port 0\n"
    "\n"
    "Prints the terminal's answer; exit code 0 accepted, 1 refused, 3 no answer.\n"
    "Arguments are checked before anything is sent: a bad one gives exit code 2.\n"
    "\n";

constexpr const char* kSetMode =
    "Usage: ostrabel set-mode client|server [--wait-time MS]\n"
    "\n"
    "The mode is client (also 0 or 客户端) or server (also 1 or 服务端), in any case.\n"
    "\n"
    "Sets the working mode.  The command names no terminal: every terminal on the\n"
    "LAN takes it, and the first answer that comes back is reported.\n"
    "\n"
    "  --wait-time MS    how long to wait for the answer (default 5000)\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "\n"
    "Exit code 0 accepted, 1 refused, 2 bad arguments, 3 no answer.\n"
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
    "  --wait-time MS    how long to wait for each answer (default 5000)\n"
    "  --interface NAME  broadcast by the network interface NAME alone (default:\n"
    "                    once by every interface that can broadcast)\n"
    "\n"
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
