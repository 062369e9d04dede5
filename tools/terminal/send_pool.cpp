#include "send_pool.h"

namespace ostrabel::terminal {

SendPool::SendPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
}

SendPool::~SendPool() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void SendPool::Submit(int fd, std::span<const OutgoingDatagram> batch, std::uint16_t port, BatchSent* result) {
    if (workers_.empty()) {
        *result = SendBatchFrom(fd, batch, port);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({fd, batch, port, result});
        ++unfinished_;
    }
    jobReady_.notify_one();
}

void SendPool::Wait() {
    std::unique_lock lock(mutex_);
    jobsDone_.wait(lock, [this] { return unfinished_ == 0; });
}

void SendPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // ending, and nothing left to send
        }
        const Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        const BatchSent sent = SendBatchFrom(job.fd, job.batch, job.port);
        lock.lock();
        *job.result = sent;
        if (--unfinished_ == 0) {
            jobsDone_.notify_all();
        }
    }
}

}  // namespace ostrabel::terminal
