"""A small HTTP server for media fixtures, listening on 127.0.0.1 only.

Serves the files of one folder with their media types, single byte ranges (206) and HEAD.
Paths matching a set of patterns are answered 404. Every request is logged, so that a test
can count how often a path was asked for. A delay before answering a manifest and a rate
limit for media bodies let benchmarks imitate a slow site. Aliases serve a file under
another path, such as a name too long for the file system.

In a test:
    with MediaServer(root) as server:
        url = server.url("manifest.mpd")
        server.not_found = {"/chunk-stream2-*", "/init-stream2.*"}
        ...
        server.count("/manifest.mpd")
        server.hold("/clip.mp4")   # such requests wait ...
        server.release()           # ... until now

From a shell:
    python3 media_server.py --root DIR [--port N] [--port-file F] [--not-found PATTERN]...
        [--content-type PATTERN=TYPE]... [--manifest-delay SECONDS]
        [--rate-limit BYTES_PER_SECOND]
"""

import argparse
import fnmatch
import http.server
import os
import re
import signal
import socketserver
import sys
import threading
import time
import urllib.parse

CONTENT_TYPES = {
    ".mpd": "application/dash+xml",
    ".m3u8": "application/vnd.apple.mpegurl",
    ".mp4": "video/mp4",
    ".m4v": "video/mp4",
    ".m4a": "audio/mp4",
    ".m4s": "video/iso.segment",
    ".mkv": "video/x-matroska",
    ".webm": "video/webm",
    ".mp3": "audio/mpeg",
    ".oga": "audio/ogg",
    ".ts": "video/mp2t",
    ".wav": "audio/wav",
    ".html": "text/html; charset=utf-8",
    ".json": "application/json",
}

MANIFEST_SUFFIXES = (".mpd", ".m3u8")

_RANGE = re.compile(r"^bytes=(\d*)-(\d*)$")


