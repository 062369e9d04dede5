#include "help_text.h"

#include <algorithm>

#include "option_table.h"

namespace ostrabel::cli {
namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done: terminals found, every terminal accepted, every row done\n"
    "  1  a terminal refused the command, two answers from its address said\n"
    "     otherwise (contradicting answers), or its MAC answered from several\n"
    "     addresses and nothing was sent (apply: at least one row failed)\n"
    "  2  bad arguments (an --interface that this machine does not have too) or a\n"
    "     bad plan; nothing was sent\n"
    "  3  no answer: no terminal answered the search, the MAC was not found\n"
    "     (nothing was sent), or the terminal's answer did not come in time\n"
    "  4  the link could not start (UDP port 5002 in use, no permission, ...),\n"
    "     or receiving failed while it waited (\"receiving failed: REASON\")\n"
    "  5  the network: a request could not be sent (no route, network\n"
    "     unreachable, no interface up); nothing went out\n"
    "  6  set-client, apply: a terminal accepted its new address but did not\n"
    "     answer a search from there within --verify-wait\n"
    "  7  the log (--log, OSTRABEL_LOG) or standard output could not be written (a\n"
    "     full disk, an I/O error; told at the first failure) and nothing worse\n"
    "     happened\n"
    "  8  set-client, apply: after the change the terminal's MAC answered from its\n"
    "     old and its new address at once, or accepted from the new one while it\n"
    "     still answered at the old: ambiguous, another host answers in its name\n"
    "  128+N  interrupted by signal N (130 SIGINT or Ctrl+C, 143 SIGTERM, 129\n"
    "     SIGHUP, 149 Ctrl+Break; 141: standard output was closed): no further\n"
    "     command was sent, and one sent without its answer is shown as\n"
    "     \"interrupted: sent, result unknown\"\n"
    "\n"
    "Answers count only from the terminal's own address: a command first searches\n"
    "for the terminal's MAC (or takes --ip), and an answer from any other host is\n"
    "shown as a stray and never counted.\n";

// The overview's start; the list of subcommands follows it.
constexpr const char* kOverviewStart =
    "Usage: ostrabel SUBCOMMAND [OPTIONS]\n"
    "\n"
    "Finds and configures the network terminals on this LAN over UDP port 5002.\n"
    "\n";

constexpr const char* kOverviewAfterList =
    "Run `ostrabel SUBCOMMAND --help` for the options of one subcommand;\n"
    "`ostrabel --version` prints the tool's version and the library's.\n"
    "Only one program on a machine can use port 5002 at a time: close pOstrabel first.\n"
    "\n";

// What an answer to a command is, for every command that sends one.
constexpr const char* kWhatCounts =
    "What counts as the answer: a reply from the terminal's own address that\n"
    "carries the command's own command byte (0x29, 0x6E, 0x79).  A reply of the\n"
    "terminal with another command byte is shown as an answer to another command\n"
    "and not counted; replies from other hosts are strays, summed up per sender\n"
    "(the first few shown, then a count).  A terminal that has not answered when\n"
    "the wait time ends is listened to for as long again: an answer then is\n"
    "reported as late and never counted, neither for this command nor for a later\n"
    "one (apply waits for it before the next command to the same terminal, and\n"
    "before its end).  What remains: an answer that comes later than twice the\n"
    "wait time, with the same command byte, cannot be told apart from the answer\n"
    "to a later command or to a later run of the tool; give a wait time that the\n"
    "terminals keep to.\n"
    "\n";

// The blocks of the overview that the manual page makes into ENVIRONMENT,
// EXAMPLES and SEE ALSO (packaging/make-man-page).
constexpr const char* kOverviewEnd =
    "\n"
    "Environment:\n"
    "  OSTRABEL_INTERFACE  the network interface to broadcast by when --interface\n"
    "                      is not given, as --interface names it (pOstrabel takes\n"
    "                      it too)\n"
    "  OSTRABEL_LOG        the file that --log appends to when --log is not given\n"
    "\n"
    "Examples:\n"
    "  ostrabel search --format json > terminals.json\n"
    "  ostrabel set-client --mac 00:12:AB:34:CD:56 --address 192.168.1.100 \\\n"
    "                      --port 5020 --gateway 192.168.1.1 --mask 255.255.255.0\n"
    "  ostrabel apply --log /var/log/ostrabel.jsonl plan.csv\n"
    "\n"
    "  The log holds one JSON object per line: a frame (\"direction\" sent or\n"
    "  received, \"time\", \"interface\", \"address\", \"port\", \"command\", \"mac\"\n"
    "  where the frame names one, \"status\" of an answer, \"bytes\" in hex) or a\n"
    "  result (\"result\", \"command\", \"ip\", \"mac\", \"status\", \"detail\"):\n"
    "\n"
    "  jq -c 'select(.result)' /var/log/ostrabel.jsonl\n"
    "  jq -r 'select(.direction == \"sent\") | \"\\(.time) \\(.command) \\(.mac // \"-\")\"' \\\n"
    "      /var/log/ostrabel.jsonl\n"
    "\n"
    "See also:\n"
    "  pOstrabel(1), ostrabel-terminal(1), ostrabel-vlan(1)\n";

// The lines are at most this wide, as a terminal of 80 columns shows them.
constexpr std::size_t kWidth = 80;

// `words` filled into lines of at most kWidth columns, the first after
// `first`, the others indented by `indent` spaces; a word longer than a line
// stands alone on its line.
std::string Wrap(const std::string& first, std::size_t indent, std::string_view words) {
    std::string out;
    std::string line = first;
    bool lineHasWord = false;
    const auto flush = [&]() {
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
        line = std::string(indent, ' ');
        lineHasWord = false;
    };
    if (line.size() > indent) {
        flush();  // a label wider than the indentation: the text starts on the next line
    } else {
        line.resize(indent, ' ');
    }
    std::size_t at = 0;
    while (at < words.size()) {
        const auto end = std::min(words.find(' ', at), words.size());
        const std::string_view word = words.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
            flush();
        }
        line += (lineHasWord ? " " : "");
        line += word;
        lineHasWord = true;
    }
    if (lineHasWord || out.empty()) {
        flush();
    }
    return out;
}

