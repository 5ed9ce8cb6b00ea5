"""The Alpaca server's end-to-end cases, as a client on this machine sees them, for a yorl-alpaca
that runs under Wine: discovery, the management API, the Alpaca rules for parameters and for a
dome that is not connected, the page, the roof's moves to their limits with the stop pair, a
stop mid-move, a move refused on an unsafe input, and the safety monitor's IsSafe and the switch's
"Roof may move" beside the dome; and the guards, with the mount and the weather sensor served by
guard-standin.py. The simulator's log tells what reached the controller.

    alpaca-cases.py HTTP_PORT DISCOVERY_PORT SIMULATOR_LOG unsafe|roof|start-opening
    alpaca-cases.py HTTP_PORT DISCOVERY_PORT SIMULATOR_LOG guards STANDIN_PORT

Prints a line per check and exits 1 when one fails."""

import json
import re
import socket
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

HOST = "127.0.0.1"
OPEN, CLOSED, OPENING, CLOSING, ERROR = 0, 1, 2, 3, 4
NOT_IMPLEMENTED, INVALID_VALUE, NOT_CONNECTED, INVALID_OPERATION = 0x400, 0x401, 0x407, 0x40B

failed = 0
transaction = 0


def check(holds, what):
    global failed
    print(("ok      " if holds else "FAILED  ") + what, flush=True)
    if not holds:
        failed += 1


def request(method, path, form=None, port=None):
    """The HTTP status, the body's JSON (or text) and the content type."""
    global transaction
    transaction += 1
    url = "http://%s:%d%s" % (HOST, port or http_port, path)
    data = None
    if method == "GET" and form is not None:
        url += "?" + urllib.parse.urlencode(form)
    elif form is not None:
        data = urllib.parse.urlencode(form).encode()
    call = urllib.request.Request(url, data=data, method=method)
    try:
        with urllib.request.urlopen(call, timeout=20) as answer:
            status, body, kind = answer.status, answer.read(), answer.headers.get("Content-Type")
    except urllib.error.HTTPError as refusal:
        status, body, kind = refusal.code, refusal.read(), refusal.headers.get("Content-Type")
    text = body.decode("utf-8", "replace")
    try:
        return status, json.loads(text), kind
    except ValueError:
        return status, text, kind


def member(method, name, device="dome", **form):
    fields = {"ClientID": "7", "ClientTransactionID": str(transaction + 1)}
    fields.update(form)
    return request(method, "/api/v1/%s/0/%s" % (device, name), fields)[1]


def is_safe():
    return member("GET", "issafe", device="safetymonitor").get("Value")


def shutter():
    return member("GET", "shutterstatus").get("Value")


def wait_for_shutter(wanted, seconds):
    deadline = time.monotonic() + seconds
    value = shutter()
    while value != wanted and time.monotonic() < deadline:
        time.sleep(0.1)
        value = shutter()
    return value


def events():
    with open(simulator_log, encoding="utf-8", errors="replace") as log:
        return [line.rstrip("\n") for line in log]


