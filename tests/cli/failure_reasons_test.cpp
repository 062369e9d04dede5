// The texts that say more than the fact of a failure.

#include "failure_reasons.h"
#include "output_format.h"

#include <gtest/gtest.h>

namespace ostrabel::cli {
namespace {

const std::vector<InterfaceNetwork> kNetworks = {
    {"lo", 0x7F000001u, 0xFF000000u},
    {"eth0", 0xC6120001u, 0xFFFE0000u},  // 198.18.0.1/15
    {"eth1", 0xC6130001u, 0xFFFF0000u},  // 198.19.0.1/16
    {"eth1", 0xC0A80101u, 0xFFFFFF00u},  // 192.168.1.1/24, a second address
};

TEST(FailureReasons, AStatusSaysWhatIsKnownOfIt) {
    // Status 8 is the only one of these with a colon and a verdict. The others show their hex
    // value and what is known, so decimal 255 reads 0xFF.
    EXPECT_EQ(StatusMeaning(8), "0x08: accepted");
    EXPECT_EQ(StatusMeaning(1), "0x01, no reason given");
    EXPECT_EQ(StatusMeaning(255), "0xFF, no reason given");
    EXPECT_NE(StatusMeaning(80).find("code for no reply"), std::string::npos);
}

TEST(FailureReasons, NoAnswerNamesTheInterfacesTheRequestLeftBy) {
    // An empty name means that no interface was chosen. The loopback entry is then left out, and
    // eth1 stands twice, once for each of its addresses.
    const std::string all = NoAnswerHint(kNetworks, "");
    // Only the first line is compared whole; the advice after it is checked by fragments, so its
    // wording can change around them.
    EXPECT_EQ(all.substr(0, all.find('\n')),
              "ostrabel: the request left by eth0 198.18.0.1/15, eth1 198.19.0.1/16 and eth1 192.168.1.1/24");
    EXPECT_NE(all.find("firewall on this PC may drop UDP port 5002"), std::string::npos) << all;
    EXPECT_NE(all.find("--interface NAME"), std::string::npos) << all;

    // With an interface chosen, the first line shrinks to that one, and the advice speaks of the
    // option as already in use.
    const std::string one = NoAnswerHint(kNetworks, "eth0");
    EXPECT_EQ(one.substr(0, one.find('\n')), "ostrabel: the request left by eth0 198.18.0.1/15");
    EXPECT_NE(one.find("--interface kept the request off every other card"), std::string::npos) << one;

    // A machine with nothing but loopback counts as having no interface to send from.
    const std::string none = NoAnswerHint({kNetworks.front()}, "");
    EXPECT_NE(none.find("no interface with an IPv4 address"), std::string::npos) << none;
}

TEST(FailureReasons, AnUnknownInterfaceNamesThoseThatExist) {
    // Here eth1 is named once although it has two addresses, unlike in the hint above, and lo is
    // not offered.
    EXPECT_EQ(UnknownInterfaceText("eth7", kNetworks),
              "--interface: this machine has no network interface named 'eth7' (with an IPv4 address it has eth0, "
              "eth1)");
    // With no networks the whole parenthesis goes, and the escape byte in the typed name is
    // printed as \x1B, so it cannot act on the user's terminal.
    EXPECT_EQ(UnknownInterfaceText("eth\x1b", {}),
              "--interface: this machine has no network interface named 'eth\\x1B'");
}

// After a set-client the tool looks for the terminal at its new address:
// each format says whether it was seen there, and where it was last.
TEST(FailureReasons, AMoveSaysWhereTheTerminalAnswers) {
    ResultRow moved;
    moved.ip = "198.18.2.2";
    moved.mac = Mac{0x02, 0x4F, 0x53, 0x00, 0x00, 0x02};
    moved.outcome = Outcome::Moved;
    moved.status = 8;
    moved.movedTo = "198.18.2.2";
    // The rows build on each other by copying: this one keeps the MAC, status 8 and the address
    // asked for, so only the outcome and the places where it was seen differ.
    ResultRow stayed = moved;
    stayed.ip = "198.18.1.2";
    stayed.outcome = Outcome::NotSeen;
    stayed.lastSeenAt = "198.18.1.2";
    ResultRow gone = stayed;
    // An empty lastSeenAt is what turns "last seen at" into "not seen since"; the outcome stays
    // NotSeen.
    gone.lastSeenAt.reset();

    EXPECT_EQ(FormatResults("set-client", {moved, stayed, gone}, OutputFormat::Table, 5000),
              "set-client:\n"
              "  IP          MAC           RESULT\n"
              "  198.18.2.2  024F53000002  moved, answers from 198.18.2.2\n"
              "  198.18.1.2  024F53000002  accepted, not seen at 198.18.2.2; last seen at 198.18.1.2\n"
              "  198.18.1.2  024F53000002  accepted, not seen at 198.18.2.2; not seen since\n");
    EXPECT_EQ(FormatResults("set-client", {stayed}, OutputFormat::Json, 5000),
              "{\"command\": \"set-client\", \"results\": [\n"
              "  {\"ip\": \"198.18.1.2\", \"port\": 5002, \"mac\": \"024F53000002\", \"shared_mac\": false, "
              "\"result\": \"accepted, not seen\", \"status\": 8, \"new_address\": \"198.18.2.2\", "
              "\"last_seen_at\": \"198.18.1.2\"}\n"
              "]}\n");
    // The CSV keeps its seven columns for a move too, so the new address appears only as the ip of
    // a moved row.
    EXPECT_EQ(FormatResults("set-client", {moved}, OutputFormat::Csv, 5000),
              "command,ip,port,mac,shared_mac,result,status\n"
              "set-client,198.18.2.2,5002,024F53000002,no,moved,8\n");
}

// What a set-server or set-mode cannot show is said, in the table and in
// JSON; a set-client, whose move is looked for, has no such note.
TEST(FailureReasons, ASettingThatCannotBeReadBackIsSaidSo) {
    EXPECT_EQ(ReadBackNote(CommandKind::SetClient), "");
    const std::string note = ReadBackNote(CommandKind::SetServer);
    EXPECT_NE(note.find("no way to read it back"), std::string::npos) << note;
    EXPECT_NE(ReadBackNote(CommandKind::SetMode).find("the mode sent"), std::string::npos);
    // After a refusal or silence, acceptance is not what was seen.
    EXPECT_NE(note.find("\"accepted\" is all that can be seen"), std::string::npos) << note;
    const std::string refused = ReadBackNote(CommandKind::SetServer, false);
    EXPECT_NE(refused.find("no way to read it back"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("accepted"), std::string::npos) << refused;
    const std::string table = FormatResults("set-server", {}, OutputFormat::Table, 5000, note);
    EXPECT_EQ(table, "set-server:\n  IP  MAC           RESULT\n  " + note + "\n");
    const std::string json = FormatResults("set-server", {}, OutputFormat::Json, 5000, note);
    EXPECT_EQ(json.find("{\"command\": \"set-server\", \"note\": \"the server address sent"), 0u) << json;
}

}  // namespace
}  // namespace ostrabel::cli
