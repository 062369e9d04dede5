// A way into the endpoint for callers inside this project that must know
// which host sent each frame (the command-line tool ties every answer to the
// terminal it addressed).  The exports never use it: their contract hands
// discovery answers to the callback and takes the next other frame as the
// reply, whoever sent it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace ostrabel {

class FrameTap {
public:
    // Receive thread.  One valid frame from a host that is not this machine,
    // discovery answers and replies alike, in the order of their arrival;
    // `frame` is lent for the call only.  Must not throw.
    virtual void OnFrame(std::span<const std::uint8_t> frame, const platform::Ipv4Endpoint& sender) = 0;

protected:
    ~FrameTap() = default;
};

}  // namespace ostrabel
