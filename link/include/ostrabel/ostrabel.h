/*
 * Ostrabel: the terminal link library.
 *
 * One UDP socket on port 5002 of all local interfaces, a receive thread and a
 * send thread, the terminal frame with its check byte, a command/reply
 * exchange with a time-out, and a callback through which discovery answers
 * reach the caller.  These twelve functions are the library's whole interface.
 *
 * Threads.  The thread that calls OpenDevice becomes the owner thread of the
 * link.  On Linux the owner thread's event loop is the GLib main context that
 * is thread-default for it when it calls OpenDevice (on the main thread that is
 * the global default context, which Qt's event loop also runs).  That loop must
 * keep running while the library is open: replies that arrive between
 * exchanges are handled there.  Every function but RecvEdition must be called
 * on the owner thread.  Called on any other thread (the receive thread in a
 * discovery callback among them) a function that works on the link does
 * nothing: it returns 0 (SendCommand returns StatusNoReply), OpenDevice
 * returns 0 while another thread owns the link, and CloseDevice returns
 * without closing.  The owner thread is the owner from OpenDevice until
 * CloseDevice has destroyed the link; then any thread may open it again.
 *
 * Names.  The twelve functions are exported under their plain names with C
 * linkage (on Linux nothing else is visible).  Ostrabel.dll for 32-bit
 * Windows exports each under two names: the plain one (ordinals 1 to 12, in
 * ASCII order) and the stdcall one, "_Name@bytes of arguments" (ordinals 13
 * to 24, same order), both naming the same code.  Ostrabel.dll for 64-bit
 * Windows (x86-64) exports the twelve plain names alone, ordinals 1 to 12 in
 * the same order: x86-64 has one calling convention and no decorated names.
 * A program binds the plain names on either.
 *
 * Results.  Every function that works on the link returns 0 while the library
 * is not open (before OpenDevice, after CloseDevice) and touches nothing.
 * No function lets an exception reach its caller.
 *
 * Worker threads.  StartServerListen starts a receive thread (it runs the
 * discovery callback), a drain thread (it keeps the socket's buffer from
 * filling while a callback is slow) and a send thread (every datagram leaves
 * through it, in the order handed over).  Inside the library they belong to
 * its endpoint, which hands every valid frame from another host to whatever
 * uses it; these functions are one such user, which lends discovery answers
 * to the callback and takes every other frame as the reply to the command
 * that waits.  StopServerListen and CloseDevice end them, waiting
 * up to 2000 ms for each.  A thread that has not ended by then (a callback
 * that does not return) is left to finish on its own: what it uses stays
 * allocated until it ends, the port is released at once, and the library's
 * code stays mapped for the rest of the process even if the program unloads
 * it.  Call CloseDevice before unloading the library.
 */
#ifndef OSTRABEL_OSTRABEL_H
#define OSTRABEL_OSTRABEL_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of the exports and of the discovery callback: the
 * standard Windows convention (stdcall) on 32-bit Windows, the platform's own
 * elsewhere (on x86-64 Windows its one convention, which stdcall means there). */
#if defined(_WIN32) && !defined(_WIN64)
#define OSTRABEL_CALL __stdcall
#else
#define OSTRABEL_CALL
#endif

#if defined(_WIN32)
#if defined(OSTRABEL_BUILDING_LIBRARY)
/* The module-definition file names every export and its ordinal. */
#define OSTRABEL_API
#else
#define OSTRABEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OSTRABEL_API __attribute__((visibility("default")))
#else
#define OSTRABEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Command codes.  The library itself knows only CmdDiscover: every other valid
 * frame that arrives is taken for the reply to a command. */
enum { CmdDiscover = 0x78, CmdSetServerAddress = 0x29, CmdSetClientAddress = 0x6E, CmdSetMode = 0x79 };

/* Reply status: the first data byte of a reply frame. */
enum {
    StatusSuccess = 8, /* the terminal accepted the command */
    StatusNoReply = 80 /* SendCommand: no frame came back in time */
};

enum { RECORD_ADDRESS_SIZE = 15, RECORD_DATA_SIZE = 1200, RECORD_SIZE = 1221 };

/* One datagram inside the system, byte-packed, 1221 bytes.  `address` is dotted
 * IPv4 text followed by zero bytes (a text of 15 characters has no terminator);
 * `port` and `length` are in the machine's own byte order; the bytes of `data`
 * after the first `length` are zero. */
#pragma pack(push, 1)
typedef struct DatagramRecord {
    char address[RECORD_ADDRESS_SIZE];
    uint16_t port;
    uint32_t length;
    uint8_t data[RECORD_DATA_SIZE];
} DatagramRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DatagramRecord) == RECORD_SIZE, "DatagramRecord is 1221 bytes");
static_assert(offsetof(DatagramRecord, port) == 15, "port at offset 15");
static_assert(offsetof(DatagramRecord, length) == 17, "length at offset 17");
static_assert(offsetof(DatagramRecord, data) == 21, "data at offset 21");
#else
_Static_assert(sizeof(DatagramRecord) == RECORD_SIZE, "DatagramRecord is 1221 bytes");
_Static_assert(offsetof(DatagramRecord, port) == 15, "port at offset 15");
_Static_assert(offsetof(DatagramRecord, length) == 17, "length at offset 17");
_Static_assert(offsetof(DatagramRecord, data) == 21, "data at offset 21");
#endif

