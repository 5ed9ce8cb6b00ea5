#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

A driver input is read from both ends: the line's bytes from the front, the decisions (operation,
port results, lengths) from the back, last byte first. Each seed here is a conversation that the
driver should get through, so that fuzzing starts from replies of the right shape.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

LINK, UNLINK, OPEN, CLOSE, ABORT, OPEN_DONE, CLOSE_DONE = 0, 1, 2, 3, 4, 5, 6
BUFFER = 13
OK = 0
TIMEOUT, READ_FAILURE = b"\xfe", b"\xfd"
GREETING = b"YORL roll-off roof controller 1.0#"


def command(result=OK):
    """purge, write, flush of one command."""
    return [OK, result, OK]


def driver_input(steps):
    line, decisions = b"", []
    for wire, choices in steps:
        line += wire
        decisions += choices
    return line + bytes(reversed(decisions))


def link(status=b"closed,safe,not_moving_c#", greeting=GREETING, port_open=False):
    # Linking again first purges and closes the port an earlier link left open.
    return (greeting + status, [LINK] + ([OK, OK] if port_open else []) + [OK] + command())


def move(which, status, written=OK):
    return (status, [which] + command() + command(written))


def poll(which, status, stops=True):
    return (status, [which] + command() + (command() + command() if stops else []))


def abort(first=OK, second=OK):
    return (b"", [ABORT] + command(first) + command(second))


def reply_buffer(wire, length_pick, through_command=0):
    # ConsumeBool (pick from the table), the table index, ConsumeBool (through a command), then
    # which command and its purge, write and flush.
    return (wire, [BUFFER, 1, length_pick, through_command] + ([0] + command() if through_command else []))


DRIVER = {
    "open-close-cycle": [
        link(),
        move(OPEN, b"closed,safe,not_moving_c#"),
        poll(OPEN_DONE, b"opened,safe,moving#", stops=False),
        poll(OPEN_DONE, b"opened,safe,not_moving_o#"),
        move(CLOSE, b"opened,safe,not_moving_o#"),
        poll(CLOSE_DONE, b"closed,safe,not_moving_c#"),
        (b"", [UNLINK, OK, OK]),
    ],
    "unsafe-refused": [
        link(b"closed,unsafe,not_moving_c#"),
        (b"closed,unsafe,not_moving_c#", [OPEN] + command()),
        (b"ok#", [OPEN] + command()),
    ],
    "reply-timeout": [
        link(),
        (b"closed,sa" + TIMEOUT, [OPEN] + command()),
        (b"clo" + READ_FAILURE, [CLOSE] + command() + [0xE4]),
    ],
    "stop-pair-fails": [
        link(),
        move(OPEN, b"closed,safe,not_moving_c#"),
        abort(0xE4, 0xE4),
        abort(OK, 0xE4),
        abort(),
    ],
    # The move's write fails with the code a stop gives (0xE3 is failure 4): the controller may
    # have heard it, so the limit is still met with the stop pair.
    "move-write-fails": [
        link(b"opened,safe,not_moving_o#"),
        move(CLOSE, b"opened,safe,not_moving_o#", written=0xE3),
        poll(CLOSE_DONE, b"closed,safe,not_moving_c#"),
    ],
    "overlong-reply": [
        link(b"closed,safe,not_moving_c," + b"." * 300 + b"#"),
        move(OPEN, b"closed,safe," + b"." * 260 + b"#"),
    ],
    "wrong-greeting": [
        link(greeting=b"Roof controller 1.0#"),
        link(greeting=b"YORL" + TIMEOUT, port_open=True),
    ],
    # The controller answers every command: each answer is read before the next purge, or
    # skipped ahead of the next status reply.
    "late-answers": [
        link(),
        move(OPEN, b"closed,safe,not_moving_c#"),
        (b"ok#", []),
        poll(OPEN_DONE, b"opened,safe,not_moving_o#"),
        (b"ok#ok#", []),
        move(CLOSE, b"ok#opened,safe,not_moving_o#"),
        abort(),
    ],
    # Two status replies late by more than the time-out: the first is skipped as owed, the
    # second comes while the open waits for it, and the open is refused on the fresh reply.
    "late-replies": [
        link(),
        (TIMEOUT * 1000, [OPEN_DONE] + command()),
        (TIMEOUT + b"closed,safe,not_moving_c#" + TIMEOUT * 1000, [OPEN_DONE] + command()),
        (TIMEOUT + b"closed,safe,not_moving_c#" + b"closed,unsafe,not_moving_c#", [OPEN] + command()),
    ],
    # A move is commanded, then the link ends: the stop pair goes out before the port closes,
    # and a stop asked for afterwards is done without a line.
    "unlink-during-move": [
        link(),
        move(OPEN, b"closed,safe,not_moving_c#"),
        (TIMEOUT * 2, [UNLINK] + command() + command() + [OK, OK]),
        (b"", [ABORT]),
    ],
    # Only the word "safe" alone lets the roof move, blanks around it aside.
    "safety-word": [
        link(),
        (b"closed,not_safe,not_moving_c#", [OPEN] + command()),
        (b"closed,safe_no,not_moving_c#", [CLOSE] + command()),
        move(OPEN, b"closed, \tsafe ,not_moving_c#"),
    ],
    "reply-buffers": [
        reply_buffer(b"closed,safe,not_moving_c#", 1),
        reply_buffer(b"ab#", 3),
        reply_buffer(b"#", 4),
        reply_buffer(b"x" * 300, 6),
        reply_buffer(b"opened,safe,moving#", 5, through_command=1),
    ],
}

# Random-length strings are read from the front and end at a backslash and the byte after it;
# single bytes are taken from the back.
END = b"\\|"

TEXT = {
    # set, key and the text from the front; the delimiter (a ConsumeBool, else a byte) from the back.
    "status-reply": b" " + END + b"safe" + END + b"closed,safe,not_moving_c" + b"\x01",
    "trailing-delimiter": b"," + END + END + b"a,,b," + b"\x01",
    "unsafe": b" " + END + b"moving" + END + b" opened , unsafe , moving " + b"\x01",
    "other-delimiter": b";" + END + b"y" + END + b";x;y;;z" + b";\x00",
}

SETTINGS = {
    # the port name, then the file's contents, from the front; the buffer size (two bytes) from
    # the back.
    "plain": b"/dev/ttyUSB0" + END + b"[YORL]\nPortName = /dev/ttyACM0\n" + b"\x00\xc8",
    "quoted": b" spaced ; name " + END + b'[yorl]\nportname = "a\\;b"\n[Other]\nKey=1\n' + b"\x00\x05",
    "noise": b"COM3" + END + b"PortName=x\n[YORL\n=\n[]\n\xff\xfe\n;c\n#d\n" + b"\x00\x01",
    "cr-line-ends": b"/dev/ttyUSB1" + END + b"[Other]\rKey = 1\r[YORL]\rPortName=/dev/ttyS0" + b"\x00\x40",
    "comment-on-the-key": b"/dev/ttyACM3" + END
    + b"; the roof\r\n[YORL]\r\nPortName = /dev/old ; by hand\r\nBaud=\t; none\n\r"
    + b"\x00\x20",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write("driver", {name: driver_input(steps) for name, steps in DRIVER.items()})
write("text", TEXT)
write("settings", SETTINGS)
