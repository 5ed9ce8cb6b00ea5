#!/usr/bin/env python3
"""Alpaca discovery as a client does it (as alpyca's search_ipv4): "alpacadiscovery1" broadcast
to 255.255.255.255 and to each interface's own broadcast address on the discovery port, and the
{"AlpacaPort": N} answers collected with the address each came from.

    discover.py PORT [SECONDS]   prints one "ADDRESS PORT" line per answer
"""
import fcntl
import json
import socket
import struct
import sys
import time

SIOCGIFBRDADDR = 0x8919


def interface_broadcasts():
    """The broadcast address of every IPv4 interface that has one (Linux)."""
    found = []
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            request = struct.pack("256s", name.encode()[:15])
            try:
                answer = fcntl.ioctl(probe.fileno(), SIOCGIFBRDADDR, request)
            except OSError:
                continue
            address = socket.inet_ntoa(answer[20:24])
            if address not in ("0.0.0.0", "255.255.255.255") and address not in found:
                found.append(address)
    finally:
        probe.close()
    return found


def search(port, seconds, targets=None):
    """Answers to the question sent to targets (default: every broadcast address)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 0))
    if targets is None:
        targets = ["255.255.255.255"] + interface_broadcasts()
    for target in targets:
        try:
            sock.sendto(b"alpacadiscovery1", (target, port))
        except OSError as error:
            print(f"# not sent to {target}: {error}", file=sys.stderr)
    answers = set()
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            data, (address, _) = sock.recvfrom(1024)
        except socket.timeout:
            break
        try:
            answers.add((address, int(json.loads(data)["AlpacaPort"])))
        except (ValueError, KeyError, TypeError):
            print(f"# not an answer from {address}: {data!r}", file=sys.stderr)
    sock.close()
    return sorted(answers)


if __name__ == "__main__":
    for address, alpaca_port in search(int(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) > 2 else 1.0):
        print(address, alpaca_port)