/* Called on the library's receive thread once for each discovery answer (a
 * valid frame with command byte 0x78 from an address that is not one of this
 * machine's own).  `record` holds the sender's address and port, the frame's
 * total length and the whole frame; `size` is always RECORD_SIZE.  The record
 * is lent for the duration of the call only: copy what you keep.  Callbacks
 * come one at a time, in the order in which the answers arrived.  While one
 * runs for more than a millisecond, a drain thread of the library takes the
 * datagrams that keep arriving off the socket into a queue in memory (at most
 * 4 MiB, some 77 000 answers; beyond that they wait in the socket's buffer),
 * so a slow callback loses no answer to a full socket buffer; the receive
 * thread hands them on when the callback has returned.  The callback runs on
 * a thread that is not the owner thread: every function that it calls but
 * RecvEdition does nothing (see Threads above). */
typedef void(OSTRABEL_CALL* DiscoveryCallback)(const DatagramRecord* record, int32_t size);

/* Opens the library: creates the single link endpoint with its default
 * settings (wait time 5000 ms, waiting on, communication type 1, empty target
 * text, target port 5002, not listening) and stores `callback` (null: discovery
 * answers are dropped).  The calling thread becomes the owner thread.
 * Returns 1 when opened, 0 when not (the calling thread's event loop cannot be
 * reached, or a CloseDevice made during a SendCommand wait is still waiting
 * for that wait to end).  While already open it keeps the one endpoint as it
 * is, settings and listening state included, and returns 1 on the owner
 * thread, 0 on any other. */
OSTRABEL_API int32_t OSTRABEL_CALL OpenDevice(DiscoveryCallback callback);

/* Closes the library: stops listening if it still listens, destroys the
 * endpoint; afterwards every function returns 0 until the next OpenDevice.
 * Does nothing when not open.  Called from inside a SendCommand wait (from a
 * handler that the wait runs), the library counts as closed at once, and the
 * endpoint is destroyed as soon as the outermost wait has ended; that
 * SendCommand returns its result as usual.  Owner thread; on any other it
 * does nothing. */
OSTRABEL_API void OSTRABEL_CALL CloseDevice(void);

/* Binds UDP port `port` (low 16 bits) on `address`, where the text
 * "127.0.0.1" stands for all local interfaces, starts the worker threads,
 * waits until they run, and returns 1 after a further one-second settling
 * sleep, which callers have always been given.  Any other text
 * binds that one address (on Linux a socket bound to one unicast address does
 * not hear broadcasts).  Returns 0 when the text is no address, the port cannot
 * be bound or a thread cannot be made (nothing is left behind), and 0 when the
 * link already listens (the running socket and threads stay as they are).
 * The socket asks for a receive buffer of 8 MiB, enough for 10 000 answers
 * arriving at once: past the system's ceiling where the process may (as
 * root), else as much as the ceiling (net.core.rmem_max) allows.  Every
 * broadcast of the library leaves once by each interface that is up, can
 * broadcast and has an IPv4 address (loopback aside), so that terminals
 * behind every network card hear it; when the environment variable
 * OSTRABEL_INTERFACE names an interface at the start (read by this function
 * and nowhere else in the library), by that one alone
 * (on Linux the interface's name, "eth1"; on Windows the adapter's friendly
 * name as ipconfig shows it, "Ethernet 2", in the ANSI code page).
 * Owner thread; on any other it returns 0. */
OSTRABEL_API int32_t OSTRABEL_CALL StartServerListen(const char* address, int32_t port);

/* Closes the socket and ends both threads, waiting up to 2000 ms for each
 * (idle threads end at once).  Returns nonzero when the link had been started
 * and is now stopped, 0 when there was nothing to stop.  Owner thread; on
 * any other it returns 0 and the link goes on listening. */
OSTRABEL_API int32_t OSTRABEL_CALL StopServerListen(void);

/* Sets the target: its address text (trailing white space removed, leading
 * kept; null gives the empty text) and port.  The target only fills the
 * `address` and `port` fields of the records that WriteTcpData and SendCommand
 * build: every datagram is sent to 255.255.255.255 on the low 16 bits of the
 * target port.  Before the first call the target is the empty text and port
 * 5002.  Returns 1 when open.  Owner thread; on any other it returns 0 and
 * the target stays as it is. */
OSTRABEL_API int32_t OSTRABEL_CALL ConnectTcpTerminal(const char* address, int32_t port);

/* Broadcasts `length` bytes (0 to 1200) unchanged on the target port, through
 * the send thread.  Returns nonzero when the datagram was handed to the send
 * thread, 0 when not (not listening, length out of range, or 10000 datagrams
 * already waiting for the send thread).  A length of 0 is
 * handed over and nothing goes on the wire.  Does not wait.  Owner thread;
 * on any other it returns 0 and sends nothing. */
