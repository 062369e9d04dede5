// Heap blocks that carry data from one thread to another.  Each block has one
// owner at a time: the thread that filled it until a post succeeds, the
// receiving thread from then on.  The owner is a unique_ptr, so a block is
// freed exactly once whether or not its message is ever handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "ostrabel/ostrabel.h"

namespace ostrabel {

// One whole DatagramRecord on its way to the send thread.  Zero-filled when it
// is made, so every field that its producer leaves alone reads as zero.
using RecordBlock = std::unique_ptr<DatagramRecord>;

// Null when the heap has no room: the callers then report "nothing posted".
inline RecordBlock AllocateRecord() { return RecordBlock(new (std::nothrow) DatagramRecord{}); }

// A copy of one received frame on its way to the owner thread.
struct ByteBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    explicit operator bool() const { return bytes != nullptr; }

    // A zero-filled block holding a copy of `size` bytes from `source`, or an
    // empty block when the heap has no room.
    static ByteBlock CopyOf(const std::uint8_t* source, std::size_t size) {
        ByteBlock block;
        block.bytes.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]());
        if (block.bytes) {
            block.size = size;
            if (size > 0) {
                std::memcpy(block.bytes.get(), source, size);
            }
        }
        return block;
    }
};

}  // namespace ostrabel
