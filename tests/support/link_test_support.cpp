#include "link_test_support.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "wire/frame.h"

namespace ostrabel::test {

namespace {

std::unique_ptr<VirtualLan>& ProcessLan() {
    static std::unique_ptr<VirtualLan> lan;
    return lan;
}

VirtualLan& MakeLan(const LanLayout& layout) {
    auto& lan = ProcessLan();
    lan = std::make_unique<VirtualLan>(layout);
    lan->EnterPc();
    return *lan;
}

}  // namespace

VirtualLan& Lan(int terminals) {
    auto& lan = ProcessLan();
    return lan ? *lan : MakeLan(LanLayout{.terminals = terminals});
}

VirtualLan& Lan(LanLayout layout) {
    auto& lan = ProcessLan();
    if (!lan) {
        return MakeLan(layout);
    }
    if (lan->terminals() != layout.terminals || lan->crowd() != layout.crowd || lan->lans() != layout.lans) {
        throw std::logic_error("this test process already has a LAN of another layout; run its tests one per process");
    }
    return *lan;
}

Bytes Frame(std::uint8_t command, const Bytes& data) { return frame::BuildFrame(command, data); }

Bytes Reply(std::uint8_t command, std::uint8_t status, const Bytes& result) {
    Bytes data(1 + result.size());
    data[0] = status;
    std::copy(result.begin(), result.end(), data.begin() + 1);
    return Frame(command, data);
}

Bytes RecordBytes(const DatagramRecord& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<DatagramRecord> g_records;
std::vector<std::int32_t> g_sizes;
std::chrono::microseconds g_delay{0};

}  // namespace

void OSTRABEL_CALL Discoveries::Callback(const DatagramRecord* record, std::int32_t size) {
    std::chrono::microseconds delay;
    {
        std::lock_guard lock(g_mutex);
        g_records.push_back(*record);
        g_sizes.push_back(size);
        delay = g_delay;
    }
    g_arrived.notify_all();
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
}

void Discoveries::Clear() {
    std::lock_guard lock(g_mutex);
    g_records.clear();
    g_sizes.clear();
}

std::vector<DatagramRecord> Discoveries::Records() {
    std::lock_guard lock(g_mutex);
    return g_records;
}

std::vector<std::int32_t> Discoveries::Sizes() {
    std::lock_guard lock(g_mutex);
    return g_sizes;
}

bool Discoveries::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    return g_arrived.wait_for(lock, timeout, [&] { return g_records.size() >= count; });
}

void Discoveries::SetDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(g_mutex);
    g_delay = delay;
}

}  // namespace ostrabel::test
