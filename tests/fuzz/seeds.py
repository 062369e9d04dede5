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


def write(target, inputs):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    write("frame_walk", DATAGRAMS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
