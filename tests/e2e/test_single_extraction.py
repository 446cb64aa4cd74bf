"""Each run extracts its address once: the server sees one request for the manifest, and
the lines of the run are those of a run that asked for it at every query. A height
download whose choice yt-dlp's own selection matches is one yt-dlp run, also when it is the
planner's fall-back; one that falls back otherwise leaves only the lines and files of a
download from the kept record."""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

import media
import media_server
import program
import test_download_real as real

REAL_YT_DLP = True

MANIFEST = "/" + media.DASH_MANIFEST


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
def removals(run, names):
    """The removal lines of `names`, in the order `run` printed them (the folder's order);
    those of other names are left out, so that the comparison with them fails."""
    printed = [l for l in run.lines if l.startswith("Removed partial file: ")]
    wanted = ["Removed partial file: " + n for n in names]
    return [l for l in printed if l in wanted] + sorted(set(wanted) - set(printed))


class SingleExtractionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fixtures = media.get()
        cls.server = media_server.MediaServer(
            fixtures.root, content_types=fixtures.content_types).start()
        cls.addClassCleanup(cls.server.stop)
        cls.url = cls.server.url(media.DASH_MANIFEST)
        # The segments of the streams a 1280x720 download fetches.
        cls.chunks = len([n for n in os.listdir(os.path.join(fixtures.root, "dash"))
                          if n.startswith(("chunk-stream1-", "chunk-stream2-"))])

    def setUp(self):
        self.server.not_found = set()
        self.server.clear_log()
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-single-")
        self.addCleanup(temporary.cleanup)
        self.folder = temporary.name
        self.lines = real.DownloadRealTest("run")

    def assert_one_extraction(self, run):
        self.assertEqual(self.server.count(MANIFEST), 1, (self.server.log(), run.describe()))

    def run_counted(self, args):
        """The run of `args` and how many times it started yt-dlp."""
        log = tempfile.mktemp(prefix="mirelune-starts-", dir=self.folder)
        with program.counting_yt_dlp(log):
            run = program.run(args)
        starts = program.starts_in(log)
        os.remove(log) if os.path.exists(log) else None
        return run, starts

    def test_downloads(self):
        completed = '{"success": true, "message": "Download completed successfully as mp4"}'
        cases = [
            # name, quality, paths answered 404, our lines after the header given the
            # failure text, last line given the failure text
            ("height", "1280x720", set(),
             lambda error: real.PLAN_720 + real.DASH_ENTRIES + real.TWO_STREAMS
             + ["Download completed successfully"],
             lambda error: completed),
            ("best", "best", set(),
             lambda error: real.DASH_ENTRIES + real.TWO_STREAMS
             + ["Download completed successfully"],
             lambda error: completed),
            # A failed transfer is reported, not retried by extracting the address again.
            ("height, audio missing", "1280x720", media.dash_paths_of(media.DASH_AUDIO_ID),
             lambda error: real.PLAN_720 + real.DASH_ENTRIES
             + [real.PROGRESS, real.FINISHED, "Download error: " + error]
             + removals(run, ["manifest.f1.mp4", "manifest.f2.m4a.part", "manifest.f2.m4a.ytdl"])
             + ["Download failed: " + error],
             lambda error: json.dumps({"success": False, "error": error})),
        ]
        for name, quality, not_found, lines, last_line in cases:
            with self.subTest(name):
                self.server.clear_log()
                self.server.not_found = not_found
                folder = os.path.join(self.folder, name)
                run, starts = self.run_counted(
                    ["--command", "download", "--url", self.url, "--quality", quality,
                     "--format", "mp4", "--path", folder])
                self.assertEqual(starts, 1, run.describe())
                self.assertEqual(run.status, 0, run.describe())
                error = json.loads(run.lines[-1]).get("error", "")
                if not_found:
                    self.assertTrue(error.startswith("ERROR: "), error)
                    self.assertIn("HTTP Error 404: Not Found", error)
                self.lines.assert_our_lines(
                    run, ["Downloading with quality: %s, format: mp4" % quality]
                    + lines(error), last_line(error))
                self.assert_one_extraction(run)

    def test_falls_back(self):
        cases = [
            # name, quality, our lines after the header given the failure text, yt-dlp
            # starts
            ("planner's fallback", "1280x2160",
             lambda error: ["Looking for video with height: 2160, format: mp4",
                            "No suitable format found, using fallback",
                            "Download error: " + error, "Download failed: " + error], 2),
            # The run started with the query is ended when no download follows.
            ("planner fails", "720p",
             lambda error: ["Looking for video with height: 720p, format: mp4",
                            "Download failed: " + error], 1),
        ]
        for name, quality, lines, starts_expected in cases:
            with self.subTest(name):
                self.server.clear_log()
                folder = os.path.join(self.folder, name)
                os.makedirs(folder)
                # Named after the video's file, but there before the download.
                before = {"manifest.notes.txt": "mine", "manifest.f1.mp4.old.part": "old"}
                for file_name, text in before.items():
                    with open(os.path.join(folder, file_name), "w") as f:
                        f.write(text)
                run, starts = self.run_counted(
                    ["--command", "download", "--url", self.url, "--quality", quality,
                     "--format", "mp4", "--path", folder])
                self.assertEqual(run.status, 0, run.describe())
                error = json.loads(run.lines[-1])["error"]
                self.lines.assert_our_lines(
                    run, ["Downloading with quality: %s, format: mp4" % quality]
                    + lines(error), json.dumps({"success": False, "error": error}))
                self.assertEqual(sorted(os.listdir(folder)), sorted(before))
                for file_name, text in before.items():
                    with open(os.path.join(folder, file_name)) as f:
                        self.assertEqual(f.read(), text)
                self.assertEqual(starts, starts_expected, run.describe())
                self.assert_one_extraction(run)

    def test_a_fall_back_that_the_expression_selected_is_one_run(self):
        """A direct clip's one format has no height: the plan falls back, and the run started
        with the expected expression, whose fall-back selected that format, is the download."""
        folder = os.path.join(self.folder, "clip")
        run, starts = self.run_counted(
            ["--command", "download", "--url", self.server.url(media.CLIP), "--quality", "720",
             "--format", "mp4", "--path", folder])
        self.assertEqual(starts, 1, run.describe())
        self.assertEqual(run.status, 0, run.describe())
        ours = [l for l in run.lines[:-1] if real.OURS.match(l)
                and not l.startswith(("Progress: ", "  "))]
        self.assertEqual(ours, ["Downloading with quality: 720, format: mp4",
                                "Looking for video with height: 720, format: mp4",
                                "No suitable format found, using fallback", "Available formats:",
                                "Download finished successfully",
                                "Download completed successfully"], run.describe())
        self.assertEqual(run.lines[-1], json.dumps(
            {"success": True, "message": "Download completed successfully as mp4"}))
        self.assertEqual(os.listdir(folder), ["clip.mp4"], run.describe())
        with open(os.path.join(media.get().root, media.CLIP), "rb") as f, \
                open(os.path.join(folder, "clip.mp4"), "rb") as saved:
            self.assertEqual(saved.read(), f.read())

    def test_interruptions(self):
        """Ctrl-C while the query waits for the manifest, and during the transfer: nothing
        keeps running, and the partial files stay for the next run to resume."""
        args = lambda folder: ["--command", "download", "--url", self.url, "--quality",
                               "1280x720", "--format", "mp4", "--path", folder]
        for phase in ("query", "transfer"):
            with self.subTest(phase):
                folder = os.path.join(self.folder, phase)
                os.makedirs(folder)
                self.server.manifest_delay = 2.0 if phase == "query" else 0.0
                self.server.rate_limit = 200000 if phase == "transfer" else 0
                self.addCleanup(setattr, self.server, "manifest_delay", 0.0)
                self.addCleanup(setattr, self.server, "rate_limit", 0)
                with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
                    process = program.start(args(folder), home, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
                    with program.ending(process):
                        self.wait_for(lambda: program.processes_naming(folder)
                                      if phase == "query" else self.partial_in(folder))
                        os.killpg(process.pid, signal.SIGINT)
                        rest = process.stdout.read().decode("utf-8", "replace")
                        status = process.wait(timeout=30)
                self.assertEqual(status, -signal.SIGINT)
                self.assertFalse(any(line.startswith(("Download completed", "Download error",
                                                      "Download failed", "Removed", "{"))
                                     for line in rest.splitlines()), rest)
                self.wait_for(lambda: not program.processes_naming(folder), "still running")
                if phase == "transfer":
                    self.assertTrue(self.partial_in(folder), program.listing(folder))
                self.server.manifest_delay = 0.0
                self.server.rate_limit = 0
                self.server.clear_log()
                run = program.run(args(folder))
                self.assertEqual(run.lines[-1], json.dumps(
                    {"success": True, "message": "Download completed successfully as mp4"}),
                    run.describe())
                self.assertEqual(os.listdir(folder), ["manifest.mp4"], program.listing(folder))
                if phase == "transfer":
                    # Resumed: what the first run fetched is not fetched again.
                    fetched = [p for m, p, _, _ in self.server.log()
                               if m == "GET" and p.startswith("/dash/chunk-")]
                    resumed = [r for m, p, r, _ in self.server.log()
                               if m == "GET" and r and not r.startswith("bytes=0-")]
                    self.assertTrue(resumed or len(fetched) < self.chunks, fetched)

    @staticmethod
    def partial_in(folder):
        """The partial files with bytes in them in the working folders of `folder`."""
        return [os.path.join(work, n) for work in program.working_folders(folder)
                for n in os.listdir(work)
                if n.endswith(".part") and os.path.getsize(os.path.join(work, n)) > 0]

    def wait_for(self, condition, message="not reached", timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail(message)
            time.sleep(0.05)

    def test_info(self):
        run, starts = self.run_counted(
            ["--command", "info", "--url", self.url, "--path", self.folder])
        self.assertEqual(starts, 1, run.describe())
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(len(run.lines), 1, run.describe())
        record = json.loads(run.lines[0])
        self.assertEqual([f["format_id"] for f in record["formats"]], ["0", "1"])
        self.assert_one_extraction(run)


if __name__ == "__main__":
    unittest.main()
