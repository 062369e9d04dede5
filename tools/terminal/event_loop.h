// The process's one event loop: an epoll instance that calls a handler for
// each descriptor that can be read.
#pragma once

#include <functional>
#include <vector>

namespace ostrabel::terminal {

class EventLoop {
public:
    // Throws std::runtime_error when the system gives no epoll instance.
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls `ready` whenever `fd` can be read.  False, with errno set, when
    // the descriptor cannot be watched.
    bool Watch(int fd, std::function<void()> ready);

    // Waits up to `timeoutMs` (-1: until a descriptor is ready) and calls
    // the handlers of the ready descriptors, until one of them stops the
    // loop.  Throws std::runtime_error when the wait fails.
    void WaitOnce(int timeoutMs);

    void Stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

private:
    int epoll_ = -1;
    std::vector<std::function<void()>> handlers_;
    bool stopped_ = false;
};

}  // namespace ostrabel::terminal