OSTRABEL_API int32_t OSTRABEL_CALL WriteTcpData(const uint8_t* data, int32_t length);

/* Broadcasts a whole record: `length` bytes of its `data` on its `port`,
 * whatever its `address` says.  `size` must be RECORD_SIZE.  Returns nonzero
 * when the record was handed to the send thread, 0 when not.  A record whose
 * length is 0 or above 1200 is dropped by the send thread.  Owner thread;
 * on any other it returns 0 and sends nothing. */
OSTRABEL_API int32_t OSTRABEL_CALL SendRealTimeResponse(const DatagramRecord* record, int32_t size);

/* Frames `command` (low 8 bits) with `length` data bytes (0 to 1013),
 * broadcasts it on the target port and waits, running the owner thread's event
 * loop, until the next valid frame from another host that is not a discovery
 * answer arrives, whatever command it answers, or the wait time runs out.
 * Returns that frame's status byte (its first data byte), StatusNoReply (80)
 * when nothing came back in time, when not listening or when `length` is out of
 * range, and 0 when not open.  With waiting turned off (SetCommandIsWait(0)) the
 * frame is sent, nothing waits and the result is StatusNoReply.  Called on any
 * other thread than the owner thread it sends nothing and returns
 * StatusNoReply at once (0 when not open).  The wait runs the owner thread's
 * loop without sleeping for its first millisecond (on a machine with four
 * processors or more that is not busy with other work; a reply from the LAN
 * then needs no wake-up), and after that sleeps in the loop; either way it
 * keeps that loop's other work going (timers, repaints, clicks).  The send
 * thread likewise looks for the next datagram for a millisecond after each
 * send before it sleeps.  A handler
 * that the wait runs may start another SendCommand, which ends the outer wait
 * (StatusNoReply unless a frame arrives after the inner exchange).  Wait times
 * below 10 ms wait 10 ms.
 * When the status is StatusSuccess, `replyData` is not null, `replyLength` is at
 * least 1 and the reply carries exactly `replyLength` result bytes after its
 * status, those bytes are copied to `replyData`; otherwise it is not touched. */
OSTRABEL_API int32_t OSTRABEL_CALL SendCommand(int32_t command, const uint8_t* data, int32_t length, uint8_t* replyData,
                                               int32_t replyLength);

/* Sets the reply wait in milliseconds, and the socket's send and receive
 * time-outs.  Returns 0, or -1 when the socket's receive time-out could not be
 * set (a negative value, for instance).  Without a socket it returns 0 and the
 * next StartServerListen applies the value.  A wait in progress keeps its
 * period.  Owner thread; on any other it returns 0. */
OSTRABEL_API int32_t OSTRABEL_CALL SetWaitTime(int32_t milliseconds);

/* Stores a communication type value that nothing in the library reads.
 * Returns the value.  Owner thread; on any other it returns 0. */
OSTRABEL_API int32_t OSTRABEL_CALL SetCommType(int32_t value);

/* Turns waiting for replies on (nonzero) or off (0).  Returns the flag.
 * Owner thread; on any other it returns 0. */
OSTRABEL_API int32_t OSTRABEL_CALL SetCommandIsWait(int32_t flag);

/* Copies the version text "Quillomarveth 1.0.0.1" with its terminating zero,
 * 22 bytes, into `buffer` (nothing when it is null) and returns 22.  Works
 * whether or not the library is open; any thread. */
OSTRABEL_API int32_t OSTRABEL_CALL RecvEdition(char* buffer);

/* The types of the entry points, for callers that bind them at run time. */
typedef int32_t(OSTRABEL_CALL* OpenDeviceFn)(DiscoveryCallback);
typedef void(OSTRABEL_CALL* CloseDeviceFn)(void);
typedef int32_t(OSTRABEL_CALL* StartServerListenFn)(const char*, int32_t);
typedef int32_t(OSTRABEL_CALL* StopServerListenFn)(void);
typedef int32_t(OSTRABEL_CALL* ConnectTcpTerminalFn)(const char*, int32_t);
typedef int32_t(OSTRABEL_CALL* WriteTcpDataFn)(const uint8_t*, int32_t);
typedef int32_t(OSTRABEL_CALL* SendRealTimeResponseFn)(const DatagramRecord*, int32_t);
typedef int32_t(OSTRABEL_CALL* SendCommandFn)(int32_t, const uint8_t*, int32_t, uint8_t*, int32_t);
typedef int32_t(OSTRABEL_CALL* SetWaitTimeFn)(int32_t);
typedef int32_t(OSTRABEL_CALL* SetCommTypeFn)(int32_t);
typedef int32_t(OSTRABEL_CALL* SetCommandIsWaitFn)(int32_t);
typedef int32_t(OSTRABEL_CALL* RecvEditionFn)(char*);

#ifdef __cplusplus
}
#endif

#endif /* OSTRABEL_OSTRABEL_H */
