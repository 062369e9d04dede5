#include "event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrabel::terminal {

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) {
        throw std::runtime_error(std::string("cannot create an epoll instance: ") + std::strerror(errno));
    }
}

EventLoop::~EventLoop() { ::close(epoll_); }

bool EventLoop::Watch(int fd, std::function<void()> ready) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = handlers_.size();
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        return false;
    }
    handlers_.push_back(std::move(ready));
    return true;
}

void EventLoop::WaitOnce(int timeoutMs) {
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, 64, timeoutMs);
    if (n < 0) {
        if (errno == EINTR) {
            return;
        }
        throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
    }
    for (int i = 0; i < n && !stopped_; ++i) {
        handlers_[events[i].data.u64]();
    }
}

}  // namespace ostrabel::terminal
