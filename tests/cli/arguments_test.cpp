#include "arguments.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "help_text.h"
#include "option_table.h"

namespace ostrabel::cli {
namespace {

ParsedArguments Parse(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        words.push_back(w == "''" ? "" : w);
    }
    static std::vector<std::vector<std::string>> keep;  // the views below point into these
    keep.push_back(words);
    std::vector<std::string_view> views(keep.back().begin(), keep.back().end());
    return ParseArguments(views);
}

std::string Errors(const ParsedArguments& parsed) {
    std::string all;
    for (const auto& e : parsed.errors) {
        all += e + "\n";
    }
    return all;
}

TEST(Arguments, GoodCommandLines) {
    auto search = Parse("search --wait 500 --format=json --rounds 3 --gap=50");
    ASSERT_TRUE(search.invocation) << Errors(search);
    EXPECT_EQ(search.invocation->action, Action::Search);
    EXPECT_EQ(search.invocation->searchWaitMs, 500);
    EXPECT_EQ(search.invocation->format, OutputFormat::Json);
    EXPECT_EQ(search.invocation->searchRounds, 3);
    EXPECT_EQ(search.invocation->roundGapMs, 50);

    auto defaults = Parse("search");
    ASSERT_TRUE(defaults.invocation);
    EXPECT_EQ(defaults.invocation->searchWaitMs, 2000);
    EXPECT_EQ(defaults.invocation->format, OutputFormat::Table);
    EXPECT_EQ(defaults.invocation->searchRounds, kDefaultSearchRounds);
    EXPECT_EQ(defaults.invocation->roundGapMs, kDefaultRoundGapMs);

    auto client = Parse(
        "set-client --mac 02:18:00:00:00:01 --address 198.18.2.1 --port 5020 --gateway 198.18.0.1 "
        "--mask 255.254.0.0 --wait-time 1500");
    ASSERT_TRUE(client.invocation) << Errors(client);
    EXPECT_EQ(client.invocation->action, Action::Set);
    EXPECT_EQ(client.invocation->command.kind, CommandKind::SetClient);
    EXPECT_EQ(client.invocation->command.mac, (Mac{0x02, 0x18, 0, 0, 0, 1}));
    EXPECT_EQ(client.invocation->command.mask, "255.254.0.0");
    EXPECT_EQ(client.invocation->waitTimeMs, 1500);
    EXPECT_FALSE(client.invocation->ip) << "found by a search";

    auto server = Parse("set-server --ip 198.18.1.1 --mac 0218000000AA --address 10.0.0.5 --port 5020");
    ASSERT_TRUE(server.invocation) << Errors(server);
    EXPECT_EQ(server.invocation->ip, "198.18.1.1");
    EXPECT_EQ(server.invocation->command.port, 5020);

    for (const char* word : {"server", "SERVER", "Server", "1", "服务端"}) {
        auto mode = Parse(std::string("set-mode ") + word);
        ASSERT_TRUE(mode.invocation) << word << ": " << Errors(mode);
        EXPECT_EQ(mode.invocation->command.mode, TerminalMode::Server) << word;
    }
    for (const char* word : {"client", "CLIENT", "0", "客户端"}) {
        auto mode = Parse(std::string("set-mode ") + word);
        ASSERT_TRUE(mode.invocation) << word << ": " << Errors(mode);
        EXPECT_EQ(mode.invocation->command.mode, TerminalMode::Client) << word;
    }

    auto version = Parse("--version");
    ASSERT_TRUE(version.invocation) << Errors(version);
    EXPECT_EQ(version.invocation->action, Action::Version);
    EXPECT_TRUE(version.invocation->toolVersion);
    EXPECT_EQ(version.invocation->subcommand, "version");

    auto complete = Parse("complete macs set-client --mac");
    ASSERT_TRUE(complete.invocation) << Errors(complete);
    EXPECT_EQ(complete.invocation->action, Action::Complete);
    EXPECT_EQ(complete.invocation->completeWords, (std::vector<std::string>{"macs", "set-client", "--mac"}));

    auto apply = Parse("apply --dry-run plan.csv");
    ASSERT_TRUE(apply.invocation) << Errors(apply);
    EXPECT_TRUE(apply.invocation->dryRun);
    EXPECT_EQ(apply.invocation->planPath, "plan.csv");

    auto help = Parse("set-client --mac nonsense --help");
    ASSERT_TRUE(help.invocation);
    EXPECT_EQ(help.invocation->action, Action::Help);
    EXPECT_NE(HelpText(help.invocation->helpTopic).find("--gateway"), std::string::npos);
}

// Every bad argument is refused with a message that names it.
TEST(Arguments, BadArgumentsAreNamed) {
    const std::string kClient = "set-client --address 198.18.2.1 --port 5020 --gateway 198.18.0.1 --mask 255.254.0.0";
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"", "missing the subcommand"},
        {"find", "unknown subcommand 'find'"},
        {"search --wait soon", "--wait: 'soon'"},
        {"search --format xml", "--format: 'xml' is not one of table, json, csv"},
        {"search --verbose", "unknown option '--verbose'"},
        {"search --wait", "--wait needs a value"},
        {"search extra", "unexpected argument 'extra'"},
        {"search --rounds 0", "--rounds: '0' is not a number of rounds from 1 to 100"},
        {"search --rounds 101", "--rounds: '101' is not a number of rounds from 1 to 100"},
        {"search --rounds many", "--rounds: 'many' is not a number of rounds from 1 to 100"},
        {"search --rounds", "--rounds needs a value"},
        {"search --gap 0", "--gap: '0' is not a number of milliseconds from 1 to 2147483647"},
        {"search --gap -5", "--gap: '-5' is not a number of milliseconds"},
        {"set-mode client --rounds 0", "--rounds: '0' is not a number of rounds from 1 to 100"},
        {"set-mode client --any-reply-byte=1", "--any-reply-byte takes no value"},
        {kClient, "missing --mac"},
        {kClient + " --mac 0012AB34CD5", "--mac: '0012AB34CD5' is not a MAC address"},
        {kClient + " --mac 0012AB34CD56 --port 70000", "--port is given twice"},
        {"set-client --mac 0012AB34CD56 --address 198.18.2.1 --port 70000 --gateway 198.18.0.1 --mask 255.254.0.0",
         "--port: '70000' is not a port number from 1 to 65535"},
        {"set-client --mac 0012AB34CD56 --address 198.18.2.1 --port 5020 --gateway 198.18.0.256 --mask 255.254.0.0",
         "--gateway: '198.18.0.256' is not a dotted IPv4 address"},
        {"set-client --mac 0012AB34CD56 --address 198.18.2.1 --port 5020 --gateway 198.18.0.1 --mask ''",
         "--mask: '' is not a dotted IPv4 address"},
        {kClient + " --mac 0012AB34CD56 --ip 1.2.3", "--ip: '1.2.3' is not a dotted IPv4 address"},
        {kClient + " --mac 0012AB34CD56 --wait-time 0", "--wait-time: '0' is not a number of milliseconds"},
        {"set-server --mac 0012AB34CD56 --address 10.0.0.5 --port 5020 --gateway 10.0.0.1",
         "unknown option '--gateway'"},
        {"set-server --mac 0012AB34CD56 --port 5020", "missing --address"},
        {"set-mode", "missing the mode"},
        {"set-mode both", "'both' is not a mode (client or server)"},
        {"set-mode client server", "unexpected argument 'server'"},
        {"apply", "missing the plan file"},
        {"apply --dry-run=yes plan.csv", "--dry-run takes no value"},
        {"version now", "unexpected argument 'now'"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.line);
        EXPECT_FALSE(parsed.invocation.has_value()) << c.line;
        EXPECT_NE(Errors(parsed).find(c.message), std::string::npos)
            << "for: " << c.line << "\nexpected: " << c.message << "\ngot: " << Errors(parsed);
        // One prefix for every message about the arguments: the subcommand's
        // once it is known.
        const std::string word = c.line.substr(0, c.line.find(' '));
        const std::string prefix = FindSubcommand(word) != nullptr ? "ostrabel " + word + ": " : "ostrabel: ";
        for (const auto& error : parsed.errors) {
            EXPECT_TRUE(error.starts_with(prefix)) << error;
        }
    }
}

