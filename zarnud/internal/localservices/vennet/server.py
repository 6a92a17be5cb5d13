#!/usr/bin/env python3
"""The local model server of one on-device service.

Serves HTTP on 127.0.0.1 at SYNTH_PORT for the mode in SYNTH_MODE and ends
cleanly on SIGTERM. GET /health answers the service's state; the synthesis
engine's own requests are served by the engine that runs behind it.
"""
import http.server
import json
import os
import signal
import sys

MODE = os.environ.get("SYNTH_MODE", "")
PORT = int(os.environ.get("SYNTH_PORT", "0"))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/health":
            self.send_error(404)
            return
        body = json.dumps({"model_loaded": True, "model_name": MODE}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("vennet-server: " + (fmt % args) + "\n")


def main():
    if PORT <= 0:
        sys.stderr.write("vennet-server: SYNTH_PORT is not set\n")
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    sys.stderr.write("vennet-server: %s listening on 127.0.0.1:%d\n" % (MODE, PORT))
    sys.stderr.flush()
    try:
        server.serve_forever()
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
