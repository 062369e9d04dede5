// The producers of DatagramRecords: pure functions over the record's bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/ipv4.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::record {

// Fills `record` for a discovery answer: the sender's dotted address, its
// port in machine order, the frame's total length and the whole frame.  The
// frame is at most RECORD_DATA_SIZE bytes long (the receive rules accept no
// longer frame); a longer one is cut to that size.  Uses no heap.
void FillFromFrame(DatagramRecord& record, std::span<const std::uint8_t> frame, const Ipv4Address& sender,
                   std::uint16_t senderPort);

// The target text as ConnectTcpTerminal keeps it: `address` without its
// trailing white space (its leading white space stays), empty for null.
std::string TargetText(const char* address);

// Fills `record` for the send thread: at most the first 15 characters of the
// target text (no terminator when there are 15), the low 16 bits of the
// target port, and `bytes` (at most RECORD_DATA_SIZE; the caller checks).
void FillOutgoing(DatagramRecord& record, std::string_view targetAddress, std::int32_t targetPort,
                  std::span<const std::uint8_t> bytes);

}  // namespace ostrabel::record
