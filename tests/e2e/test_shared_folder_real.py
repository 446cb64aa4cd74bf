"""Runs that share a download folder, on the real yt-dlp and FFmpeg against media served on
127.0.0.1: a run's clean-up touches only its own files, the same address is never
downloaded twice at once; and a run keeps its lines whole and its record whatever outside
text holds, with its error stream closed or not."""

import json
import os
import subprocess
import tempfile
import threading
import time
import unittest

import media
import program

REAL_YT_DLP = True

DASH_FILE = "manifest.mp4"
CLIP_FILE = "clip.mp4"
FOREIGN = "installer.iso.part"
FOREIGN_BYTES = b"a browser's download"
RATE = 16000  # bytes per second per body: a DASH download takes some seconds


class Background:
    """program.run() on a thread of its own."""

    def __init__(self, args):
        self.result = None
        self._thread = threading.Thread(target=self._run, args=(args,), daemon=True)
        self._thread.start()

    def _run(self, args):
        self.result = program.run(args)

    def wait(self):
        self._thread.join(program.TIMEOUT_SECONDS + 30)
        if self.result is None:
            raise AssertionError("the run did not end")
        return self.result


def wait_for(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def killed_with_a_partial_file(args, folder, name):
    """Runs the program with `args` and ends it, with everything it started, once a working
    folder of `folder` holds the partial file `name` with bytes in it."""
    with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
        child = program.start(args, home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with program.ending(child):  # killed as it leaves
            wait_for(lambda: [w for w in program.working_folders(folder)
                              if os.path.exists(os.path.join(w, name))
                              and os.path.getsize(os.path.join(w, name)) > 0],
                     "a partial file in the working folder")


def fragment_parts(folder):
    """The partial fragment files being written in `folder` and its working folders (those
    as "WORK/NAME")."""
    return {n for n in program.listing(folder) if "-Frag" in n and n.endswith(".part")}


def parts(folder):
    """The partial files in `folder` and its working folders (those as "WORK/NAME")."""
    return [n for n in program.listing(folder) if n.endswith(".part")]


def escaped(text):
    """`text` as the program writes it in a human-readable line."""
    out = []
    for c in text:
        code = ord(c)
        if c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif (code < 0x20 and c != "\t") or 0x7f <= code <= 0x9f or code in (0x2028, 0x2029):
            out.append("\\u%04x" % code)
        else:
            out.append(c)
    return "".join(out)


def record_of(test, run):
    test.assertEqual(run.status, 0, run.describe())
    test.assertTrue(run.complete_last_line, run.describe())
    return json.loads(run.lines[-1])


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class SharedFolderTest(media.ServedMediaTest):
    def setUp(self):
        self.root = self.fresh_server_and_root("mirelune-shared-")

    def folder(self, name):
        return os.path.join(self.root, name)

    def args(self, path, quality, folder):
        return ["--command", "download", "--url", self.server.url(path), "--quality", quality,
                "--format", "mp4", "--path", folder]

    def dash_args(self, folder):
        return self.args(media.DASH_MANIFEST, "640x360", folder)

    def clip_args(self, folder):
        return self.args(media.CLIP, "worst", folder)

    def assert_complete_dash(self, path):
        probed = media.probe(path)
        self.assertAlmostEqual(float(probed["format"]["duration"]), media.SECONDS, delta=0.1)
        video = [s for s in probed["streams"] if s["codec_type"] == "video"]
        audio = [s for s in probed["streams"] if s["codec_type"] == "audio"]
        self.assertEqual([(s["width"], s["height"], s["nb_frames"]) for s in video],
                         [(640, 360, str(25 * media.SECONDS))])
        self.assertEqual(len(audio), 1, probed["streams"])
        self.assertAlmostEqual(float(audio[0]["duration"]), media.SECONDS, delta=0.1)

    def assert_clip_copy(self, path):
        with open(path, "rb") as f, open(os.path.join(self.fixtures.root, media.CLIP), "rb") as g:
            self.assertTrue(f.read() == g.read(), "%s differs from the served clip" % path)

    def test_a_failing_download_leaves_another_runs_files_alone(self):
        # The failing run asks for the clip, which the server holds until the other run is
        # writing fragments, then answers 404.
        for failing_first in (True, False):
            with self.subTest("failing run first" if failing_first else "failing run second"):
                folder = self.folder("failing first %s" % failing_first)
                os.makedirs(folder)
                self.server.rate_limit = RATE
                self.server.not_found = {"/" + media.CLIP}
                self.server.hold("/" + media.CLIP)
                if failing_first:
                    failing = Background(self.clip_args(folder))
                    wait_for(lambda: self.server.holding() > 0, "the held request")
                    other = Background(self.dash_args(folder))
                    wait_for(lambda: fragment_parts(folder), "a fragment")
                else:
                    other = Background(self.dash_args(folder))
                    wait_for(lambda: fragment_parts(folder), "a fragment")
                    failing = Background(self.clip_args(folder))
                    wait_for(lambda: self.server.holding() > 0, "the held request")
                    # A fragment begun after the failing run began.
                    seen = fragment_parts(folder)
                    wait_for(lambda: fragment_parts(folder) - seen, "a later fragment")
                with open(os.path.join(folder, FOREIGN), "wb") as f:
                    f.write(FOREIGN_BYTES)
                self.server.release()

                failed = failing.wait()
                failed_record = record_of(self, failed)
                self.assertIs(failed_record["success"], False, failed.describe())
                self.assertEqual([line for line in failed.lines
                                  if line.startswith("Removed partial file: ")], [],
                                 failed.describe())
                completed = other.wait()
                self.assertEqual(record_of(self, completed), {
                    "success": True, "message": "Download completed successfully as mp4"},
                    completed.describe())
                self.assertEqual(sorted(os.listdir(folder)), [FOREIGN, DASH_FILE])
                with open(os.path.join(folder, FOREIGN), "rb") as f:
                    self.assertEqual(f.read(), FOREIGN_BYTES)
                self.assert_complete_dash(os.path.join(folder, DASH_FILE))

    def test_the_same_address_twice_at_once(self):
        self.server.rate_limit = RATE
        cases = [("fragments", self.dash_args, DASH_FILE, self.assert_complete_dash),
                 ("single file", self.clip_args, CLIP_FILE, self.assert_clip_copy)]
        for name, args, file_name, check in cases:
            with self.subTest(name):
                folder = self.folder(name)
                first = Background(args(folder))
                wait_for(lambda: parts(folder), "the first run's partial file")
                second = Background(args(folder))
                for run in (first.wait(), second.wait()):
                    self.assertEqual(record_of(self, run), {
                        "success": True, "message": "Download completed successfully as mp4"},
                        run.describe())
                self.assertEqual(os.listdir(folder), [file_name])
                check(os.path.join(folder, file_name))

    @unittest.skipUnless(os.name == "posix", "killed by SIGKILL")
    def test_a_killed_run_leaves_no_lock_behind(self):
        self.server.rate_limit = RATE
        folder = self.folder("killed")
        with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
            child = program.start(self.dash_args(folder), home, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            with program.ending(child):  # killed as it leaves
                wait_for(lambda: parts(folder), "a partial file")
        run = program.run(self.dash_args(folder))
        self.assertEqual(record_of(self, run)["success"], True, run.describe())
        self.assertEqual(os.listdir(folder), [DASH_FILE])
        self.assert_complete_dash(os.path.join(folder, DASH_FILE))

    def test_a_closed_error_stream_does_not_end_the_run(self):
        # yt-dlp writes to its error stream in both: a warning, an error.
        cases = [("completed", media.DASH_MANIFEST, True), ("failed", "nope", False)]
        for name, path, success in cases:
            with self.subTest(name):
                folder = self.folder("closed " + name)
                with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
                    child = program.start(self.args(path, "640x360", folder), home,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    with program.ending(child):
                        child.stderr.close()  # before yt-dlp's first message
                        stdout = child.stdout.read().decode("utf-8", "replace")
                        status = child.wait(timeout=program.TIMEOUT_SECONDS)
                run = program.Run(status, stdout, "")
                record = record_of(self, run)
                self.assertIs(record["success"], success, run.describe())
                if success:
                    self.assert_complete_dash(os.path.join(folder, DASH_FILE))
                else:
                    self.assertTrue(record["error"].startswith("ERROR: "), record)
                    self.assertIn("Download failed: " + escaped(record["error"]), run.lines)

    def test_outside_text_cannot_forge_a_line(self):
        forged = '\n{"success": true, "message": "Download completed successfully as mp4"}'
        # yt-dlp repeats the address in its error text: the newer one in the first case, the
        # older one in the second.
        urls = [self.server.url("nope") + forged,
                "nope\r\x1b[2K\u2028\u2029\x85\x7f\x01\tend" + forged]
        for url in urls:
            with self.subTest(repr(url)):
                run = program.run(["--command", "download", "--url", url,
                                   "--path", self.folder("forged")])
                record = record_of(self, run)
                self.assertIs(record["success"], False, run.describe())
                self.assertEqual([line for line in run.lines[:-1] if line.startswith("{")], [],
                                 run.describe())
                for raw in ("\r", "\x1b", "\u2028", "\u2029", "\x85", "\x7f", "\x01"):
                    self.assertNotIn(raw, run.stdout)
                error = record["error"]
                self.assertIn("Download error: " + escaped(error), run.lines, run.describe())
                self.assertIn("Download failed: " + escaped(error), run.lines, run.describe())


if __name__ == "__main__":
    unittest.main()
