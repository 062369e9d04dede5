#include "own_address_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#if defined(OSTRABEL_BENCH_HAVE_LOCAL_ADDRESSES)
#include "src/local_addresses.h"
#endif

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

#if defined(OSTRABEL_BENCH_HAVE_LOCAL_ADDRESSES)

// The library's own list of this host's addresses, made on first use by the
// thread that runs the benchmark, that is inside the PC host.  The receive
// thread makes one per start and consults it for every valid frame.
bool IsOwnAddress(in_addr sender) {
    static LocalAddresses addresses;
    Ipv4Address bytes{};
    std::memcpy(bytes.data(), &sender.s_addr, bytes.size());
    addresses.RefreshIfChanged();
    return addresses.Contains(bytes);
}

const char* OwnAddressProbeName() { return "library: interface list, refreshed on change"; }

#else

bool IsOwnAddress(in_addr sender) { return IsOwnAddressByHostLookup(sender); }

const char* OwnAddressProbeName() { return "host name lookup per frame"; }

#endif

}  // namespace ostrabel::bench
