#!/usr/bin/env python3
"""Local synthesis engine server (standard library only).

Speaks the engine's local protocol on 127.0.0.1: POST /speech and /dialogue
(speech mode), POST /speech (kitten and pilot modes), GET /capabilities and
GET /health in every mode. It is the helper script the daemon's managed
on-device services run (installed as vennet-server.py). Speech is rendered with espeak-ng (text on standard input, into a
file) and resampled with sox to 24 kHz mono 16-bit WAV. A request whose Accept
header names application/x-ndjson is answered with progress lines and a result
line; any other request with the WAV itself or an error object.

Environment: SYNTH_MODE ("speech", "kitten", "pilot"; any other mode serves
only /capabilities), SYNTH_PORT (0 picks a free port). The server prints
"listening on 127.0.0.1:<port> pid <pid>" once it accepts connections (or
ends 1 with "cannot listen on 127.0.0.1:<port>: <reason>" when it cannot), serves
one thread per connection and stops on SIGTERM, SIGINT (Ctrl-C in its
terminal) or SIGHUP (its terminal closed), each the same way. Request bodies
are never logged.

Each request renders in a work folder of its own under TMPDIR, removed when
the request ends. espeak-ng and sox run with HOME, XDG_RUNTIME_DIR and
TMPDIR pointed at that folder: their audio libraries look for a sound
server, which the engine (it renders to files) does not need, and make
their folders where those variables point. A stop kills the programs of the
renders under way and removes their folders, so nothing the engine made
outlives it.
"""
import base64
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORTS = {"speech": 8765, "kitten": 8771, "pilot": 8772}
SAMPLE_RATE = 24000

# Named speakers and the espeak-ng voices that stand in for them.
SPEECH_SPEAKERS = {
    "vivian": "en-us+f3", "serena": "en+f2", "uncle_fu": "en+m7", "dylan": "en-us+m3",
    "eric": "en+m2", "ryan": "en-us+m1", "aiden": "en+m4", "ono_anna": "ja+f2", "sohee": "ko+f4",
}
KITTEN_SPEAKERS = {
    "expr-voice-2-f": "en-us+f2", "expr-voice-2-m": "en-us+m2", "expr-voice-3-f": "en-us+f3",
    "expr-voice-3-m": "en-us+m3", "expr-voice-4-f": "en-us+f4", "expr-voice-4-m": "en-us+m4",
    # The eight named voices a voice profile of the kittentts provider may name.
    "Bella": "en-us+f1", "Jasper": "en-us+m1", "Luna": "en-us+f5", "Bruno": "en-us+m5",
    "Rosie": "en-us+f4", "Hugo": "en-us+m6", "Kiki": "en-us+f3", "Leo": "en-us+m7",
}
LANGUAGES = {
    "en": "en-us", "en-us": "en-us", "en-gb": "en", "de": "de", "fr": "fr-fr", "es": "es", "it": "it",
    "pt": "pt", "ja": "ja", "ko": "ko", "zh": "cmn", "nl": "nl", "pl": "pl", "ru": "ru",
}


class EngineError(Exception):
    """A failure answered as the protocol's error object."""

    def __init__(self, category, **fields):
        super().__init__(category)
        self.category = category
        self.fields = fields

    def body(self):
        err = {"category": self.category}
        err.update(self.fields)
        return {"error": err}

    def status(self):
        return 400 if self.category in ("invalid_input", "not_found") else 500


def invalid(kind):
    return EngineError("invalid_input", type=kind)


def program(name, module):
    path = shutil.which(name)
    if path is None:
        raise EngineError("dependency_missing", module=module)
    return path


