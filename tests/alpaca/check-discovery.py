#!/usr/bin/env python3
"""yorl-alpaca is found by discovery where it serves: on a server on this machine's own address,
broadcasts to 255.255.255.255 and to that interface's broadcast address are answered; on the
wildcard address, too; on the loopback, no broadcast is. Skips (77) on a machine with no IPv4
interface but the loopback.

    check-discovery.py YORL_ALPACA
"""
import fcntl
import re
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import discover  # noqa: E402

SIOCGIFADDR = 0x8915
SIOCGIFBRDADDR = 0x8919
SKIP = 77


def own_address():
    """This machine's first IPv4 address beyond the loopback, with its broadcast address."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            request = struct.pack("256s", name.encode()[:15])
            try:
                address = socket.inet_ntoa(fcntl.ioctl(probe.fileno(), SIOCGIFADDR, request)[20:24])
                broadcast = socket.inet_ntoa(
                    fcntl.ioctl(probe.fileno(), SIOCGIFBRDADDR, request)[20:24])
            except OSError:
                continue
            if not address.startswith("127.") and broadcast != "0.0.0.0":
                return address, broadcast
    finally:
        probe.close()
    return None


class Server:
    def __init__(self, program, listen):
        self.process = subprocess.Popen(
            [program, "--sim", "--listen", listen, "--discovery-port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line)
            found = re.search(r":(\d+)/, discovery on UDP port (\d+)", line)
            if found:
                self.http_port, self.discovery_port = int(found.group(1)), int(found.group(2))
                return
        self.end()
        raise SystemExit(f"{listen}: the server did not say where it serves: {self.lines}")

    def end(self):
        self.process.terminate()
        try:
            rest, _ = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            rest, _ = self.process.communicate()
        self.lines.append(rest)


def main():
    program = sys.argv[1]
    own = own_address()
    if own is None:
        print("skipped: this machine has no IPv4 interface with a broadcast address beyond the "
              "loopback")
        return SKIP
    address, broadcast = own
    failures = []

    def expect(server, listen, target, answered):
        answers = discover.search(server.discovery_port, 1.0, [target])
        ports = [port for _, port in answers]
        if answered and ports != [server.http_port]:
            failures.append(f"{listen}: {target} gave {answers}, not port {server.http_port}")
        if not answered and answers:
            failures.append(f"{listen}: {target} was answered: {answers}")

    for listen, answered in ((f"{address}:0", True), ("0.0.0.0:0", True), ("127.0.0.1:0", False)):
        server = Server(program, listen)
        try:
            for target in ("255.255.255.255", broadcast):
                expect(server, listen, target, answered)
            # Unicast to the server's own address, as a client that knows it asks.
            unicast = "127.0.0.1" if listen.startswith("127.") else address
            expect(server, listen, unicast, True)
        finally:
            server.end()
    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(f"found on {address} and on 0.0.0.0 through 255.255.255.255 and {broadcast}; "
              f"the loopback server through neither")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
