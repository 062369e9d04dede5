// The record of what was done: `--log FILE` (or OSTRABEL_LOG) appends one
// JSON line per frame that the tool sent or heard and one per result, so
// that a site that configures dozens of terminals keeps its record without
// writing it by hand.  Every line is a JSON object of its own, written
// whole, so that `jq` reads the file line by line:
//
//   {"time": "2026-12-26T02:30:00.123Z", "direction": "sent", "interface": "eth0",
//    "address": "255.255.255.255", "port": 5002, "command": "0x6E", "mac": "024F53000002",
//    "bytes": "55 55 7E ..."}
//   {"time": ..., "direction": "received", "interface": "eth0", "address": "198.18.1.2",
//    "port": 5002, "command": "0x6E", "status": 8, "bytes": "..."}
//   {"time": ..., "result": "accepted", "command": "set-client ...", "ip": "198.18.1.2",
//    "mac": "024F53000002", "status": 8}
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_terms.h"
#include "ops/interface_networks.h"

namespace ostrabel::cli {

// The environment variable that names the log when --log does not.
inline constexpr const char* kLogVariable = "OSTRABEL_LOG";

// The JSON line of one frame, without its line end.  `time` is ISO 8601 in
// UTC.  The MAC is that of a discovery answer (its first six data bytes) or
// of an address command (its last six); the status that of a reply (its
// first data byte).
std::string FrameLine(const std::string& time, bool sent, const std::string& interfaceName, const std::string& address,
                      std::uint16_t port, std::span<const std::uint8_t> frame);

// The JSON line of one result.
struct ResultEntry {
    std::string command;  // "set-client 024F53000002 198.18.2.2:5020 ..."
    std::string result;   // "accepted", "moved", "refused", ...
    std::string ip;
    std::string mac;  // empty: none
    std::optional<std::uint8_t> status;
    std::string detail;  // empty: none
};
std::string ResultLine(const std::string& time, const ResultEntry& entry);

// The current time as ISO 8601 in UTC, to the millisecond.
std::string UtcNow();

// The open log, appended to from the main thread and the link's receive
// thread; each line goes out whole and at once, so that a crash loses
// nothing that was sent.  A log that cannot be written (a full disk, an I/O
// error, a pipe whose reader has gone) is not written to again after the
// first failure, which is told once and kept for the run's exit code.
class FrameLog {
public:
    // Opens `path` for appending; null with a message in `error` when it
    // cannot be opened or is no file for a log (a FIFO, a socket or a device
    // other than standard output and error).  `networks` name the interface
    // of each frame heard.
    static std::unique_ptr<FrameLog> Open(const std::string& path, std::vector<InterfaceNetwork> networks,
                                          std::string& error);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // `tell` is given the failure's text ("the log \"x\" cannot be written:
    // No space left on device") at the first failure, on the thread that
    // wrote.  Set before anything is written.
    void OnFailure(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

    // A frame broadcast by `interfaceName` (empty: by every interface).
    void Sent(std::span<const std::uint8_t> frame, const std::string& interfaceName);
    void Received(std::span<const std::uint8_t> frame, const std::string& address, std::uint16_t port);
    void Result(const ResultEntry& entry);
    // A line of another kind, one JSON object without its line end, such as
    // the site page's record of a login or of a command queued and done.
    void WriteLine(const std::string& line) { Write(line); }

    // Closes the file; a failure to close is a failure to write.
    void Close();
    // The first failure's text, if the log could not be written.
    std::optional<std::string> Failure();

private:
    FrameLog(std::FILE* file, std::string path, std::vector<InterfaceNetwork> networks)
        : file_(file), path_(std::move(path)), networks_(std::move(networks)) {}
    void Write(const std::string& line);
    void Fail(const std::string& why);  // under mutex_

    std::mutex mutex_;
    std::FILE* file_;  // null once closed
    std::string path_;
    std::vector<InterfaceNetwork> networks_;
    std::function<void(const std::string&)> tell_;
    std::optional<std::string> failure_;
};

}  // namespace ostrabel::cli
