#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The seeds are small literal datagrams that reach every branch of the frame
rules: a valid frame of each kind, each way a frame is rejected, and frames
back to back.  Run it again after changing a seed here; libFuzzer's own
findings that are worth keeping are copied into the folders by hand, under a
name that says what they showed.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(command, data=b"", start=b"\x55\x55\x7e"):
    length = len(data) + 1
    body = b"\xff\xff\xff\xff" + bytes([length >> 8, length & 0xFF, command]) + data
    check = 0
    for b in body:
        check ^= b
    return start + body + bytes([check])


def with_length(length, command=0x29, fill=0x00):
    """A frame whose length field says `length`, with a right check byte."""
    data = bytes([fill]) * max(length - 1, 0)
    raw = bytearray(frame(command, data))
    raw[7], raw[8] = length >> 8, length & 0xFF
    check = 0
    for b in raw[3:-1]:
        check ^= b
    raw[-1] = check
    return bytes(raw)


def bad_check(f):
    return f[:-1] + bytes([f[-1] ^ 0x01])


DISCOVER = frame(0x78)
ANSWER = frame(0x78, bytes.fromhex("024f53000001"))
REPLY_OK = frame(0x29, b"\x08")
REPLY_OK_DATA = frame(0x29, b"\x08" + bytes(range(1, 7)))
REPLY_REFUSED = frame(0x6E, b"\x09")

DATAGRAMS = {
    "discover-request": DISCOVER,
    "discovery-answer": ANSWER,
    "reply-accepted": REPLY_OK,
    "reply-with-six-result-bytes": REPLY_OK_DATA,
    "reply-refused": REPLY_REFUSED,
    "reply-without-status": frame(0x79),
    "longest-frame": with_length(1190),
    "length-one-too-long": with_length(1191),
    "length-zero": bytes.fromhex("55557effffffff0000") + b"\x78\x00",
    "two-frames": ANSWER + REPLY_OK,
    "answer-then-bad-check": ANSWER + bad_check(REPLY_OK) + ANSWER,
    "bad-check-first": bad_check(ANSWER) + ANSWER,
    "ends-inside-a-frame": ANSWER + REPLY_OK_DATA[:-3],
    "short-tail": ANSWER + b"\x55\x55\x7e\xff\xff",
    "zero-start-bytes": frame(0x78, bytes.fromhex("024f53000002"), start=b"\x00\x00\x00"),
    "length-past-the-end": ANSWER + bytes.fromhex("55557effffffff04a629"),
    "many-small-frames": DISCOVER * 40,
    "single-byte": b"\x55",
}


def sender(address, port=5002, own=False, callback=True):
    """The receive-path header: flags, sender address bytes, port."""
    flags = (1 if own else 0) | (0 if callback else 2)
    octets = bytes(int(part) for part in address.split("."))
    return bytes([flags]) + octets + bytes([port >> 8, port & 0xFF])


def receive_path_inputs():
    inputs = {}
    for name, datagram in DATAGRAMS.items():
        inputs["from-terminal-" + name] = sender("198.18.1.7") + datagram
    inputs.update({
        "from-own-address": sender("127.0.0.1", own=True) + ANSWER + REPLY_OK,
        "without-callback": sender("198.18.1.7", callback=False) + ANSWER + REPLY_OK,
        "longest-address-text": sender("192.168.100.200", port=65535) + ANSWER,
        "full-receive-buffer": sender("198.18.1.9") + (ANSWER + REPLY_OK) * 103 + ANSWER[:13],
        "beyond-receive-buffer": sender("198.18.1.9") + ANSWER * 180,
        "other-pc-searching": sender("198.18.0.2") + DISCOVER,
    })
    return inputs


def expected(n):
    return (n & 0xFFFF).to_bytes(2, "big")


STORED_REPLIES = {
    "accepted-six-result-bytes": expected(6) + REPLY_OK_DATA,
    "accepted-no-result-expected": expected(0) + REPLY_OK,
    "accepted-one-short": expected(7) + REPLY_OK_DATA,
    "accepted-one-long": expected(5) + REPLY_OK_DATA,
    "refused-with-matching-length": expected(6) + frame(0x29, b"\x09" + bytes(6)),
    "status-eighty": expected(0) + frame(0x29, b"\x50"),
    "without-status-byte": expected(0) + frame(0x79),
    "negative-expectation": expected(-1) + REPLY_OK,
    "longest-reply": expected(1188) + frame(0x29, b"\x08" + bytes(range(256)) * 4 + bytes(164)),
    "empty-slot": expected(3),
}


def record(address, frame_bytes, port=5002):
    text = address.encode("latin-1")[:15]
    length = len(frame_bytes)
    body = (text + bytes(15 - len(text)) + port.to_bytes(2, "little")
            + length.to_bytes(4, "little") + frame_bytes + bytes(1200 - length))
    assert len(body) == 1221
    return body


LIST_LINES = {
    "terminal-answer": b"\x00" + record("192.168.1.100", frame(0x78, bytes.fromhex("0012ab34cd56"))),
    "longest-address-text": b"\x00" + record("192.168.100.200", ANSWER),
    "other-pc-searching": b"\x00" + record("198.18.0.2", DISCOVER),
    "blanks-around-address": b"\x00" + record(" \t10.0.0.1\x01 ", ANSWER),
    "bracket-in-address": b"\x00" + record("10.0.[0.1", ANSWER),
    "high-bytes-in-address": b"\x00" + record("\xa0\xff10.0.0.1\x80", ANSWER),
    "one-byte-short": b"\xff" + record("198.18.1.1", ANSWER),
    "one-byte-long": b"\x01" + record("198.18.1.1", ANSWER),
    "short-input": b"\x00" + b"198.18.1.1",
}


def text_field(text, width):
    return text.encode("ascii").ljust(width, b"\x00")


MAC = bytes.fromhex("0012ab34cd56")
SERVER_DATA = b"\x01\x13\x9c" + text_field("192.168.1.100", 48) + MAC
CLIENT_DATA = (text_field("192.168.1.100", 15) + b"\x13\x9c" + text_field("192.168.1.1", 15)
               + text_field("255.255.255.0", 15) + MAC)

COMMAND_DATA = {
    "server-defaults": SERVER_DATA,
    "server-lead-zero": b"\x00" + SERVER_DATA[1:],
    "server-one-short": SERVER_DATA[:-1],
    "server-junk-after-text": SERVER_DATA[:17] + b"x" + SERVER_DATA[18:],
    "client-defaults": CLIENT_DATA,
    "client-full-fields": (b"198.118.100.200" + b"\x12\x34" + b"198.118.100.254" + b"255.255.255.255" + MAC),
    "client-one-long": CLIENT_DATA + b"\x00",
    "mode-client": b"\x00",
    "mode-server": b"\x01",
    "mode-unknown": b"\x08",
    "answer-mac-and-settings": MAC + bytes([198, 18, 1, 7, 0x13, 0x9c]),
    "empty": b"",
}


def write(target, inputs):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    write("frame_walk", DATAGRAMS)
    write("receive_path", receive_path_inputs())
    write("stored_reply", STORED_REPLIES)
    write("list_line", LIST_LINES)
    write("command_data", COMMAND_DATA)
    return 0


if __name__ == "__main__":
    sys.exit(main())
