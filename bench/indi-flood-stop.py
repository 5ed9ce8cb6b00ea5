#!/usr/bin/env python3
"""The INDI driver's abort-to-stop time while a client floods it, against yorl-sim.

    bench/indi-flood-stop.py BIN_DIR [--tries N] [--no-flood] [--no-watch] [--per-try]

BIN_DIR holds the built yorl-sim and indi_yorl_roof (indiserver and indi_setprop come from INDI's
packages). The script starts yorl-sim (--travel 3600), indiserver with the driver, and connects
the roof. A flooding client then sends, through indiserver, 1,000 messages every 100 ms that no
driver can use: every other one a getProperties (for the roof, or for every device), the rest
switches and texts of properties that do not exist, a value that does not read for an existing
number, a switch state that is neither On nor Off, elements that are no INDI and text that is no
XML; it reads and drops whatever the server sends it. Another client, which never asks for the
properties, opens the roof and, 0.3 s into the move, aborts it: the time is taken from the abort's
write to the simulator's report that the stop pair arrived, for each try. A third client watches
the roof's properties as a panel would: after each stop it times how long the driver takes to show
a reply read after the stop pair, and counts the tries in which, from the abort's answer until
then, its view of the roof still said the roof moves, or showed a reply that says so (none
should). --no-watch leaves that client out, for a driver that keeps it waiting too long.

It prints the median, 90th percentile and worst time, the median of the first and of the last
third of the tries (a stop queued behind the flood grows with it), how many batches the server
took on time, and the resident size of the driver and of indiserver before and after. --no-flood
gives the same figures without the flood; --per-try prints each try.
"""
import argparse, os, queue, re, signal, socket, subprocess, sys, tempfile, threading, time

DEVICE = "YORL Roof"


def switch(prop, element, state="On"):
    return ('<newSwitchVector device="%s" name="%s"><oneSwitch name="%s">%s</oneSwitch>'
            '</newSwitchVector>\n' % (DEVICE, prop, element, state))


def flood_batch():
    parts = []
    for i in range(1000):
        if i % 2 == 0:
            parts.append('<getProperties version="1.7" device="%s"/>\n' % DEVICE if i % 4 == 0
                         else '<getProperties version="1.7"/>\n')
            continue
        kind = i // 2 % 6
        if kind == 0:
            parts.append(switch("NO_SUCH_SWITCHES_%d" % i, "NONE"))
        elif kind == 1:
            parts.append('<newNumberVector device="%s" name="ROOF_MOVE_TIMEOUT"><oneNumber '
                         'name="SECONDS">not-a-number</oneNumber></newNumberVector>\n' % DEVICE)
        elif kind == 2:
            parts.append(switch("DOME_PARK", "PARK", "Maybe"))
        elif kind == 3:
            parts.append('<newTextVector device="%s" name="NO_SUCH_TEXT_%d"><oneText name="T">%d'
                         '</oneText></newTextVector>\n' % (DEVICE, i, i))
        elif kind == 4:
            parts.append('<junk device="%s" name="J%d">%d</junk>\n' % (DEVICE, i, i))
        else:
            parts.append('}{ not xml at all %d && ;\n' % i)
    return "".join(parts).encode()


