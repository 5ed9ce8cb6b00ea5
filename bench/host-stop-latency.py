#!/usr/bin/env python3
"""The stop's latency through each host of the plug-in, against yorl-sim.

    bench/host-stop-latency.py BIN_DIR [SIMULATOR OPTIONS...]

BIN_DIR holds the built yorl-sim, yorlctl, yorl-alpaca and indi_yorl_roof (indiserver and
indi_setprop come from INDI's packages). For each host a roof move is started, and while one of
its completion polls waits on the controller's reply (the simulator's options decide how: by
default every status reply comes 4 s late) the host is asked to stop: Ctrl-C for yorlctl,
AbortSlew for yorl-alpaca, DOME_ABORT_MOTION for the INDI driver. The time is taken from the
request to the simulator's report that the stop pair arrived.
"""
import os, queue, signal, subprocess, sys, tempfile, threading, time, urllib.parse, urllib.request
BIN = sys.argv[1]
SIMARGS = sys.argv[2:] or ["--status-delay", "4000"]

class Sim:
    def __init__(self):
        self.p = subprocess.Popen([BIN + "/yorl-sim", "--travel", "60"] + SIMARGS,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.device = self.p.stdout.readline().strip()
        self.q = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
    def _read(self):
        for line in self.p.stdout:
            self.q.put((time.monotonic(), line.strip()))
    def wait(self, text, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                t, line = self.q.get(timeout=0.1)
            except queue.Empty:
                continue
            if line == text or line.startswith(text):
                return t
        raise RuntimeError("no " + text)
    def close(self):
        self.p.terminate(); self.p.wait()

def poll_in_flight(sim):
    sim.wait("roof opening")
    sim.wait("received get#")   # a completion poll whose reply comes late
    time.sleep(1.0)

def yorlctl(rounds):
    out = []
    for _ in range(rounds):
        sim = Sim()
        settings = os.path.join(tempfile.mkdtemp(), "settings.ini")
        p = subprocess.Popen([BIN + "/yorlctl", "--settings", settings, "--port", sim.device, "open"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll_in_flight(sim)
        t0 = time.monotonic(); p.send_signal(signal.SIGINT)
        out.append(sim.wait("stop pair") - t0)
        p.wait(); sim.close()
    return out

def put(base, member, **form):
    data = urllib.parse.urlencode(dict(form, ClientID="1", ClientTransactionID="1")).encode()
    urllib.request.urlopen(urllib.request.Request(base + member, data=data, method="PUT"), timeout=30).read()

def alpaca(rounds):
    out = []
    sim = Sim()
    settings = os.path.join(tempfile.mkdtemp(), "settings.ini")
    p = subprocess.Popen([BIN + "/yorl-alpaca", "--settings", settings, "--port", sim.device,
                          "--listen", "127.0.0.1:18611", "--no-discovery"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:18611/api/v1/dome/0/"
    for _ in range(50):
        try:
            put(base, "connected", Connected="True"); break
        except Exception:
            time.sleep(0.2)
    for i in range(rounds):
        put(base, "openshutter" if i % 2 == 0 else "closeshutter")
        sim.wait("roof opening" if i % 2 == 0 else "roof closing")
        sim.wait("received get#"); time.sleep(1.0)
        t0 = time.monotonic(); put(base, "abortslew")
        out.append(sim.wait("stop pair") - t0)
        time.sleep(0.5)
    p.terminate(); p.wait(); sim.close()
    return out

def indi(rounds):
    out = []
    sim = Sim()
    port = "17625"
    server = subprocess.Popen(["indiserver", "-p", port, BIN + "/indi_yorl_roof"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    sp = lambda s: subprocess.run(["indi_setprop", "-p", port, s], check=True)
    sp("YORL Roof.DEVICE_PORT.PORT=" + sim.device)
    sp("YORL Roof.CONNECTION.CONNECT=On")
    sim.wait("received get#"); time.sleep(6)
    for i in range(rounds):
        sp("YORL Roof.DOME_PARK.UNPARK=On" if i % 2 == 0 else "YORL Roof.DOME_PARK.PARK=On")
        sim.wait("roof opening" if i % 2 == 0 else "roof closing")
        sim.wait("received get#"); time.sleep(1.0)
        t0 = time.monotonic()
        sp("YORL Roof.DOME_ABORT_MOTION.ABORT=On")
        out.append(sim.wait("stop pair") - t0)
        time.sleep(0.5)
    server.terminate(); server.wait(); sim.close()
    return out

for name, fn in (("yorlctl SIGINT", yorlctl), ("yorl-alpaca AbortSlew", alpaca), ("indi_yorl_roof DOME_ABORT_MOTION", indi)):
    try:
        r = fn(4)
        print(f"{name}: worst {max(r)*1000:.0f} ms, median {sorted(r)[len(r)//2]*1000:.0f} ms, {len(r)} stops", flush=True)
    except Exception as e:
        print(f"{name}: failed: {e}", flush=True)
