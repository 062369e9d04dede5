// What the tool can say about a failure beyond the fact of it: where a
// search that nobody answered went, and what a result cannot tell.  Pure
// functions, so that the texts are tested without a network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_terms.h"
#include "ops/config_command.h"
#include "ops/interface_networks.h"

namespace ostrabel::cli {

// The interfaces that a broadcast leaves by: every interface of `networks`
// that is not a loopback, or only `onlyInterface` when one is given.  Each
// as "eth0 198.18.0.1/15", in the order of `networks`, named once per address.
std::vector<std::string> BroadcastInterfaces(const std::vector<InterfaceNetwork>& networks,
                                             const std::string& onlyInterface);

// The lines that follow "no terminal answered": by which interfaces the
// request went out, and what commonly keeps the answers away.
std::string NoAnswerHint(const std::vector<InterfaceNetwork>& networks, const std::string& onlyInterface);

// What the result of a set-server or a set-mode cannot tell: the protocol
// has no way to read the setting back.  Empty for set-client.
// `accepted`: some terminal accepted, and acceptance is then all that can
// be seen of the setting; after a refusal or silence the note says no more
// than that the setting cannot be read back.
std::string ReadBackNote(CommandKind kind, bool accepted = true);

// "--interface: this machine has no network interface named eth7 (it has
// eth0, eth1)": the names of `networks`, each once, loopbacks left out.
std::string UnknownInterfaceText(const std::string& name, const std::vector<InterfaceNetwork>& networks);

}  // namespace ostrabel::cli
