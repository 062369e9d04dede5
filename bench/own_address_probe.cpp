#include "own_address_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace ostrabel::bench {

bool IsOwnAddressByHostLookup(in_addr sender) {
    char host[256] = {};
    if (::gethostname(host, sizeof host) != 0) {
        return false;
    }
    // gethostbyname is what the check is defined by; its static result is
    // fine here because a benchmark runs it on one thread only.
    const hostent* entry = ::gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET) {
        return false;
    }
    char senderText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender, senderText, sizeof senderText);
    for (int i = 0; i < 2 && entry->h_addr_list[i] != nullptr; ++i) {
        char ownText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, entry->h_addr_list[i], ownText, sizeof ownText);
        if (std::strcmp(ownText, senderText) == 0) {
            return true;
        }
    }
    return false;
}

bool IsOwnAddress(in_addr sender) { return IsOwnAddressByHostLookup(sender); }

const char* OwnAddressProbeName() { return "host name lookup per frame"; }

}  // namespace ostrabel::bench
