"""Media fixtures made with FFmpeg, once per test process, in a temporary folder.

    fixtures = media.get()   # made on the first call, removed when the process ends
    server = media_server.MediaServer(fixtures.root, content_types=fixtures.content_types)
    server.url(media.DASH_MANIFEST)   # dash/manifest.mpd and its segments
    server.url(media.CLIP)            # clip/clip.mp4: H.264 and AAC in one file
    server.url(media.TONE)            # tone/tone.m4a: mono AAC at 22050 Hz

The DASH manifest has three representations, each in its own set of segment files named
after its representation id: "0" video-only 640x360, "1" video-only 1280x720 (both H.264)
and "2" audio-only AAC. `content_types` gives the media server the types of the segments.
"""

import atexit
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import program  # noqa: F401  puts the yt-dlp under test first on the search path

SECONDS = 3

DASH_MANIFEST = "dash/manifest.mpd"
DASH_AUDIO_ID = "2"
CLIP = "clip/clip.mp4"
TONE = "tone/tone.m4a"


def tools_missing():
    """The names of the programs these fixtures and the tests need that are not installed."""
    return [p for p in ("ffmpeg", "ffprobe", "yt-dlp") if shutil.which(p) is None]


def dash_paths_of(representation_id):
    """URL path patterns of one representation's segment files, for MediaServer.not_found."""
    return {"/dash/init-stream%s.m4s" % representation_id,
            "/dash/chunk-stream%s-*.m4s" % representation_id}


class Fixtures:
    def __init__(self, root):
        self.root = root
        self.content_types = {p: "audio/mp4" for p in dash_paths_of(DASH_AUDIO_ID)}
        self.content_types["*.m4s"] = "video/mp4"


_fixtures = None


def get():
    """The fixtures of this process, made on the first call."""
    global _fixtures
    if _fixtures is None:
        folder = tempfile.mkdtemp(prefix="mirelune-media-")
        atexit.register(shutil.rmtree, folder, True)
        fixtures = Fixtures(folder)
        _make_dash(os.path.join(folder, os.path.dirname(DASH_MANIFEST)))
        _make_clip(os.path.join(folder, os.path.dirname(CLIP)))
        _make_tone(os.path.join(folder, os.path.dirname(TONE)))
        _fixtures = fixtures
    return _fixtures


def _ffmpeg(args, cwd=None):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args,
                   cwd=cwd, check=True, stdin=subprocess.DEVNULL)


def _make_dash(root):
    os.makedirs(root)
    _ffmpeg([
        "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=%d" % SECONDS,
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % SECONDS,
        "-filter_complex", "[0:v]split=2[a][b];[a]scale=640:360[lo];[b]null[hi]",
        "-map", "[lo]", "-map", "[hi]", "-map", "1:a",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
        "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
        "-b:v:0", "150k", "-b:v:1", "300k",
        "-c:a", "aac", "-b:a", "64k",
        "-adaptation_sets", "id=0,streams=v id=1,streams=a",
        "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0",
        "-f", "dash", os.path.basename(DASH_MANIFEST),
    ], cwd=root)


def _make_clip(root):
    os.makedirs(root)
    make_clip(os.path.join(root, os.path.basename(CLIP)), SECONDS)


def make_clip(path, seconds):
    """An mp4 of `seconds` at `path` like the clip fixture: H.264 and AAC, index at the front."""
    _ffmpeg([
        "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=%d" % seconds,
        "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100:duration=%d" % seconds,
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "100k",
        "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", path,
    ])


def make_file(path, seconds, output_args, video=True, audio_seconds=None, inputs=()):
    """A media file of `seconds` at `path`: a test picture (unless not `video`) and a tone of
    `audio_seconds` (default: as long), then the `inputs` (argument lists of further inputs,
    numbered from 2, or from 1 without video), written with `output_args` (codecs, maps,
    the container's options)."""
    args = []
    if video:
        args += ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=%s" % seconds]
    args += ["-f", "lavfi", "-i",
             "sine=frequency=660:sample_rate=44100:duration=%s" % (audio_seconds or seconds)]
    for extra in inputs:
        args += extra
    _ffmpeg(args + list(output_args) + [path])


def _make_tone(root):
    os.makedirs(root)
    _ffmpeg([
        "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050:duration=%d" % SECONDS,
        "-ac", "1", "-c:a", "aac", "-b:a", "32k", os.path.basename(TONE),
    ], cwd=root)


def probe(path):
    """ffprobe's record of a media file: "format" and "streams"."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
         path], check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return json.loads(result.stdout)


class ServedMediaTest(unittest.TestCase):
    """A test case whose class serves the fixtures on 127.0.0.1 (self.fixtures, self.server)."""

    @classmethod
    def setUpClass(cls):
        import media_server  # the server module needs nothing of this one
        cls.fixtures = get()
        cls.server = media_server.MediaServer(
            cls.fixtures.root, content_types=cls.fixtures.content_types).start()
        cls.addClassCleanup(cls.server.stop)

    def fresh_server_and_root(self, prefix):
        """Puts the server back to serving everything at once (no 404, no rate limit, no
        hold, an empty log), and again when the test ends; returns a new temporary folder,
        removed when the test ends."""
        self.server.not_found = set()
        self.server.rate_limit = 0
        self.server.hold()
        self.addCleanup(self.server.release)
        self.addCleanup(setattr, self.server, "rate_limit", 0)
        self.server.clear_log()
        temporary = tempfile.TemporaryDirectory(prefix=prefix)
        self.addCleanup(temporary.cleanup)
        return temporary.name


def small_disk(test, kilobytes, parent):
    """A new folder under `parent` on a file system of its own that holds `kilobytes` KiB,
    unmounted when `test` ends; skips `test` where no such file system can be mounted."""
    if os.geteuid() != 0:
        test.skipTest("mounting a small file system needs root")
    folder = tempfile.mkdtemp(prefix="disk-", dir=parent)
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=%dk" % kilobytes, "tmpfs", folder],
        stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if mounted.returncode != 0:
        test.skipTest("cannot mount a small file system: %s" % mounted.stderr.strip())
    test.addCleanup(subprocess.run, ["umount", "-l", folder], stdin=subprocess.DEVNULL,
                    capture_output=True)
    return folder