std::string UsageLines(const SubcommandDeclaration& sub) {
    std::string items;
    for (const auto& taken : sub.options) {
        const OptionDeclaration& option = *FindOption(taken.name);
        std::string item(option.name);
        if (!option.valueName.empty()) {
            std::string value(option.valueName);
            if (option.completion == ValueCompletion::Choice) {
                value = std::string(ChoicesOf(option, taken));
                std::replace(value.begin(), value.end(), ' ', '|');
            }
            item += " " + value;
        }
        // The wrapping breaks at spaces alone: inside an item, a no-break
        // mark that is put back below keeps the option with its value.
        std::replace(item.begin(), item.end(), ' ', '\x01');
        items += (items.empty() ? "" : " ") + (taken.required ? item : "[" + item + "]");
    }
    if (!sub.operand.empty()) {
        items += (items.empty() ? "" : " ") + std::string(sub.operand);
    }
    const std::string first = "Usage: ostrabel " + std::string(sub.name) + " ";
    std::string lines = Wrap(first, first.size(), items);
    std::replace(lines.begin(), lines.end(), '\x01', ' ');
    return lines;
}

std::string OptionLines(const SubcommandDeclaration& sub) {
    std::vector<std::string> labels;
    std::size_t column = 0;
    for (const auto& taken : sub.options) {
        const OptionDeclaration& option = *FindOption(taken.name);
        std::string label = "  " + std::string(option.name);
        if (!option.valueName.empty()) {
            label += " " + std::string(option.valueName);
        }
        column = std::max(column, label.size() + 2);
        labels.push_back(label);
    }
    std::string out;
    for (std::size_t i = 0; i < sub.options.size(); ++i) {
        const SubcommandOption& taken = sub.options[i];
        const OptionDeclaration& option = *FindOption(taken.name);
        const std::string help = WithDefault(taken.help.empty() ? std::string_view(option.help) : taken.help, option);
        out += Wrap(labels[i], column, help);
    }
    return out;
}

std::string SubcommandHelp(const SubcommandDeclaration& sub) {
    std::string text = UsageLines(sub) + "\n";
    if (!sub.about.empty()) {
        text += std::string(sub.about) + "\n";
    }
    if (!sub.options.empty()) {
        text += OptionLines(sub) + "\n";
    }
    if (!sub.details.empty()) {
        text += std::string(sub.details) + "\n";
    }
    if (sub.sends) {
        text += kWhatCounts;
    }
    if (sub.exitCodes) {
        text += kExitCodes;
    }
    return text;
}

std::string Overview() {
    std::size_t width = 0;
    for (const auto& sub : Subcommands()) {
        width = std::max(width, sub.name.size());
    }
    std::string text = std::string(kOverviewStart) + "Subcommands:\n";
    for (const auto& sub : Subcommands()) {
        std::string name(sub.name);
        name.resize(width + 2, ' ');
        text += "  " + name + std::string(sub.summary) + "\n";
    }
    return text + "\n" + kOverviewAfterList + kExitCodes + kOverviewEnd;
}

}  // namespace

bool IsSubcommand(std::string_view name) { return FindSubcommand(name) != nullptr; }

std::string HelpText(std::string_view subcommand) {
    const SubcommandDeclaration* sub = FindSubcommand(subcommand);
    return sub != nullptr ? SubcommandHelp(*sub) : Overview();
}

}  // namespace ostrabel::cli
