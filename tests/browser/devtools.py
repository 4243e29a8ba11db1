"""A small client for the browser's DevTools protocol over --remote-debugging-pipe:
JSON messages separated by NUL bytes, written to the browser's fd 3 and read
from its fd 4. One reader thread; calls may come from one thread at a time."""
import json
import os
import queue
import threading
import time


class DevToolsError(Exception):
    pass


class DevTools:
    def __init__(self, to_browser_fd, from_browser_fd):
        self._out = to_browser_fd
        self._in = from_browser_fd
        self._next_id = 0
        self._replies = {}
        self._events = queue.Queue()
        self._cond = threading.Condition()
        self._closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        pending = b""
        try:
            while True:
                got = os.read(self._in, 65536)
                if not got:
                    break
                pending += got
                while b"\0" in pending:
                    raw, pending = pending.split(b"\0", 1)
                    message = json.loads(raw)
                    if "id" in message:
                        with self._cond:
                            self._replies[message["id"]] = message
                            self._cond.notify_all()
                    else:
                        self._events.put(message)
        except OSError:
            pass
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def call(self, method, params=None, session=None, timeout=15.0):
        """Sends one command and returns its result; raises DevToolsError on an error reply."""
        with self._cond:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._cond:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed:
                    raise DevToolsError("the browser closed its DevTools pipe during %s" % method)
                if left <= 0:
                    raise DevToolsError("no reply to %s within %.0f s" % (method, timeout))
                self._cond.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise DevToolsError("%s failed: %s" % (method, reply["error"].get("message", reply["error"])))
        return reply.get("result", {})

    def wait_event(self, method, session=None, timeout=15.0):
        """Returns the params of the next event of that name (others are dropped)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DevToolsError("no %s event within %.0f s" % (method, timeout))
            try:
                event = self._events.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("method") == method and (session is None or event.get("sessionId") == session):
                return event.get("params", {})

    def drain_events(self):
        events = []
        while True:
            try:
                events.append(self._events.get_nowait())
            except queue.Empty:
                return events
