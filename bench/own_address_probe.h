// The own-address check of the receive path, reachable from a benchmark.
#pragma once

#include <netinet/in.h>

namespace ostrabel::bench {

// Whether `sender` is one of this host's own addresses, by the library's own
// routine when the build has it, else by IsOwnAddressByHostLookup.
bool IsOwnAddress(in_addr sender);

// Which of the two IsOwnAddress runs, for the benchmark's label.
const char* OwnAddressProbeName();

// The check made afresh: the host name, its lookup, the first two addresses of
// the list as dotted text, each compared with the sender's text.
bool IsOwnAddressByHostLookup(in_addr sender);

}  // namespace ostrabel::bench
