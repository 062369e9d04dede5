// What the Windows tests share beyond tests/support (the byte notation, the
// link's port, the clock, the terminal's event lines) and link/ (the wire,
// the owner thread's loop).  They run under Wine in the PC host of a virtual
// LAN that tests/windows/wine-lan has made, with simulated terminals on the
// terminal hosts; the LAN is described in the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "ostrabel/ostrabel.h"
#include "src/platform/owner_loop.h"
#include "terminal_events.h"

namespace ostrabel::wintest {

using namespace std::chrono_literals;
using owner_loop::RunFor;
using owner_loop::RunUntil;
using test::Bytes;
using test::Clock;
using test::Concat;
using test::Hex;
using test::kLinkPort;
using test::kSearch;
using test::ParseBytes;
using test::TerminalEvent;

// Aborts the program with an explanation unless every IPv4 address of this
// machine lies in the test range 198.18.0.0/15 (or is a loopback address) and
// the PC host's address is one of them: the tests bind port 5002 and
// broadcast only there.  Called before anything is sent.
void RequireTestHost();

// The LAN as the environment describes it.  With two LANs (wine-lan
// --lans 2) the PC's second card eth1 has PcAddress(2), and the terminals
// behind it are numbered on after the first LAN's: TerminalCount()+1 ... .
std::string PcAddress();
std::string PcAddress(int lan);
int LanCount();
int TerminalCount();  // per LAN
std::string TerminalAddress(int terminal);
// The default MAC of simulated terminal i, as its six bytes and as 12
// upper-case hex digits.
Bytes TerminalMac(int terminal);
std::string TerminalMacText(int terminal);

// Everything the terminals' event log holds now.
std::vector<TerminalEvent> TerminalEvents();
// The events named `event` of `terminal` (0: of every terminal).
std::vector<TerminalEvent> NamedEvents(const std::string& event, int terminal = 0);

// The data of a set-server command (0x29, server 198.18.0.10:5020) for the
// terminal with `mac`, built by the wire.
Bytes SetServerData(const Bytes& mac);

// Collects what the library hands to the discovery callback, and the stack
// pointer at each entry (see EspProbeCallback; always 0 on x86-64).
struct Discovered {
    DatagramRecord record;
    std::int32_t size;
    std::uint32_t entryEsp;
};
class Discoveries {
public:
    static void Clear();
    static std::vector<Discovered> All();
    static std::size_t Count();
};
// The callback to give OpenDevice: notes the stack pointer on entry, then
// hands the record to Discoveries.  On 32-bit Windows it is written in
// assembly, with the standard Windows convention (it removes its two
// arguments); on x86-64, which has one convention, it is plain C++.
extern "C" void OSTRABEL_CALL EspProbeCallback(const DatagramRecord* record, std::int32_t size);

// Calls the stdcall function `function` with `arguments` and reports by how
// many bytes the stack pointer after the call differs from before the
// arguments were pushed: 0 when the function removed exactly its arguments.
// 32-bit Windows only.
std::int32_t CallMeasuringStack(void* function, const std::vector<std::int32_t>& arguments,
                                std::int32_t& stackDifference);

// A plain socket of this program bound to UDP port 5002 on every interface,
// as another program would hold it; Release() gives the port back early.
class PortHolder {
public:
    PortHolder();
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool holds() const { return holds_; }
    void Release();

private:
    std::uintptr_t socket_;
    bool started_ = false;
    bool holds_ = false;
};

// Whether a socket of this program could bind UDP port 5002 now.
inline bool LinkPortIsFree() { return PortHolder().holds(); }

// The flood hosts of the LAN (wine-lan --flooders), by address.
std::vector<std::string> FlooderAddresses();

// A flood of the PC's port 5002 from every flood host of the LAN, for as
// long as this object lives and at most `limit`: `kind` is "refusals" (80
// status-9 replies to 0x29 a datagram), "short-searches" (80 search requests
// a datagram), "fresh-macs" (80 discovery answers a datagram, each with a
// MAC that no datagram before had) or "forged-senders" (the same, each
// datagram from a sender address of its own, forged), `perSecond` datagrams
// a second from each host.  The constructor returns once every
// host has said that it floods (started() tells whether all did); the
// destructor once every host has said that it stopped.  `more` follows the
// request's figures: a forger's sender and MAC (tests/windows/flood_host.cpp).
class HostileFlood {
public:
    HostileFlood(const std::string& kind, long perSecond, std::chrono::milliseconds limit,
                 const std::string& more = {});
    ~HostileFlood();
    HostileFlood(const HostileFlood&) = delete;
    HostileFlood& operator=(const HostileFlood&) = delete;

    bool started() const { return started_; }

private:
    // Sends `request` to every flood host until each has answered with a
    // line that starts with `answer`, for up to 10 s; whether all did.
    bool Ask(const std::string& request, const std::string& answer);

    std::uintptr_t socket_;
    std::string id_;
    bool started_ = false;
};

// The folder of this program, with a trailing backslash.
std::string ProgramFolder();

}  // namespace ostrabel::wintest