class MediaServer:
    """Serves `root` on 127.0.0.1 from a background thread of this process.

    `not_found`: patterns (fnmatch, matched against the URL path without its query, such as
    "/manifest.mpd" or "/chunk-stream2-*") answered 404. `content_types`: patterns mapped to
    a media type that overrides the one taken from the file's extension. `manifest_delay`:
    seconds to wait before answering a manifest. `rate_limit`: bytes per second for every
    other body, 0 for no limit. `aliases`: URL paths (unquoted, such as "/jp/タイトル.mp4")
    mapped to the root-relative file served there. All of them may be changed while the
    server runs.
    """

    def __init__(self, root, port=0, not_found=(), content_types=None,
                 manifest_delay=0.0, rate_limit=0, aliases=None):
        self.root = os.path.realpath(root)
        self.not_found = set(not_found)
        self.content_types = dict(content_types or {})
        self.manifest_delay = manifest_delay
        self.rate_limit = rate_limit
        self.aliases = dict(aliases or {})
        self._log = []
        self._lock = threading.Lock()
        self._held = set()
        self._released = threading.Event()
        self._holding = 0
        self._httpd = _ThreadingServer(("127.0.0.1", port), _Handler)
        self._httpd.media = self
        self._thread = None

    @property
    def port(self):
        return self._httpd.server_address[1]

    def url(self, path=""):
        """The address of `path` (relative to the root) on this server."""
        return "http://127.0.0.1:%d/%s" % (self.port, urllib.parse.quote(path.lstrip("/")))

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        name="media-server", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        if self._thread is not None:
            self._thread.join()
            self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def serve_forever(self):
        """Serves on the calling thread until shutdown() is called from another one."""
        self._httpd.serve_forever()

    def log(self):
        """A copy of the request log: (method, path, range header or None, status) tuples."""
        with self._lock:
            return list(self._log)

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def count(self, path, method=None):
        """How many requests named exactly `path` (such as "/manifest.mpd")."""
        return sum(1 for m, p, _, _ in self.log()
                   if p == path and (method is None or m == method))

    def hold(self, *patterns):
        """Makes requests for paths matching `patterns` wait, until release(), before they
        are answered as usual (so that a test decides when a request fails or succeeds)."""
        with self._lock:
            self._held = set(patterns)
            self._released.clear()

    def release(self):
        """Lets every held request, and every later one, be answered."""
        self._released.set()

    def holding(self):
        """How many requests are waiting on a held path now."""
        with self._lock:
            return self._holding

    def _wait_if_held(self, path):
        with self._lock:
            if self._released.is_set() or not any(
                    fnmatch.fnmatchcase(path, p) for p in self._held):
                return
            self._holding += 1
        self._released.wait()
        with self._lock:
            self._holding -= 1

    def _record(self, method, path, byte_range, status):
        with self._lock:
            self._log.append((method, path, byte_range, status))

    def _is_not_found(self, path):
        return any(fnmatch.fnmatchcase(path, p) for p in list(self.not_found))

    def _content_type(self, path):
        for pattern, media_type in list(self.content_types.items()):
            if fnmatch.fnmatchcase(path, pattern):
                return media_type
        return CONTENT_TYPES.get(os.path.splitext(path)[1].lower(),
                                 "application/octet-stream")

    def _file_for(self, path):
        """The regular file under the root that `path` names, or None."""
        relative = self.aliases.get(path, path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root, relative))
        if full != self.root and not full.startswith(self.root + os.sep):
            return None
        return full if os.path.isfile(full) else None


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MediaServer/1"
    timeout = 30

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self._answer(with_body=False)

    def do_GET(self):
        self._answer(with_body=True)

    def _answer(self, with_body):
        media = self.server.media
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        byte_range = self.headers.get("Range")
        media._wait_if_held(path)

        file_path = None if media._is_not_found(path) else media._file_for(path)
        if file_path is None:
            media._record(self.command, path, byte_range, 404)
            self._send_empty(404, with_body, b"Not Found\n")
            return

        is_manifest = path.lower().endswith(MANIFEST_SUFFIXES)
        if is_manifest and media.manifest_delay > 0:
            time.sleep(media.manifest_delay)

        size = os.path.getsize(file_path)
        start, end, status = 0, size - 1, 200
        if byte_range is not None:
            parsed = _parse_range(byte_range, size)
            if parsed is None:
                media._record(self.command, path, byte_range, 416)
                self._send_empty(416, with_body, b"", {"Content-Range": "bytes */%d" % size})
                return
            if parsed != "ignore":
                start, end = parsed
                status = 206
        length = max(0, end - start + 1)

        media._record(self.command, path, byte_range, status)
        self.send_response(status)
        self.send_header("Content-Type", media._content_type(path))
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body or length == 0:
            return
        rate = 0 if is_manifest else media.rate_limit
        try:
            with open(file_path, "rb") as f:
                f.seek(start)
                _send_body(self.wfile, f, length, rate)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _send_empty(self, status, with_body, body, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if with_body and body:
            self.wfile.write(body)


def _parse_range(header, size):
    """(start, end) of a single byte range; "ignore" for a form served whole (several
    ranges, another unit); None when unsatisfiable."""
    match = _RANGE.match(header.strip())
    if not match:
        return "ignore"
    first, last = match.groups()
    if first == "" and last == "":
        return "ignore"
    if first == "":
        suffix = int(last)
        if suffix == 0 or size == 0:
            return None
        return max(0, size - suffix), size - 1
    start = int(first)
    end = size - 1 if last == "" else min(int(last), size - 1)
    if start >= size or end < start:
        return None
    return start, end


def _send_body(out, f, length, rate):
    """Copies `length` bytes from `f` to `out`, at most `rate` bytes/s when rate > 0."""
    chunk = 64 * 1024 if rate <= 0 else max(1, min(64 * 1024, rate // 20))
    began = time.monotonic()
    sent = 0
    while sent < length:
        data = f.read(min(chunk, length - sent))
        if not data:
            break
        out.write(data)
        sent += len(data)
        if rate > 0:
            ahead = sent / rate - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serves a media folder on 127.0.0.1.")
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    parser.add_argument("--port-file", help="file to write the port to once listening")
    parser.add_argument("--not-found", action="append", default=[], metavar="PATTERN",
                        help="answer 404 for paths matching PATTERN (repeatable)")
    parser.add_argument("--content-type", action="append", default=[],
                        metavar="PATTERN=TYPE",
                        help="serve paths matching PATTERN as TYPE (repeatable, first match wins)")
    parser.add_argument("--manifest-delay", type=float, default=0.0, metavar="SECONDS",
                        help="wait before answering a manifest")
    parser.add_argument("--rate-limit", type=int, default=0, metavar="BYTES_PER_SECOND",
                        help="limit media bodies to this rate; 0 for none")
    args = parser.parse_args(argv)
    content_types = {}
    for item in args.content_type:
        pattern, separator, media_type = item.partition("=")
        if not separator or not pattern or not media_type:
            parser.error("--content-type needs PATTERN=TYPE, not %r" % item)
        content_types[pattern] = media_type

    server = MediaServer(args.root, port=args.port, not_found=args.not_found,
                         content_types=content_types, manifest_delay=args.manifest_delay, rate_limit=args.rate_limit)
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % server.port)
        os.replace(temporary, args.port_file)
    print("Serving %s on %s" % (server.root, server.url()), flush=True)

    def stop(signum, frame):
        threading.Thread(target=server._httpd.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever()
    server._httpd.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
