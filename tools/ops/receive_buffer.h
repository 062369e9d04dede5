// Whether the link's socket got the receive buffer that the link asks for.
//
// The link asks for 8 MiB, so that the answers of 10 000 terminals that
// answer one search at once fit there until the receive thread takes them.  The system grants an ordinary user no more
// than its ceiling net.core.rmem_max (about 416 KiB on a stock Debian); answers that do not fit are lost without a
// trace, so the tool says so before it searches. What was asked and granted: Session::ReceiveBufferAsked() and
// ReceiveBufferGranted(), both from the link itself.
#pragma once

#include <string>

namespace ostrabel::ops {

// The operator's warning when `granted` is less than `asked` (and known),
// else the empty text.
std::string ReceiveBufferWarning(int asked, int granted);

}  // namespace ostrabel::ops
