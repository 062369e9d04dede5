// What a search found: the frames that the link heard, the discovery answers
// among them, and the tally that merges repeated answers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ops/address_text.h"
#include "ops/heard_frame.h"

namespace ostrabel::ops {

struct DiscoveryAnswer {
    std::string ip;
    Mac mac{};
};

// A discovery answer: a frame of CmdDiscover whose data begin with a MAC.  A
// frame with fewer than six data bytes is no terminal's answer (another PC's
// search request looks like that) and gives nothing.
std::optional<DiscoveryAnswer> ReadDiscoveryAnswer(const HeardFrame& frame);

struct FoundTerminal {
    std::string ip;
    Mac mac{};
    // The most answers that came from it in reply to one search request: 1
    // for a sound terminal, however many rounds heard it.
    int answers = 0;
    // The same MAC answered from another address too: two terminals share
    // it, or a host answers in another's name.  Either way the user must know.
    bool sharedMac = false;
    // The PC's network interface whose network holds `ip`; empty when none
    // does (the terminal sits outside every network of the PC).
    std::string interfaceName;
};

// Answers merged by (address, MAC) pair: a MAC seen at two addresses stands
// twice, flagged, and hides neither.  Adding is constant time, so that the
// answers of ten thousand terminals in several rounds merge in milliseconds.
class DiscoveryTally {
public:
    enum class Heard {
        NewTerminal,   // the pair (address, MAC) is new
        NewThisRound,  // heard before, but not yet in this round
        Again,         // another answer of this round
        Full,          // a new pair, but the tally holds kMaxTerminals already
    };
    // As many as the window lists: a /16 of terminals.  A flood of answers
    // with fresh MACs stops growing the tally there.  Once it is full, an
    // answer from an address that nothing has answered from yet still gets
    // in: it takes the place of the newest pair of the address with the
    // most MACs, since a terminal answers from an address of its own and a
    // few hosts that flood fresh MACs must not keep it out of the list.
    static constexpr std::size_t kMaxTerminals = 65536;
    // `round` numbers the search request that the answer replies to, from 1
    // on.
    Heard Add(const DiscoveryAnswer& answer, int round = 1);
    // By address (numerically), then MAC.
    std::vector<FoundTerminal> Sorted() const;
    // The addresses at which `mac` answered, in numeric order.
    std::vector<std::string> AddressesOf(const Mac& mac) const;
    // After a terminal has taken a new address.
    void Move(const Mac& mac, const std::string& ip);
    // Whether any host answered from `ip`.
    bool Knows(const std::string& ip) const;
    std::size_t size() const { return found_.size(); }
    // Pairs that did not fit (Full) or gave up their place to a new address.
    std::size_t notKept() const { return notKept_; }

private:
    struct Entry {
        FoundTerminal terminal;
        int lastRound = 0;
        int answersInLastRound = 0;
        std::size_t slotOfMac = 0;      // its place in entriesOfMac_'s list
        std::size_t slotOfAddress = 0;  // its place in entriesAtAddress_'s list
    };
    using Positions = std::vector<std::size_t>;
    static std::string KeyOf(const std::string& ip, const Mac& mac);
    static std::string MacKey(const Mac& mac) { return std::string(mac.begin(), mac.end()); }
    void IndexLast();
    void MakeRoomForANewAddress();
    void Unlink(std::unordered_map<std::string, Positions>& lists, const std::string& key, std::size_t slot,
                std::size_t Entry::*slotMember);
    void SetCrowd(const std::string& ip, std::size_t before, std::size_t after);

    std::vector<Entry> found_;
    std::unordered_map<std::string, std::size_t> index_;  // KeyOf -> position in found_
    // MAC bytes -> positions in found_ of that MAC's entries (one per distinct
    // address); the IP -> entries there.  A plan asks for every row's MAC and
    // set-client for the new address, so neither walks the whole search.
    std::unordered_map<std::string, Positions> entriesOfMac_;
    std::unordered_map<std::string, Positions> entriesAtAddress_;
    // The addresses with two or more MACs, by how many: the last is the one
    // that gives up a place when the tally is full.
    std::set<std::pair<std::size_t, std::string>> crowdedAddresses_;
    std::size_t notKept_ = 0;
};

// What one round of a search in rounds brought: pairs (address, MAC) new in
// it, pairs heard in it (new or known), and pairs known after it.
struct RoundTally {
    std::size_t added = 0;
    std::size_t heard = 0;
    std::size_t known = 0;
};

// Whether the search may end after `round`.  A round that adds nobody ends
// it when it heard every terminal known, or when the round before it added
// nobody either: a round that lost answers (a full socket buffer loses some
// at random when thousands answer at once) is weak evidence that nobody is
// left, so one more round is sent before giving up.
bool RoundsAreDone(const RoundTally& round, bool previousAddedNobody);

// A MAC that answered from several addresses: two terminals share it, or a
// host answers in another's name.
struct SharedMac {
    Mac mac{};
    std::vector<std::string> addresses;  // the first kAddressesNamed, in the order of the list
    std::size_t moreAddresses = 0;
    static constexpr std::size_t kAddressesNamed = 8;
};
struct SharedMacs {
    std::vector<SharedMac> named;  // the first kMaxSharedMacWarnings
    std::size_t moreMacs = 0;      // the others, counted
};
inline constexpr std::size_t kMaxSharedMacWarnings = 5;
// The shared MACs among `terminals`.  Linear in the number of terminals.
SharedMacs FindSharedMacs(const std::vector<FoundTerminal>& terminals);

// "MAC 024F53000001 answered from 198.18.1.1, 198.18.1.2: ..."
std::string SharedMacText(const SharedMac& shared);
// "3 more MACs answered from several addresses; ..."
std::string MoreSharedMacsText(std::size_t macs);
// Every text of FindSharedMacs(terminals), one per line.
std::vector<std::string> SharedMacWarnings(const std::vector<FoundTerminal>& terminals);

}  // namespace ostrabel::ops