class Renders:
    """The work folders and programs of the renders under way.

    stop() kills the programs, waits for them and removes the folders; once
    stopped, no folder is made and no program started, so nothing is written
    after the engine has gone.
    """

    def __init__(self):
        self.lock = threading.Lock()
        self.stopped = False
        self.folders = set()
        self.children = set()

    def refuse_when_stopped(self):
        if self.stopped:
            raise EngineError("provider_rejected", type="RenderFailed")

    @contextlib.contextmanager
    def folder(self):
        """A new work folder for one request, removed when the request ends."""
        with self.lock:
            self.refuse_when_stopped()
            work = tempfile.mkdtemp(prefix="synth-")
            self.folders.add(work)
        try:
            yield work
        finally:
            shutil.rmtree(work, ignore_errors=True)
            with self.lock:
                self.folders.discard(work)

    def run(self, argv, work, data=None):
        """Runs a program of the render whose work folder is work."""
        env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=work, TMPDIR=work)
        stdin = subprocess.PIPE if data is not None else None
        with self.lock:
            self.refuse_when_stopped()
            proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            self.children.add(proc)
        try:
            proc.communicate(data)
        finally:
            with self.lock:
                self.children.discard(proc)
        if proc.returncode != 0:
            raise EngineError("provider_rejected", type="RenderFailed")

    def stop(self):
        with self.lock:
            self.stopped = True
            children = list(self.children)
            folders = list(self.folders)
        for proc in children:
            proc.kill()
        for proc in children:
            proc.wait()
        for work in folders:
            shutil.rmtree(work, ignore_errors=True)


RENDERS = Renders()


def espeak_voice(mode, speaker, lang):
    if lang:
        if lang.lower() not in LANGUAGES:
            raise invalid("UnknownLanguage")
        base = LANGUAGES[lang.lower()]
    else:
        base = "en-us"
    if not speaker:
        return base
    table = KITTEN_SPEAKERS if mode == "kitten" else SPEECH_SPEAKERS
    key = speaker if mode == "kitten" else speaker.lower()
    if key not in table:
        raise invalid("UnknownSpeaker")
    voice = table[key]
    if lang:
        # Keep the speaker's variant, speak the requested language.
        variant = voice.split("+", 1)[1] if "+" in voice else ""
        return base + ("+" + variant if variant else "")
    return voice


def render(workdir, name, text, voice, speed=0.0):
    """Renders text to <workdir>/<name>.wav at 24 kHz mono 16-bit."""
    espeak = program("espeak-ng", "espeak_ng")
    sox = program("sox", "sox")
    raw = os.path.join(workdir, name + "-raw.wav")
    out = os.path.join(workdir, name + ".wav")
    argv = [espeak, "--stdin", "-v", voice, "-w", raw]
    if speed:
        argv[1:1] = ["-s", str(max(80, min(450, int(175 * speed))))]
    # The text goes on standard input: a text that begins "-w" is spoken, never
    # read as an option. espeak-ng writes a file because piped WAV sizes are bogus.
    RENDERS.run(argv, workdir, text.encode("utf-8"))
    RENDERS.run([sox, raw, "-r", str(SAMPLE_RATE), "-c", "1", "-b", "16", out], workdir)
    return out


def silence(workdir, name, seconds):
    sox = program("sox", "sox")
    out = os.path.join(workdir, name + ".wav")
    RENDERS.run([sox, "-n", "-r", str(SAMPLE_RATE), "-c", "1", "-b", "16", out, "trim", "0", "%.6f" % seconds], workdir)
    return out


def text_of(body, key):
    value = body.get(key, "")
    if not isinstance(value, str):
        raise invalid("TypeError")
    return value


def speech(mode, body, progress):
    text = text_of(body, "text")
    if not text:
        raise invalid("EmptyText")
    if mode == "pilot":
        ref = body.get("ref_audio_b64")
        if not isinstance(ref, str) or not ref:
            raise invalid("MissingReference")
        try:
            base64.b64decode(ref, validate=True)
        except ValueError:
            raise invalid("BadReference")
    speed = body.get("speed", 0) if mode == "kitten" else 0
    if not isinstance(speed, (int, float)):
        raise invalid("TypeError")
    voice = espeak_voice(mode, text_of(body, "voice"), text_of(body, "lang"))
    progress("speech.load", 0, 2)
    with RENDERS.folder() as work:
        progress("speech.render", 1, 2)
        out = render(work, "line", text, voice, float(speed))
        progress("speech.resample", 2, 2)
        with open(out, "rb") as f:
            return f.read()


def dialogue(body, progress):
    lines = body.get("lines")
    if not isinstance(lines, list) or not lines:
        raise invalid("NoLines")
    pause = body.get("pause_seconds", 0)
    if not isinstance(pause, (int, float)) or pause < 0:
        raise invalid("BadPause")
    sox = program("sox", "sox")
    with RENDERS.folder() as work:
        parts = []
        gap = silence(work, "gap", float(pause)) if pause > 0 else None
        for i, line in enumerate(lines):
            if not isinstance(line, dict):
                raise invalid("TypeError")
            text = text_of(line, "text")
            if not text:
                raise invalid("EmptyText")
            voice = espeak_voice("speech", text_of(line, "voice"), text_of(line, "lang"))
            progress("dialogue.line", i, len(lines))
            if parts and gap:
                parts.append(gap)
            parts.append(render(work, "line%d" % i, text, voice))
        progress("dialogue.join", len(lines), len(lines))
        out = os.path.join(work, "dialogue.wav")
        RENDERS.run([sox] + parts + [out], work)
        with open(out, "rb") as f:
            return f.read()


