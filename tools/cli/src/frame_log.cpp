#include "frame_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "ops/address_text.h"
#include "ops/config_command.h"
#include "ops/echo_text.h"
#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "output_format.h"
#include "platform/file_open.h"
#include "wire/wire.h"

namespace ostrabel::cli {
namespace {

std::string HexByteText(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

// The MAC that a frame names: a discovery answer's first six data bytes, an
// address command's last six.  A set-mode and a discovery request name none.
std::optional<Mac> NamedMac(std::span<const std::uint8_t> frame, std::uint8_t command) {
    if (frame.size() < frame::kDataOffset + 1) {
        return std::nullopt;
    }
    const std::size_t dataLength = frame.size() - frame::kDataOffset - 1;  // without the check byte
    Mac mac{};
    if (command == CmdDiscover && dataLength >= 6) {
        std::copy_n(frame.begin() + frame::kDataOffset, 6, mac.begin());
        return mac;
    }
    const bool addressCommand = (command == CmdSetServerAddress && dataLength == wire::kServerAddressDataSize) ||
                                (command == CmdSetClientAddress && dataLength == wire::kClientAddressDataSize);
    if (addressCommand) {
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(frame::kDataOffset + dataLength - 6), 6, mac.begin());
        return mac;
    }
    return std::nullopt;
}

}  // namespace

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

std::string FrameLine(const std::string& time, bool sent, const std::string& interfaceName, const std::string& address,
                      std::uint16_t port, std::span<const std::uint8_t> frame) {
    std::string line = "{\"time\": \"" + time + "\", \"direction\": \"" + (sent ? "sent" : "received") +
                       "\", \"interface\": " + (interfaceName.empty() ? "null" : JsonString(interfaceName)) +
                       ", \"address\": " + JsonString(address) + ", \"port\": " + std::to_string(port);
    if (frame.size() > frame::kCommandOffset) {
        const std::uint8_t command = frame[frame::kCommandOffset];
        line += ", \"command\": \"" + HexByteText(command) + "\"";
        if (const auto mac = NamedMac(frame, command)) {
            line += ", \"mac\": \"" + FormatMac(*mac) + "\"";
        }
        // A reply's first data byte is its status; a discovery frame has none.
        if (!sent && command != CmdDiscover && frame.size() >= frame::kDataOffset + 2) {
            line += ", \"status\": " + std::to_string(frame[frame::kDataOffset]);
        }
    }
    return line + ", \"bytes\": \"" + HexBytes({frame.begin(), frame.end()}) + "\"}";
}

std::string ResultLine(const std::string& time, const ResultEntry& entry) {
    std::string line = "{\"time\": \"" + time + "\", \"result\": " + JsonString(entry.result) +
                       ", \"command\": " + JsonString(entry.command) +
                       ", \"ip\": " + (entry.ip.empty() ? "null" : JsonString(entry.ip)) +
                       ", \"mac\": " + (entry.mac.empty() ? "null" : JsonString(entry.mac)) +
                       ", \"status\": " + (entry.status ? std::to_string(*entry.status) : "null");
    if (!entry.detail.empty()) {
        line += ", \"detail\": " + JsonString(entry.detail);
    }
    return line + "}";
}

std::unique_ptr<FrameLog> FrameLog::Open(const std::string& path, std::vector<InterfaceNetwork> networks,
                                         std::string& error) {
    std::string why;
    std::FILE* file = OpenLogToAppend(path, why);
    if (file == nullptr) {
        error = "cannot open the log " + Quoted(path) + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<FrameLog>(new FrameLog(file, path, std::move(networks)));
}

FrameLog::~FrameLog() { Close(); }

void FrameLog::Fail(const std::string& why) {
    failure_ = "the log " + Quoted(path_) + " cannot be written: " + why;
    if (tell_) {
        tell_(*failure_);
    }
}

void FrameLog::Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr || failure_) {
        return;
    }
    if (const auto why = WriteWhole(file_, line + "\n")) {
        Fail(*why);
    }
}

void FrameLog::Close() {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    // Some file systems (NFS) tell a write's failure only when the file is
    // closed.
    if (std::fclose(file_) != 0 && !failure_) {
        Fail(std::strerror(errno));
    }
    file_ = nullptr;
}

std::optional<std::string> FrameLog::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void FrameLog::Sent(std::span<const std::uint8_t> frame, const std::string& interfaceName) {
    Write(FrameLine(UtcNow(), true, interfaceName, "255.255.255.255", wire::kLinkPort, frame));
}

void FrameLog::Received(std::span<const std::uint8_t> frame, const std::string& address, std::uint16_t port) {
    Write(FrameLine(UtcNow(), false, InterfaceHolding(address, networks_), address, port, frame));
}

void FrameLog::Result(const ResultEntry& entry) { Write(ResultLine(UtcNow(), entry)); }

}  // namespace ostrabel::cli
