// What the exports' façade does with the frames that its endpoint hears, on
// the receive thread: each discovery answer is lent to the caller's callback
// as a record on this thread's stack, and every other valid frame is posted
// to the façade's window on the owner thread as the reply to the command that
// waits there, whoever sent it.  That is the exports' contract: they do not
// match replies to commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "src/endpoint.h"
#include "ostrabel/ostrabel.h"
#include "src/platform/platform.h"

namespace ostrabel {

class FacadeSink final : public FrameSink {
public:
    // `callback` may be null: discovery answers are then dropped.
    FacadeSink(DiscoveryCallback callback, std::shared_ptr<platform::OwnerWindow> window)
        : callback_(callback), window_(std::move(window)) {}

    void OnFrame(const ReceivedFrame& frame) override;

    // Copies a frame and posts it to `window`; a frame whose length field
    // does not fit what it holds is dropped.
    static void PostReply(platform::OwnerWindow& window, const std::uint8_t* frame, std::size_t length);

private:
    DiscoveryCallback callback_;
    std::shared_ptr<platform::OwnerWindow> window_;
};

}  // namespace ostrabel