// An option that the subcommand does not take gives one message, and its
// value is not read as anything else; the mode command says why it takes no
// terminal.
TEST(Arguments, AnOptionOfAnotherSubcommandIsOneError) {
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"set-mode --mac 0012AB34CD56 server",
         "ostrabel set-mode: --mac: the mode command names no terminal: every terminal on the LAN takes it"},
        {"set-mode server --ip 198.18.1.1",
         "ostrabel set-mode: --ip: the mode command names no terminal: every terminal on the LAN takes it"},
        {"set-server --mac 0012AB34CD56 --address 10.0.0.5 --port 5020 --gateway 10.0.0.1",
         "ostrabel set-server: unknown option '--gateway'"},
        {"apply --rounds 3 plan.csv", "ostrabel apply: unknown option '--rounds'"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.line);
        EXPECT_FALSE(parsed.invocation) << c.line;
        ASSERT_EQ(parsed.errors.size(), 1u) << c.line << ":\n" << Errors(parsed);
        EXPECT_TRUE(parsed.errors[0].starts_with(c.message)) << parsed.errors[0];
    }
}

// The table is whole: every option that a subcommand names is declared, once
// in its list, and every declared option is taken somewhere; an option with a
// default says it in every help that it has.
TEST(Arguments, TheOptionTableIsWhole) {
    std::set<std::string_view> taken;
    for (const auto& sub : Subcommands()) {
        std::set<std::string_view> names;
        for (const auto& option : sub.options) {
            const OptionDeclaration* declared = FindOption(option.name);
            ASSERT_NE(declared, nullptr) << sub.name << " takes " << option.name << ", which is not declared";
            EXPECT_TRUE(names.insert(option.name).second) << sub.name << " names " << option.name << " twice";
            const std::string help =
                WithDefault(option.help.empty() ? std::string_view(declared->help) : option.help, *declared);
            if (declared->completion != ValueCompletion::Choice && !declared->defaultText.empty()) {
                EXPECT_NE(help.find("(default " + declared->defaultText), std::string::npos)
                    << sub.name << " " << option.name << ": " << help;
            }
            taken.insert(option.name);
        }
        for (const auto& refused : sub.refused) {
            EXPECT_EQ(OptionOf(sub, refused.name), nullptr) << sub.name << " takes and refuses " << refused.name;
        }
        EXPECT_EQ(sub.operand.empty(), sub.readOperand == nullptr) << sub.name;
    }
    for (const auto& option : Options()) {
        EXPECT_EQ(taken.count(option.name), 1u) << option.name << " is taken by no subcommand";
        EXPECT_NE(option.read, nullptr) << option.name;
    }
}

