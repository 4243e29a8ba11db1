#!/usr/bin/python3
"""A throw-away stand-in for `ombrel-link serve` while the real bridge is being
written: it answers /status, /sessions and one session file the way the bridge
does, and logs every raw request head to standard error."""
import json
import socket
import sys
import threading
import time

SITE = ("https://ombrel.app", "https://www.ombrel.app")


def log(text):
    sys.stderr.write(time.strftime("%H:%M:%S.000") + " [serve] " + text + "\n")
    sys.stderr.flush()


def main():
    port = int(sys.argv[sys.argv.index("--port") + 1])
    data = open(sys.argv[sys.argv.index("--file") + 1], "rb").read()
    name = "a_0001.xrz"
    lst = socket.socket()
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind(("127.0.0.1", port))
    lst.listen(16)
    print("mychron-sim: listening on 127.0.0.1 tcp 1 udp 1", file=open(sys.argv[sys.argv.index("--first") + 1], "w"))
    print("Ombrel Link is running on this computer only (http://127.0.0.1:%d)." % port, flush=True)

    def answer(conn, code, extra, body, origin):
        reason = {200: "OK", 204: "No Content", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed"}[code]
        head = "HTTP/1.1 %d %s\r\n" % (code, reason)
        for k, v in extra:
            head += "%s: %s\r\n" % (k, v)
        head += "Content-Length: %d\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" % len(body)
        head += "Connection: close\r\nVary: Origin, Access-Control-Request-Private-Network\r\n"
        if origin:
            head += "Access-Control-Allow-Origin: %s\r\n" % origin
            head += "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
        conn.sendall(head.encode() + b"\r\n" + body)

    def err(conn, code, e, m, origin=""):
        answer(conn, code, [("Content-Type", "application/json; charset=utf-8")],
               json.dumps({"error": e, "message": m}, separators=(",", ":")).encode(), origin)

    def serve(conn):
        try:
            buf = b""
            while b"\r\n\r\n" not in buf:
                got = conn.recv(4096)
                if not got:
                    return
                buf += got
            head = buf.split(b"\r\n\r\n")[0].decode("latin-1")
            lines = head.split("\r\n")
            method, target, _ = lines[0].split()
            hdrs = {}
            for ln in lines[1:]:
                k, _, v = ln.partition(":")
                hdrs.setdefault(k.strip().lower(), []).append(v.strip())
            path = target.split("?")[0]
            host = hdrs.get("host", [""])[-1]
            if host.lower() not in ("127.0.0.1:%d" % port, "localhost:%d" % port):
                log("WARNING: refused %s %s: Host %s is not this helper" % (method, path, host or "missing"))
                return err(conn, 403, "host", "This helper only answers requests addressed to 127.0.0.1:%d." % port)
            origins = hdrs.get("origin", [])
            for o in origins:
                if o not in SITE and not o.startswith("http://localhost:"):
                    log("WARNING: refused %s %s from %s: not ombrel.app" % (method, path, o))
                    return err(conn, 403, "origin", "This helper only answers ombrel.app.")
            origin = origins[0] if origins else ""
            if method.upper() == "OPTIONS":
                extra = [("Access-Control-Allow-Methods", "GET, OPTIONS"), ("Access-Control-Max-Age", "600")]
                if hdrs.get("access-control-request-private-network", [""])[-1].lower() == "true":
                    extra.append(("Access-Control-Allow-Private-Network", "true"))
                if "-v" in sys.argv:
                    log("preflight %s from %s" % (path, origin))
                return answer(conn, 204, extra, b"", origin)
            if path == "/status":
                body = {"api": 1, "app": "duruzav-iriv", "busy": False,
                        "device": {"address": "127.0.0.1", "found": True, "keepalive": "answering",
                                   "onDeviceNetwork": False}, "kind": "cli", "version": "1.1.0"}
                return answer(conn, 200, [("Content-Type", "application/json; charset=utf-8")],
                              json.dumps(body, separators=(",", ":")).encode(), origin)
            if not origin:
                return err(conn, 403, "origin", "Sessions are only served to ombrel.app.")
            if path == "/sessions":
                body = {"sessions": [{"bytes": len(data), "name": name}]}
                log("GET /sessions (%s) -> 200, 1 sessions" % origin)
                return answer(conn, 200, [("Content-Type", "application/json; charset=utf-8")],
                              json.dumps(body, separators=(",", ":")).encode(), origin)
            if path == "/sessions/" + name:
                log("GET /sessions/%s (%s) -> 200, x" % (name, origin))
                return answer(conn, 200, [("Content-Type", "application/octet-stream"),
                                          ("Content-Disposition", 'attachment; filename="%s"' % name),
                                          ("X-MyChron-Session", name)], data, origin)
            return err(conn, 404, "not-found", "No such endpoint.", origin)
        finally:
            conn.close()

    while True:
        c, _ = lst.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
