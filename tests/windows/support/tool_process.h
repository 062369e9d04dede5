// A run of ostrabel.exe from this program's folder, as the Windows tests of
// the tool start it: its standard output and standard error each read to
// their end on a thread of its own, so that neither pipe can fill up and
// stall the tool, while the test looks at what it has written so far.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace ostrabel::wintest {

// A handle of this program's own, closed when it goes; move-only, so that
// no handle is closed twice or left open on any path.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(OwnedHandle&& other) noexcept;
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    // For a call that hands out a new handle: the old one is closed first.
    HANDLE* receive();
    void Close();

private:
    HANDLE handle_ = nullptr;
};

// ostrabel.exe started with `arguments` on this program's standard input,
// with `creationFlags` for CreateProcess (a process group of its own, for
// Ctrl+Break) and, with `output`, that inheritable handle as its standard
// output instead of a pipe to the test.  A tool still running when the
// object goes is terminated (exit code 9), so that no test leaves one behind.
class ToolProcess {
public:
    explicit ToolProcess(const std::string& arguments, DWORD creationFlags = 0, HANDLE output = nullptr);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return process_.get() != nullptr; }
    DWORD id() const { return id_; }
    HANDLE process() const { return process_.get(); }

    // What it has written so far; a tool that could not start has "cannot
    // start ..." with the reason in its standard error.
    std::string Out() const;
    std::string Err() const;
    // Both, each under a heading of its own, for a test's message.
    std::string Output() const;
    // Whether its standard output or standard error holds `text` now, or
    // does within `timeout`.
    bool Holds(const std::string& text) const;
    bool Says(const std::string& text, std::chrono::milliseconds timeout) const;

    // Whether it has ended within `timeout`; once it has, Out() and Err()
    // hold all that it wrote.
    bool Ended(std::chrono::milliseconds timeout);
    // Its exit code: 999 if it could not start, 259 (STILL_ACTIVE) while it
    // runs.
    DWORD ExitCode() const;
    // ExitCode() once it has ended within `timeout`.
    DWORD Exit(std::chrono::milliseconds timeout);
    // Ends it with `code` unless it has ended already, and waits up to 10 s
    // for its end.
    void Terminate(UINT code);

private:
    // One output of the tool and the thread that reads it to its end.
    struct Stream {
        OwnedHandle read;
        std::thread reader;
        std::string text;
    };
    void Read(Stream& stream);
    void JoinReaders();

    std::string command_;
    OwnedHandle process_;
    OwnedHandle thread_;
    DWORD id_ = 0;
    mutable std::mutex mutex_;
    Stream out_, err_;
};

}  // namespace ostrabel::wintest