// Values that are well formed but that no terminal can use are refused with
// the reason; --force sends them all the same and says so.
TEST(Arguments, DoubtfulValuesAreRefusedUnlessForced) {
    const std::string kClient = "set-client --mac 0012AB34CD56 --port 5020 --gateway 192.168.1.1 ";
    struct Case {
        std::string line;
        std::string message;  // empty: nothing doubtful
    } cases[] = {
        {kClient + "--address 192.168.1.100 --mask 255.255.0.255", "--mask: '255.255.0.255' is not a subnet mask"},
        {kClient + "--address 192.168.1.100 --mask 255.255.255.1", "--mask: '255.255.255.1' is not a subnet mask"},
        {kClient + "--address 0.0.0.0 --mask 255.255.255.0", "--address: '0.0.0.0'"},
        {kClient + "--address 255.255.255.255 --mask 255.255.255.0", "is the broadcast address"},
        {kClient + "--address 192.168.1.255 --mask 255.255.255.0", "the broadcast address of its subnet"},
        {kClient + "--address 192.168.1.127 --mask 255.255.255.128", "the broadcast address of its subnet"},
        {kClient + "--address 224.0.0.5 --mask 255.255.255.0", "a multicast address"},
        {kClient + "--address 127.0.0.1 --mask 255.0.0.0", "a loopback address"},
        {"set-client --mac 0012AB34CD56 --address 192.168.1.100 --port 0 --gateway 192.168.1.1 --mask 255.255.255.0",
         "--port: port 0"},
        {"set-server --mac 0012AB34CD56 --address 10.0.0.5 --port 0", "--port: port 0"},
        // What may look odd but is a terminal's own business.
        {kClient + "--address 192.168.0.255 --mask 255.255.254.0", ""},
        {kClient + "--address 10.0.0.1 --mask 255.255.255.254", ""},
        {kClient + "--address 10.0.0.0 --mask 0.0.0.0", ""},
        {"set-server --mac 0012AB34CD56 --address 255.255.255.255 --port 1", ""},
    };
    for (const auto& c : cases) {
        const auto plain = Parse(c.line);
        const auto forced = Parse(c.line + " --force");
        ASSERT_TRUE(forced.invocation) << c.line << ": " << Errors(forced);
        if (c.message.empty()) {
            EXPECT_TRUE(plain.invocation) << c.line << ": " << Errors(plain);
            EXPECT_TRUE(forced.warnings.empty()) << c.line;
            continue;
        }
        EXPECT_FALSE(plain.invocation) << c.line;
        EXPECT_NE(Errors(plain).find(c.message), std::string::npos)
            << "for: " << c.line << "\nexpected: " << c.message << "\ngot: " << Errors(plain);
        EXPECT_NE(Errors(plain).find("--force"), std::string::npos) << Errors(plain);
        ASSERT_EQ(forced.warnings.size(), 1u) << c.line;
        EXPECT_NE(forced.warnings[0].find(c.message), std::string::npos) << forced.warnings[0];
    }
}

TEST(Arguments, EchoedValuesCannotReachTheTerminalRaw) {
    const auto parsed = Parse("set-mode \x1b[2J\x1b]0;owned\x07");
    ASSERT_FALSE(parsed.invocation);
    const std::string all = Errors(parsed);
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_NE(all.find("'\\x1B[2J\\x1B]0;owned\\x07' is not a mode"), std::string::npos) << all;
}

TEST(Arguments, AllProblemsOfOneCommandLineAreReportedTogether) {
    const auto parsed = Parse("set-client --mac xx --address 1.2.3 --port 5020 --gateway 198.18.0.1");
    const std::string all = Errors(parsed);
    EXPECT_NE(all.find("--mac: 'xx'"), std::string::npos) << all;
    EXPECT_NE(all.find("--address: '1.2.3'"), std::string::npos) << all;
    EXPECT_NE(all.find("missing --mask"), std::string::npos) << all;
}

}  // namespace
}  // namespace ostrabel::cli