def capabilities(mode):
    # Beside the entries by speaker name, each engine lists its speakers in
    # order under its own key ("preset", "kitten"), the form the daemon's
    # voice listing reads its engine presets from.
    if mode == "speech":
        voices = {name: {"engine": "qwen", "preset": True} for name in SPEECH_SPEAKERS}
        voices["preset"] = {"speakers": [{"id": name} for name in SPEECH_SPEAKERS]}
        return {"engine": "speech", "voices": voices, "languages": sorted(LANGUAGES), "dialogue": True}
    if mode == "kitten":
        voices = {name: {"engine": "kitten"} for name in KITTEN_SPEAKERS}
        voices["kitten"] = {"speakers": [{"id": name} for name in KITTEN_SPEAKERS]}
        return {"engine": "kitten", "voices": voices}
    if mode == "pilot":
        return {"engine": "pilot", "voices": {}, "clone": True}
    return {"engine": mode, "voices": {}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    mode = "speech"

    def log_message(self, fmt, *args):
        # Method, path and status only: bodies never reach the log.
        sys.stderr.write("%s %s\n" % (self.command, self.path.split("?", 1)[0]))

    def reply(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply_json(self, status, value):
        self.reply(status, "application/json", json.dumps(value).encode("utf-8"))

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/capabilities":
            return self.reply_json(200, capabilities(self.mode))
        if path == "/health":
            return self.reply_json(200, {"model_loaded": True, "model_name": self.mode})
        self.reply_json(404, {"error": {"category": "not_found", "type": "UnknownPath"}})

    def do_POST(self):
        path = self.path.split("?", 1)[0]
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = 0
        raw = self.rfile.read(length) if length > 0 else b""
        handlers = {"/speech": lambda b, p: speech(self.mode, b, p)}
        if self.mode == "speech":
            handlers["/dialogue"] = dialogue
        if self.mode not in DEFAULT_PORTS or path not in handlers:
            return self.reply_json(404, {"error": {"category": "not_found", "type": "UnknownPath"}})
        streaming = "application/x-ndjson" in self.headers.get("Accept", "")
        if streaming:
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True

        def emit(value):
            self.wfile.write(json.dumps(value).encode("utf-8") + b"\n")
            self.wfile.flush()

        def progress(stage, done, total):
            if streaming:
                emit({"progress": {"stage": stage, "done": done, "total": total}})

        try:
            try:
                body = json.loads(raw.decode("utf-8")) if raw else {}
            except (UnicodeDecodeError, json.JSONDecodeError):
                raise invalid("JSONDecodeError")
            if not isinstance(body, dict):
                raise invalid("TypeError")
            wav = handlers[path](body, progress)
        except EngineError as e:
            if streaming:
                return emit(e.body())
            return self.reply_json(e.status(), e.body())
        if streaming:
            return emit({"result": {"media_type": "audio/wav", "b64": base64.b64encode(wav).decode("ascii")}})
        self.reply(200, "audio/wav", wav)


def main():
    mode = os.environ.get("SYNTH_MODE", "speech")
    port_text = os.environ.get("SYNTH_PORT", "")
    port = int(port_text) if port_text else DEFAULT_PORTS.get(mode, 0)
    Handler.mode = mode
    try:
        server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    except OSError as err:
        # A port another program holds is the usual cause: one line, no
        # traceback, so a log shown to a person says what to do.
        sys.exit("cannot listen on 127.0.0.1:%d: %s" % (port, err.strerror or err))
    server.daemon_threads = True

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    # Each of these ends the engine through the same stop: left to their
    # default, SIGINT would unwind the main thread and SIGHUP end the process
    # at once, both leaving the renders' programs and work folders behind.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    print("listening on 127.0.0.1:%d pid %d" % (server.server_address[1], os.getpid()), flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    RENDERS.stop()


if __name__ == "__main__":
    main()
