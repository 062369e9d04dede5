// The machine's ceiling on socket receive buffers, net.core.rmem_max, lowered
// to Debian's stock value while a benchmark runs programs as an ordinary user
// would have them.  It is one setting for the whole machine, not one per
// network namespace, and it is put back afterwards, also when the harness is
// interrupted.
#pragma once

namespace ostrabel::bench {

// Opens the setting.  It is writable only from the machine's own network
// namespace: call this before the harness moves into the PC host.  Throws
// std::runtime_error when it cannot be opened.
void OpenLimit();

// Lowers the ceiling to kStockReceiveBufferLimit for its lifetime.
class StockReceiveLimit {
public:
    StockReceiveLimit();
    ~StockReceiveLimit();
    StockReceiveLimit(const StockReceiveLimit&) = delete;
    StockReceiveLimit& operator=(const StockReceiveLimit&) = delete;

private:
    static void Restore();
};

}  // namespace ostrabel::bench