def wait_for_event(event, seconds, after=0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if event in events()[after:]:
            return True
        time.sleep(0.01)
    return False


def connect():
    answer = member("PUT", "connected", Connected="True")
    check(answer.get("ErrorNumber") == 0, "the dome connects: %s" % answer)
    check(member("GET", "connected").get("Value") is True, "and says it is connected")


def discovery():
    asker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    asker.settimeout(3)
    asker.sendto(b"alpacadiscovery1", (HOST, discovery_port))
    try:
        answer, _ = asker.recvfrom(1024)
        found = json.loads(answer.decode())
    except (OSError, ValueError) as error:
        found = str(error)
    check(found == {"AlpacaPort": http_port}, "discovery on the loopback answers %s" % found)
    asker.settimeout(0.5)
    asker.sendto(b"hello", (HOST, discovery_port))
    try:
        asker.recvfrom(1024)
        answered = True
    except OSError:
        answered = False
    check(not answered, "another datagram gets no answer")


def unsafe_case():
    connect()
    refused = member("PUT", "openshutter", ClientTransactionID="12")
    check(refused.get("ErrorNumber") == INVALID_OPERATION and
          "unsafe" in refused.get("ErrorMessage", "") and refused.get("ClientTransactionID") == 12,
          "a move on an unsafe input is an invalid operation: %s" % refused)
    check(shutter() == CLOSED, "the shutter still reads closed")
    check("received open#" not in events(), "open# never reached the controller")


def roof_case():
    discovery()
    status, devices, _ = request("GET", "/management/v1/configureddevices")
    listed = devices.get("Value") if isinstance(devices, dict) else None
    types = sorted(device.get("DeviceType", "") for device in listed or [])
    check(status == 200 and types == ["Dome", "SafetyMonitor", "Switch"] and
          all(device.get("DeviceNumber") == 0 and device.get("UniqueID") for device in listed),
          "the management API names a dome, a safety monitor and a switch: %s" % devices)
    answer = member("GET", "issafe", device="safetymonitor")
    check(answer.get("ErrorNumber") == 0 and answer.get("Value") is False,
          "before a connect IsSafe reads false, not an error: %s" % answer)
    answer = member("GET", "shutterstatus")
    check(answer.get("ErrorNumber") == NOT_CONNECTED,
          "before a connect the dome is not connected: %s" % answer)
    status, _, _ = request("PUT", "/api/v1/dome/0/connected",
                           {"Connected": "maybe", "ClientID": "7", "ClientTransactionID": "1"})
    check(status == 400, "a parameter that is no boolean is refused with HTTP 400 (%d)" % status)
    status, page, kind = request("GET", "/")
    check(status == 200 and (kind or "").startswith("text/html") and "<html" in str(page).lower(),
          "the page is served (%d, %s)" % (status, kind))
    check("received open#" not in events() and "received close#" not in events(),
          "nothing moved before the connect")

    connect()
    for device in ("safetymonitor", "switch"):
        answer = member("PUT", "connected", device=device, Connected="True")
        check(answer.get("ErrorNumber") == 0, "the %s connects: %s" % (device, answer))
    check(shutter() == CLOSED, "the shutter reads closed")
    check(is_safe() is False, "IsSafe reads false while the roof is closed")
    check(member("GET", "getswitch", device="switch", Id="0").get("Value") is True,
          "the switch says the roof may move")
    check(member("GET", "getswitch", device="switch", Id="1").get("ErrorNumber") == INVALID_VALUE,
          "switch 1 is an invalid value")
    check(member("PUT", "setswitch", device="switch", Id="0", State="False").get("ErrorNumber") ==
          NOT_IMPLEMENTED, "the switch cannot be set")
    check(member("PUT", "openshutter").get("ErrorNumber") == 0, "openshutter is taken")
    check(shutter() == OPENING, "and the shutter reads opening at once")
    check(is_safe() is False, "IsSafe reads false while the roof opens")
    check(wait_for_shutter(OPEN, 30) == OPEN, "the shutter reads open at the limit")
    check(wait_for_event("stop pair", 5), "the stop pair went out at the limit")
    deadline = time.monotonic() + 5
    while is_safe() is not True and time.monotonic() < deadline:
        time.sleep(0.1)
    check(is_safe() is True, "IsSafe reads true with the roof open at its limit")
    after_open = len(events())

    check(member("PUT", "closeshutter").get("ErrorNumber") == 0, "closeshutter is taken")
    check(is_safe() is False, "IsSafe reads false at once as the roof closes")
    check(wait_for_event("roof closing", 10, after_open), "the roof is closing")
    # A few polls go by, so that the stop meets the server in its ordinary rhythm.
    time.sleep(1.2)
    before = len(events())
    asked = time.monotonic()
    stopped = member("PUT", "abortslew")
    heard = wait_for_event("stop pair", 10, before)
    took = int((time.monotonic() - asked) * 1000)
    check(stopped.get("ErrorNumber") == 0 and heard,
          "abortslew put the stop pair on the wire after %d ms" % took)
    check(took < 2000, "within the 2000 ms the Linux test allows")
    check(member("GET", "slewing").get("Value") is False, "slewing is false after the stop")
    check(shutter() == ERROR, "the shutter, stopped between its limits, reads error")


def stand_in(**values):
    """Sets what the mount's and the weather sensor's stand-in answer from now on."""
    form = {name: str(value).lower() for name, value in values.items()}
    status, answer, _ = request("PUT", "/standin", form, port=standin_port)
    if status != 200:
        sys.exit("the stand-in took no %s: %s" % (form, answer))


def stand_in_reads(member):
    return [target for target in request("GET", "/standin/requests", port=standin_port)[1]
            if ("/%s?" % member) in target]


def page_status():
    return request("GET", "/setup/v1/dome/0/status")[1]


def wait_for_status(wanted, seconds):
    """Reads the page's status until it shows what is wanted or the time is over; the last read."""
    deadline = time.monotonic() + seconds
    status = page_status()
    while not wanted(status) and time.monotonic() < deadline:
        time.sleep(0.1)
        status = page_status()
    return status


def guards_case():
    stand_in(atpark=False, issafe=True)
    connect()
    status = wait_for_status(lambda s: s.get("weather", {}).get("sky") == "safe", 15)
    check(status.get("weather", {}).get("sky") == "safe",
          "the weather sensor is read safe over HTTP: %s" % status.get("weather"))
    reads = stand_in_reads("issafe")
    check(bool(reads) and all(re.fullmatch(r"/api/v1/safetymonitor/0/issafe\?ClientID=30211&"
                                           r"ClientTransactionID=\d+", read) for read in reads),
          "the weather reads are Alpaca requests: %s" % reads[:2])

    refused = member("PUT", "openshutter", ClientTransactionID="21")
    check(refused.get("ErrorNumber") == INVALID_OPERATION and
          "the mount is not parked" in refused.get("ErrorMessage", "") and
          refused.get("ClientTransactionID") == 21,
          "an open while the mount is not parked is an invalid operation: %s" % refused)
    reads = stand_in_reads("atpark")
    check(len(reads) == 1 and re.fullmatch(
        r"/api/v1/telescope/0/atpark\?ClientID=30211&ClientTransactionID=\d+", reads[0]),
          "the mount was read once, as an Alpaca request: %s" % reads)
    check(page_status().get("mount", {}).get("parked") is False, "the status shows it unparked")
    check(shutter() == CLOSED, "the shutter still reads closed")
    check("received open#" not in events(), "open# never reached the controller")

    # A mount that takes the request and says nothing: the client's deadline ends the read.
    stand_in(atpark="silent")
    asked = time.monotonic()
    refused = member("PUT", "openshutter")
    took = time.monotonic() - asked
    check(refused.get("ErrorNumber") == INVALID_OPERATION and
          "the mount's park state could not be read" in refused.get("ErrorMessage", "") and
          "did not answer within 2000 ms" in refused.get("ErrorMessage", ""),
          "an open while the mount is silent is refused after %.1f s: %s" % (took, refused))
    check(took < 10, "the read's deadline ended the wait")
    check("received open#" not in events(), "open# never reached the controller")

    stand_in(atpark=True)
    check(member("PUT", "openshutter").get("ErrorNumber") == 0, "once parked, openshutter is taken")
    check(wait_for_shutter(OPEN, 20) == OPEN, "the shutter reads open at the limit")
    check(events().count("received open#") == 1, "open# reached the controller once")
    check(wait_for_event("stop pair", 5), "the stop pair went out at the limit")
    after_open = len(events())

    stand_in(issafe=False)
    status = wait_for_status(lambda s: s.get("shutter") == "closed" and
                             s.get("guard", {}).get("closedFor") == "weather", 20)
    check(status.get("shutter") == "closed" and status.get("guard", {}).get("closedFor") ==
          "weather", "the server closed the roof for the weather: %s" % status.get("guard"))
    check(status.get("weather", {}).get("sky") == "unsafe", "the status shows the sky unsafe")
    check(events()[after_open:].count("received close#") == 1,
          "close# reached the controller once")
    check(shutter() == CLOSED, "the shutter reads closed")

    mount_reads = len(stand_in_reads("atpark"))
    refused = member("PUT", "openshutter")
    check(refused.get("ErrorNumber") == INVALID_OPERATION and
          "the weather sensor reads unsafe" in refused.get("ErrorMessage", ""),
          "an open while the weather reads unsafe is an invalid operation: %s" % refused)
    check(len(stand_in_reads("atpark")) == mount_reads, "and reads no mount")
    check(events().count("received open#") == 1, "no second open# reached the controller")


def start_opening():
    connect()
    check(member("PUT", "openshutter").get("ErrorNumber") == 0, "openshutter is taken")
    check(wait_for_event("roof opening", 10), "the roof is opening")


http_port, discovery_port = int(sys.argv[1]), int(sys.argv[2])
simulator_log, case = sys.argv[3], sys.argv[4]
standin_port = int(sys.argv[5]) if case == "guards" else None
{"unsafe": unsafe_case, "roof": roof_case, "start-opening": start_opening,
 "guards": guards_case}[case]()
sys.exit(1 if failed else 0)
