// The façade's sink; everything here runs on the receive thread.
#include "src/facade_sink.h"

#include "wire/frame.h"
#include "src/record.h"

namespace ostrabel {

void FacadeSink::OnFrame(const ReceivedFrame& frame) {
    const auto bytes = frame.bytes();
    if (bytes[frame::kCommandOffset] != CmdDiscover) {
        PostReply(*window_, bytes.data(), bytes.size());
        return;
    }
    if (callback_ == nullptr) {
        return;
    }
    DatagramRecord record;
    record::FillFromFrame(record, bytes, frame.sender().address, frame.sender().port);
    // The caller's callback may take its time: the drain thread keeps the
    // socket's buffer from filling meanwhile.
    frame.RunSlow([&] {
        try {
            callback_(&record, RECORD_SIZE);
        } catch (...) {
            // The caller's exception must not end the receive thread.
        }
    });
}

void FacadeSink::PostReply(platform::OwnerWindow& window, const std::uint8_t* frame, std::size_t length) {
    const auto declared = frame::LengthField({frame, length});
    if (!declared || *declared > length) {
        return;
    }
    ByteBlock block = ByteBlock::CopyOf(frame, length);
    if (block) {
        window.PostReply(block);  // a refused block is freed here
    }
}

}  // namespace ostrabel
