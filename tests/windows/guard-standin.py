"""A stand-in on the loopback for the two Alpaca devices yorl-alpaca's guards read: a mount's
AtPark (/api/v1/telescope/0/atpark) and a weather sensor's IsSafe
(/api/v1/safetymonitor/0/issafe), each answered as an Alpaca device answers, with the value the
test last set. It serves on a free port and prints "stand-in on port N" once it listens.

    guard-standin.py

The test drives it on the same port:
    PUT /standin atpark=V&issafe=V                     sets the values answered from now on (the
                                                       form in the body or the query): true,
                                                       false, or silent (the request is taken
                                                       and never answered, up to 60 s)
    GET /standin/requests                              the targets of the device reads so far,
                                                       as a JSON list
Both values start false: an unparked mount, an unsafe sky."""

import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MEMBERS = {"/api/v1/telescope/0/atpark": "atpark", "/api/v1/safetymonitor/0/issafe": "issafe"}

lock = threading.Lock()
values = {"atpark": False, "issafe": False}
# Notified whenever the values change, so that a request held silent is let go once the test sets
# another answer.
changed = threading.Condition(lock)
reads = []
server_transaction = 0


def setting(text):
    return {"true": True, "false": False, "silent": "silent"}.get(text.lower())


class StandIn(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        global server_transaction
        path, _, query = self.path.partition("?")
        if path == "/standin/requests":
            with lock:
                self.answer(200, json.dumps(reads))
            return
        member = MEMBERS.get(path.lower())
        if member is None:
            self.answer(404, "no such member", "text/plain")
            return
        fields = dict(urllib.parse.parse_qsl(query))
        try:
            client_transaction = int(fields.get("ClientTransactionID", "0"))
        except ValueError:
            client_transaction = 0
        with lock:
            reads.append(self.path)
            if values[member] == "silent":
                # The connection stays open with nothing said on it, as a hung device's does.
                changed.wait_for(lambda: values[member] != "silent", timeout=60)
                self.close_connection = True
                return
            server_transaction += 1
            body = {"Value": values[member], "ClientTransactionID": client_transaction,
                    "ServerTransactionID": server_transaction, "ErrorNumber": 0,
                    "ErrorMessage": ""}
        self.answer(200, json.dumps(body))

    def do_PUT(self):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        form = self.rfile.read(length).decode() if length > 0 else query
        wanted = dict(urllib.parse.parse_qsl(form))
        settings = {name: setting(text) for name, text in wanted.items()}
        if path != "/standin" or not settings or any(
                name not in values or value is None for name, value in settings.items()):
            self.answer(400, "set atpark or issafe to true, false or silent", "text/plain")
            return
        with lock:
            values.update(settings)
            changed.notify_all()
            self.answer(200, json.dumps(values))

    def log_message(self, *_):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
server.daemon_threads = True
print("stand-in on port %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
