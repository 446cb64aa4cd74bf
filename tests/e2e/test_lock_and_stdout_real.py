"""The download lock and a front end that has gone, on the real yt-dlp and FFmpeg against
media served on 127.0.0.1: two runs of one address into one folder exclude each other
whatever their environment says, and a standard output that cannot be written ends the run,
its yt-dlp and FFmpeg with it, leaving the partial files for a later run."""

import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import media
import program
from test_shared_folder_real import wait_for

REAL_YT_DLP = True

DASH_FILE = "manifest.mp4"
GONE_WITHIN = 2.0  # seconds
SUCCESS = {"success": True, "message": "Download completed successfully as mp4"}


def parts(folder):
    """The partial files in `folder`, those of its working folders as "WORK/NAME"."""
    return [n for n in program.listing(folder) if n.endswith(".part")]


class Background:
    """One run with the environment `env`, on a thread of its own."""

    def __init__(self, args, env):
        self.run = None
        self.ended_at = None
        self._thread = threading.Thread(target=self._run, args=(args, env), daemon=True)
        self._thread.start()

    def _run(self, args, env):
        result = subprocess.run([program.binary()] + list(args), env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=program.TIMEOUT_SECONDS)
        self.ended_at = time.monotonic()
        self.run = program.Run(result.returncode, result.stdout.decode("utf-8", "replace"),
                               result.stderr.decode("utf-8", "replace"))

    def ended(self):
        return self.run is not None

    def wait(self):
        self._thread.join(program.TIMEOUT_SECONDS + 30)
        if self.run is None:
            raise AssertionError("the run did not end")
        return self.run


@unittest.skipUnless(os.name == "posix", "POSIX environment and descriptors")
@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class LockAndStdoutTest(media.ServedMediaTest):
    def setUp(self):
        self.server.not_found = set()
        self.server.rate_limit = 0
        self.server.clear_log()
        # The audio waits until the test lets it through: the download lasts that long.
        self.server.hold(*media.dash_paths_of(media.DASH_AUDIO_ID))
        self.addCleanup(self.server.release)
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-lock-stdout-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("TMPDIR", "XDG_RUNTIME_DIR")}
        self.env.update(HOME=self.home, USERPROFILE=self.home)

    def args(self, folder):
        return ["--command", "download", "--url", self.server.url(media.DASH_MANIFEST),
                "--quality", "640x360", "--format", "mp4", "--path", folder]

    def manifest_requests(self):
        return self.server.count("/" + media.DASH_MANIFEST)

    def left_running(self):
        """yt-dlp and FFmpeg of this test's runs that still run, after a short wait: the
        address or this test's folder is on their command lines."""
        def running():
            return (program.processes_naming(self.server.url(media.DASH_MANIFEST)) +
                    program.processes_naming(self.root))
        deadline = time.monotonic() + GONE_WITHIN
        while running() and time.monotonic() < deadline:
            time.sleep(0.05)
        return running()

    def assert_succeeded(self, run):
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        self.assertEqual(json.loads(run.lines[-1]), SUCCESS, run.describe())

    def assert_complete_dash(self, path):
        probed = media.probe(path)
        self.assertAlmostEqual(float(probed["format"]["duration"]), media.SECONDS, delta=0.1)
        self.assertEqual(sorted(s["codec_type"] for s in probed["streams"]), ["audio", "video"])

    def test_the_lock_holds_across_environments(self):
        cases = [("another TMPDIR", "TMPDIR"),
                 ("XDG_RUNTIME_DIR where the first had none", "XDG_RUNTIME_DIR")]
        for name, variable in cases:
            with self.subTest(name):
                self.server.hold(*media.dash_paths_of(media.DASH_AUDIO_ID))
                folder = os.path.join(self.root, name)
                own = os.path.join(self.root, variable + " folder")
                os.makedirs(own, mode=0o700)
                first = Background(self.args(folder), self.env)
                wait_for(lambda: self.server.holding() > 0, "the first run's held audio")
                asked = self.manifest_requests()
                second = Background(self.args(folder), dict(self.env, **{variable: own}))
                time.sleep(1.5)
                # The second waits for the lock: it has not even asked for the manifest.
                self.assertFalse(first.ended() or second.ended())
                self.assertEqual(self.manifest_requests(), asked)
                self.server.release()
                for run in (first.wait(), second.wait()):
                    self.assert_succeeded(run)
                    self.assertEqual(run.stderr.count("download lock"), 0, run.describe())
                self.assertLess(first.ended_at, second.ended_at)
                self.assertEqual(os.listdir(folder), [DASH_FILE])
                self.assert_complete_dash(os.path.join(folder, DASH_FILE))
                self.assertEqual(os.listdir(own), [])

    def test_standard_output_closed_at_the_start(self):
        folder = os.path.join(self.root, "closed")
        started = time.monotonic()
        # The shell closes descriptor 1 before the program starts: `1>&-`.
        child = subprocess.Popen(
            ["sh", "-c", 'exec "$0" "$@" 1>&-', program.binary()] + self.args(folder),
            env=self.env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with program.ending(child):
            stderr = child.communicate(timeout=GONE_WITHIN + 3)[1]
        self.assertLess(time.monotonic() - started, GONE_WITHIN)
        self.assertEqual(child.returncode, -signal.SIGPIPE, stderr)
        # Its first line failed before yt-dlp started: no transfer for nobody.
        self.assertEqual(self.server.log(), [])
        self.assertEqual(self.left_running(), [])
        self.assertEqual(os.listdir(folder), [])

    def test_standard_output_closed_mid_transfer_then_resume(self):
        folder = os.path.join(self.root, "gone")
        child = subprocess.Popen([program.binary()] + self.args(folder), env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        with program.ending(child):
            for raw in child.stdout:
                if raw.startswith(b"Progress: "):
                    break
            wait_for(lambda: self.server.holding() > 0, "the held audio")
            left = parts(folder)
            child.stdout.close()  # the front end has gone
            status = child.wait(timeout=GONE_WITHIN)
        self.assertEqual(status, -signal.SIGPIPE)
        self.assertEqual(self.left_running(), [])
        self.assertTrue(left, program.listing(folder))
        self.assertTrue(all(n.startswith("WORK/") for n in left), left)
        self.assertEqual(parts(folder), left)
        self.server.release()
        run = program.run(self.args(folder))
        self.assert_succeeded(run)
        self.assertEqual(os.listdir(folder), [DASH_FILE])
        self.assert_complete_dash(os.path.join(folder, DASH_FILE))


if __name__ == "__main__":
    unittest.main()
