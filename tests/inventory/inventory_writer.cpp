// A program that records searches into a store as fast as it can, for the
// tests that kill it in the middle of a write and read while it writes:
//   inventory_writer PATH SEARCHES TERMINALS
// After each search is committed it prints "searched N" on a line of its own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store.h"

using namespace ostrabel::inventory;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: inventory_writer PATH SEARCHES TERMINALS\n");
        return 2;
    }
    const std::string path = argv[1];
    const int searches = std::atoi(argv[2]);
    const int terminals = std::atoi(argv[3]);
    try {
        auto store = Store::OpenForWriting(path);
        for (int s = 1; s <= searches; ++s) {
            const std::int64_t now = 1'700'000'000'000 + s * 1000;
            const std::int64_t run = store->beginRun({now, "search", {"--rounds", "1"}, "writer", "host"});
            SearchRecord search{now, {{"eth0", "198.18.0.0/15"}}, {}};
            // Every search moves a tenth of the terminals and leaves a tenth
            // out, so that each one updates, inserts and counts missing ones.
            for (int n = 0; n < terminals; ++n) {
                if ((n + s) % 10 == 0) {
                    continue;
                }
                const int shift = (n + s) % 10 == 1 ? s % 7 : 0;
                const Mac mac{0x02,
                              0x4F,
                              0x53,
                              static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n)};
                search.terminals.push_back(
                    {mac,
                     "198.18." + std::to_string(1 + (n / 250 + shift) % 250) + "." + std::to_string(1 + n % 250),
                     {"eth0", "198.18.0.0/15"}});
            }
            store->recordSearch(run, search);
            store->endRun(run, 0);
            std::printf("searched %d\n", s);
            std::fflush(stdout);
        }
    } catch (const StoreError& error) {
        std::fprintf(stderr, "inventory_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