class Simulator:
    def __init__(self, bin_dir):
        self.process = subprocess.Popen([os.path.join(bin_dir, "yorl-sim"), "--travel", "3600"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.device = self.process.stdout.readline().strip()
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.strip()))

    def forget(self):
        while not self.lines.empty():
            self.lines.get()

    def wait(self, text, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                at, line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line == text:
                return at
        raise RuntimeError("the simulator never said " + text)

    def close(self):
        self.process.terminate()
        self.process.wait()


class Flood:
    """Sends a batch every 100 ms without ever blocking; a batch that falls due while the last is
    still unsent is late: the server did not take the flood."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.setblocking(False)
        self.taken = self.late = 0
        self.cut_off = False
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._flood, daemon=True)
        self.thread.start()

    def _flood(self):
        import select
        batch, unsent, due = flood_batch(), b"", time.monotonic()
        while not self.stopping.is_set():
            if time.monotonic() >= due:
                if unsent:
                    self.late += 1
                else:
                    unsent = batch
                due += 0.1
            readable, writable, _ = select.select([self.socket], [self.socket] if unsent else [],
                                                  [], max(due - time.monotonic(), 0.001))
            try:
                if readable and not self.socket.recv(1 << 20):
                    self.cut_off = True
                    return
                if writable:
                    unsent = unsent[self.socket.send(unsent):]
                    if not unsent:
                        self.taken += 1
            except BlockingIOError:
                pass
            except OSError:
                self.cut_off = True
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.socket.close()


class Watcher:
    """A client that asks for the roof's properties, keeps its view of them as each message
    changes it, and hands on each message with when it came and what the view then says of the
    roof's motion and last reply."""

    MESSAGE = re.compile(r'<(set|def)(?:Text|Light|Switch|Number)Vector\b[^>]*\bname="([^"]*)"'
                         r'[^>]*>(.*?)</(?:set|def)(?:Text|Light|Switch|Number)Vector>', re.S)
    OPENING = re.compile(r'<(?:set|def)(?:Text|Light|Switch|Number)Vector\b')
    MEMBER = re.compile(r'<(?:one|def)(?:Text|Light|Switch|Number)\b[^>]*\bname="([^"]*)"[^>]*>'
                        r'([^<]*)<', re.S)

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.sendall(('<getProperties version="1.7" device="%s"/>\n' % DEVICE).encode())
        self.messages = queue.Queue()
        self.view = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        text = ""
        while True:
            try:
                got = self.socket.recv(1 << 20)
            except OSError:
                return
            if not got:
                return
            at = time.monotonic()
            text += got.decode(errors="replace")
            end = 0
            for found in self.MESSAGE.finditer(text):
                members = {name: value.strip() for name, value in self.MEMBER.findall(found[3])}
                self.view.setdefault(found[2], {}).update(members)
                seen = (self.view.get("ROOF_MOTION", {}).get("MOVING", ""),
                        self.view.get("ROOF_CONTROLLER", {}).get("LAST_REPLY", ""))
                self.messages.put((at, found[1] + " " + found[2], members, seen))
                end = found.end()
            # What follows the last whole message is kept from the start of the vector still
            # open, if any: a reader that kept every message it skips would fall behind.
            rest = text[end:]
            opened = [found.start() for found in self.OPENING.finditer(rest)]
            text = rest[opened[-1]:] if opened else ""

    def forget(self):
        while not self.messages.empty():
            self.messages.get()

    def until(self, wanted, timeout=30):
        """The time of the first message for which wanted(kind and property, members) holds,
        and every message up to it; the kind is "set" or "def"."""
        seen, end = [], time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                message = self.messages.get(timeout=0.1)
            except queue.Empty:
                continue
            seen.append(message)
            if wanted(message[1], message[2]):
                return message[0], seen
        return None, seen


def stale(seen):
    moving, last_reply = seen
    return moving == "Busy" or "moving" in last_reply


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bin_dir")
    parser.add_argument("--tries", type=int, default=60)
    parser.add_argument("--no-flood", action="store_true")
    parser.add_argument("--no-watch", action="store_true")
    parser.add_argument("--per-try", action="store_true")
    options = parser.parse_args()
    # Ended from outside, the script still ends the server and the simulator it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    home = tempfile.mkdtemp(prefix="yorl-flood-")
    simulator = Simulator(options.bin_dir)
    port = free_port()
    # A local socket of its own: another indiserver may hold the default one.
    server = subprocess.Popen(["indiserver", "-p", str(port), "-r", "0", "-u",
                               os.path.join(home, "indiserver.socket"),
                               os.path.join(options.bin_dir, "indi_yorl_roof")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, HOME=home), start_new_session=True)
    try:
        # The driver is up once a client can read its connection switch.
        end = time.monotonic() + 30
        while subprocess.run(["indi_getprop", "-1", "-p", str(port), "-t", "2",
                              DEVICE + ".CONNECTION.CONNECT"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > end:
                raise RuntimeError("indiserver and the driver did not come up")
            time.sleep(0.2)

        def setprop(assignment):
            subprocess.run(["indi_setprop", "-p", str(port), "-t", "10", assignment], check=True)

        setprop(DEVICE + ".DEVICE_PORT.PORT=" + simulator.device)
        setprop(DEVICE + ".CONNECTION.CONNECT=On")
        simulator.wait("received get#")
        time.sleep(1)
        driver = int(subprocess.check_output(["pgrep", "-P", str(server.pid)]).split()[0])
        before = (resident_kb(driver), resident_kb(server.pid))
        flood = None if options.no_flood else Flood(port)
        asker = socket.create_connection(("127.0.0.1", port))
        # The server sends a client that sends requests some of the traffic whether it asked or
        # not; one that never reads makes its queue, and the server's every message, longer.
        threading.Thread(target=lambda: all(iter(lambda: asker.recv(1 << 20), b"")),
                         daemon=True).start()
        watcher = None if options.no_watch else Watcher(port)
        began = time.monotonic()
        stops, truths, stale_tries, unanswered = [], [], 0, 0
        for attempt in range(options.tries):
            simulator.forget()
            asker.sendall(switch("DOME_PARK", "UNPARK").encode())
            simulator.wait("roof opening")
            time.sleep(0.3)
            if watcher:
                watcher.forget()
            asked = time.monotonic()
            asker.sendall(switch("DOME_ABORT_MOTION", "ABORT").encode())
            stopped = simulator.wait("stop pair")
            stops.append((stopped - asked) * 1000)
            if options.per_try:
                print("try %3d at %6.1f s: stop %7.1f ms" % (attempt, asked - began, stops[-1]),
                      flush=True)
            if not watcher:
                continue
            # From the abort's answer on, nothing may show what was read before the stop.
            answered, answer = watcher.until(
                lambda name, members: name == "set DOME_ABORT_MOTION")
            shown, seen = watcher.until(
                lambda name, members: name.endswith(" ROOF_CONTROLLER") and
                members.get("LAST_REPLY", "") not in ("", None) and
                "moving" not in members.get("LAST_REPLY", ""))
            if answered is None or shown is None:
                unanswered += 1
            elif any(stale(message[3]) for message in answer[-1:] + seen):
                stale_tries += 1
            truths.append((shown - stopped) * 1000 if shown is not None else float("inf"))
            if options.per_try:
                print("          a read after the stop shown %7.1f ms after it" % truths[-1],
                      flush=True)
        ran = time.monotonic() - began
        if flood:
            flood.stop()
        after = (resident_kb(driver), resident_kb(server.pid))
    finally:
        os.killpg(server.pid, 15)
        server.wait()
        simulator.close()

    third = max(len(stops) // 3, 1)
    ordered = sorted(stops)
    print("%d aborts in %.0f s %s" % (len(stops), ran, "without a flood" if options.no_flood else
          "under a flood of %d batches taken on time, %d late%s" % (
              flood.taken, flood.late, ", the flooding client cut off" if flood.cut_off else "")))
    print("abort to stop pair: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms" % (
        median(stops), ordered[min(len(ordered) - 1, len(ordered) * 9 // 10)], ordered[-1]))
    print("median of the first third %.1f ms, of the last third %.1f ms" % (
        median(stops[:third]), median(stops[-third:])))
    if truths:
        print("a reply read after the stop shown: median %.1f ms, worst %.1f ms after the stop pair; "
              "in %d tries the view showed the roof moving after the abort's answer; %d tries had "
              "no answer or no such reply within 30 s" % (
                  median(truths), max(truths), stale_tries, unanswered))
    print("resident size: indi_yorl_roof %d kB, then %d kB; indiserver %d kB, then %d kB" % (
        before[0], after[0], before[1], after[1]))


if __name__ == "__main__":
    sys.exit(main())
