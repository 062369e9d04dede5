#include "tool_process.h"

#include <utility>

#include "wine_lan.h"

namespace ostrabel::wintest {

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

HANDLE* OwnedHandle::receive() {
    Close();
    return &handle_;
}

void OwnedHandle::Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle_);
    }
    handle_ = nullptr;
}

ToolProcess::ToolProcess(const std::string& arguments, DWORD creationFlags, HANDLE output)
    : command_("\"" + ProgramFolder() + "ostrabel.exe\" " + arguments) {
    // The tool inherits the write ends; the test's read ends stay its own,
    // or a tool started later would hold them too.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    OwnedHandle outWrite, errWrite;
    const bool piped = (output != nullptr || ::CreatePipe(out_.read.receive(), outWrite.receive(), &inherit, 0)) &&
                       ::CreatePipe(err_.read.receive(), errWrite.receive(), &inherit, 0);
    if (!piped) {
        err_.text = "cannot start " + command_ + ": no pipe for its output (Windows error " +
                    std::to_string(::GetLastError()) + ")";
        return;
    }
    ::SetHandleInformation(out_.read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_.read.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output != nullptr ? output : outWrite.get();
    startup.hStdError = errWrite.get();
    // CreateProcessA may write into the command line it is given.
    std::string commandLine = command_;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                          &startup, &info)) {
        err_.text = "cannot start " + command_ + " (Windows error " + std::to_string(::GetLastError()) + ")";
        return;
    }
    process_ = OwnedHandle(info.hProcess);
    thread_ = OwnedHandle(info.hThread);
    id_ = info.dwProcessId;
    // Only the tool's copies of the write ends may remain, so that each read
    // ends when the tool does.
    outWrite.Close();
    errWrite.Close();
    try {
        if (output == nullptr) {
            out_.reader = std::thread([this] { Read(out_); });
        }
        err_.reader = std::thread([this] { Read(err_); });
    } catch (...) {
        // A thread that could not start: the tool goes too, and the reader
        // that did start ends with it.
        Terminate(9);
        JoinReaders();
        throw;
    }
}

ToolProcess::~ToolProcess() {
    Terminate(9);
    JoinReaders();
}

void ToolProcess::Read(Stream& stream) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(stream.read.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        const std::lock_guard lock(mutex_);
        stream.text.append(buffer, n);
    }
}

void ToolProcess::JoinReaders() {
    for (Stream* stream : {&out_, &err_}) {
        if (stream->reader.joinable()) {
            stream->reader.join();
        }
    }
}

std::string ToolProcess::Out() const {
    const std::lock_guard lock(mutex_);
    return out_.text;
}

std::string ToolProcess::Err() const {
    const std::lock_guard lock(mutex_);
    return err_.text;
}

std::string ToolProcess::Output() const {
    const std::lock_guard lock(mutex_);
    return "--- stdout\n" + out_.text + "--- stderr\n" + err_.text;
}

bool ToolProcess::Holds(const std::string& text) const {
    const std::lock_guard lock(mutex_);
    return out_.text.find(text) != std::string::npos || err_.text.find(text) != std::string::npos;
}

bool ToolProcess::Says(const std::string& text, std::chrono::milliseconds timeout) const {
    return RunUntil([&] { return Holds(text); }, timeout);
}

bool ToolProcess::Ended(std::chrono::milliseconds timeout) {
    if (!started()) {
        return true;
    }
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
        return false;
    }
    // The tool's end closes its write ends, so each reader has its last
    // bytes and ends soon after.
    JoinReaders();
    return true;
}

DWORD ToolProcess::ExitCode() const {
    if (!started()) {
        return 999;
    }
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

DWORD ToolProcess::Exit(std::chrono::milliseconds timeout) {
    Ended(timeout);
    return ExitCode();
}

void ToolProcess::Terminate(UINT code) {
    if (started() && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), code);
        Ended(10s);
    }
}

}  // namespace ostrabel::wintest
