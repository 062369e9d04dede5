// What came back for a command, sorted out by who sent it.  Only an answer
// from the terminal's own address counts; every other reply is a stray,
// shown to the user and never counted.  Pure functions over the frames that
// the link heard, so that tests feed them frames directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_text.h"
#include "discovery.h"

namespace ostrabel::cli {

// A reply frame's status byte, the byte after its command byte, or nothing
// for a frame without data.
std::optional<std::uint8_t> ReplyStatus(const std::vector<std::uint8_t>& frame);

// Whether `frame` is a reply (any frame but a discovery answer or request).
bool IsReply(const HeardFrame& frame);

enum class Outcome { Accepted, Refused, NoAnswer, NotFound, SeveralAddresses, Stray };

// One line of a command's result: a terminal, or a stray reply.
struct ResultRow {
    std::string ip;               // where the terminal was found, or the stray's sender
    std::uint16_t port = 0;       // strays: the sender's port
    std::optional<Mac> mac;       // the terminal's; strays have none
    bool sharedMac = false;       // the search found this MAC at more than one address
    Outcome outcome = Outcome::NoAnswer;
    std::optional<std::uint8_t> status;  // of the answer, when one came
};

// "accepted", "refused with status 9", "no answer", ...
std::string OutcomeText(const ResultRow& row, std::int32_t waitMs);

// The answer to an address command sent to the terminal at `addresses` (its
// current address, and for set-client its new one): the first reply from one
// of them decides; replies from anywhere else are strays.  Returns the
// terminal's row first, then the strays in the order of their arrival.
std::vector<ResultRow> SortCommandAnswers(const std::vector<HeardFrame>& frames,
                                          const std::vector<std::string>& addresses, const Mac& mac);

// The answers to a set-mode: one row per terminal that the search found (each
// decided by the first reply from its address), then the strays.
std::vector<ResultRow> SortModeAnswers(const std::vector<HeardFrame>& frames,
                                       const std::vector<FoundTerminal>& terminals);

// Whether the frames already hold a reply from one of `addresses`.
bool AnsweredByAny(const std::vector<HeardFrame>& frames, const std::vector<std::string>& addresses);

}  // namespace ostrabel::cli
