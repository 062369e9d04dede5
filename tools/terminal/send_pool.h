// Worker threads that send a crowd's answers.  The kernel does its work for
// a datagram (routing, the bridge, the delivery to the receiver) on the
// processor that sends it; thousands of answers to one search leave in a
// fraction of the time when several threads share them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "terminal_socket.h"

namespace ostrabel::terminal {

class SendPool {
public:
    // `threads` workers; 0 sends every batch on the calling thread in submit().
    explicit SendPool(int threads);
    ~SendPool();
    SendPool(const SendPool&) = delete;
    SendPool& operator=(const SendPool&) = delete;

    // Sends `batch` by SendBatchFrom on `fd` and leaves the outcome in
    // `*result`.  The datagrams and `*result` must stay put until wait()
    // returns.
    void Submit(int fd, std::span<const OutgoingDatagram> batch, std::uint16_t port, BatchSent* result);
    // Returns once every batch submitted so far has been sent.
    void Wait();

private:
    struct Job {
        int fd;
        std::span<const OutgoingDatagram> batch;
        std::uint16_t port;
        BatchSent* result;
    };
    void Work();

    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable jobsDone_;
    std::deque<Job> jobs_;
    std::size_t unfinished_ = 0;
    bool ending_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace ostrabel::terminal
