"""`download` on the real yt-dlp and FFmpeg, against media served on 127.0.0.1."""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import media
import program

REAL_YT_DLP = True

# The lines this program prints; yt-dlp's own lines may fall among them.
OURS = re.compile(
    r"(Downloading with quality: |Looking for video with height: |Selected format: "
    r"|Adding audio format: |Warning: No audio format found|No suitable format found"
    r"|Available formats:$|  \S|Progress: |Download finished successfully$"
    r"|Download completed successfully$|Download error: |Removed partial file: "
    r"|Error cleaning up partial files: |Download failed: )")
NUMBER = r"-?\d+(\.\d+)?(e[+-]\d+)?"
PROGRESS_LINE = re.compile(
    r"Progress: \d+\.\d%% - Speed: (None|%s) - ETA: (None|%s)" % (NUMBER, NUMBER))
PROGRESS = "<Progress lines>"
FINISHED = "Download finished successfully"

DASH_ENTRIES = ["Available formats:",
                "  0: 360p mp4 avc1.42c01e",
                "  1: 720p mp4 avc1.42c01f"]
PLAN_720 = ["Looking for video with height: 720, format: mp4",
            "Selected format: 1 - 720p mp4",
            "Adding audio format: 2"]
# yt-dlp fetches the video stream, then the audio stream, each reporting its progress.
TWO_STREAMS = [PROGRESS, FINISHED, PROGRESS, FINISHED]
ONE_FILE = [PROGRESS, FINISHED]
H264_720 = {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720}
AAC = {"codec_type": "audio", "codec_name": "aac"}


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class DownloadRealTest(media.ServedMediaTest):
    def setUp(self):
        self.server.not_found = set()
        self.server.rate_limit = 0
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-download-")
        self.addCleanup(temporary.cleanup)
        # A folder that does not exist yet, with a blank in its name.
        self.folder = os.path.join(temporary.name, "new", "My Videos")

    def download(self, url, quality, output_format, folder=None):
        run = program.run(["--command", "download", "--url", url, "--quality", quality,
                           "--format", output_format, "--path", folder or self.folder])
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        return run

    def assert_our_lines(self, run, expected, last_line):
        """Our lines in `run`, a run of progress lines standing as PROGRESS, are `expected`,
        and the last line of all is `last_line`."""
        self.assertEqual(run.lines[-1], last_line, run.describe())
        ours = []
        for line in run.lines[:-1]:
            if not OURS.match(line):
                continue
            if line.startswith("Progress: "):
                self.assertRegex(line, PROGRESS_LINE)
                if ours and ours[-1] == PROGRESS:
                    continue
                line = PROGRESS
            ours.append(line)
        self.assertEqual(ours, expected, run.describe())

    def assert_streams(self, path, expected_streams, format_name):
        probed = media.probe(path)
        self.assertIn(format_name, probed["format"]["format_name"].split(","))
        streams = [{k: s.get(k) for k in want} for s, want in
                   zip(probed["streams"], expected_streams)]
        self.assertEqual(len(probed["streams"]), len(expected_streams), probed["streams"])
        self.assertEqual(streams, expected_streams)
        return probed

    def test_completed_downloads(self):
        cases = [
            # name and folder, address, quality, format, lines after the header, file,
            # streams, container
            ("height as mp4", media.DASH_MANIFEST, "1280x720", "mp4",
             PLAN_720 + DASH_ENTRIES + TWO_STREAMS, "manifest.mp4", [H264_720, AAC], "mp4"),
            ("best as mkv", media.DASH_MANIFEST, "best", "mkv",
             DASH_ENTRIES + TWO_STREAMS, "manifest.mkv",
             [{"codec_type": "video", "height": 720}, {"codec_type": "audio"}], "matroska"),
            # The folder, named after the case, holds a "%": yt-dlp must not read it as
            # part of its output template.
            ("worst on a single file into 100%(id)s", media.CLIP, "worst", "mp4",
             ["Available formats:", "  mp4: Nonep mp4 None"] + ONE_FILE, "clip.mp4",
             [{"codec_type": "video", "codec_name": "h264", "height": 180}, AAC], "mp4"),
        ]
        for name, path, quality, output_format, lines, file_name, streams, container in cases:
            with self.subTest(name):
                folder = os.path.join(self.folder, name)
                run = self.download(self.server.url(path), quality, output_format, folder)
                self.assert_our_lines(
                    run, ["Downloading with quality: %s, format: %s" % (quality, output_format)]
                    + lines + ["Download completed successfully"],
                    '{"success": true, "message": "Download completed successfully as %s"}'
                    % output_format)
                self.assertEqual(os.listdir(folder), [file_name])
                self.assert_streams(os.path.join(folder, file_name), streams, container)

    def test_mp3_from_a_mono_source(self):
        # The MP3 plan's step and FFmpeg arguments, as the extractor hands them over, turn a
        # mono 22050 Hz source into a stereo 44100 Hz MP3 of 192 kbit/s.
        info = program.run(["--command", "info", "--url", self.server.url(media.TONE)])
        self.assertEqual(json.loads(info.lines[-1])["title"], "tone", info.describe())
        run = self.download(self.server.url(media.TONE), "best", "mp3")
        self.assert_our_lines(
            run, ["Downloading with quality: best, format: mp3", "Available formats:"]
            + ONE_FILE + ["Download completed successfully"],
            '{"success": true, "message": "Download completed successfully as mp3"}')
        # yt-dlp is quiet in a download but for the progress and file lines the back end reads.
        self.assertEqual([line for line in run.lines[:-1] if not OURS.match(line)], [],
                         run.describe())
        self.assertEqual(os.listdir(self.folder), ["tone.mp3"])
        probed = self.assert_streams(
            os.path.join(self.folder, "tone.mp3"),
            [{"codec_type": "audio", "codec_name": "mp3", "channels": 2,
              "sample_rate": "44100"}], "mp3")
        self.assertEqual(probed["streams"][0]["bit_rate"], "192000")

    def test_failure_part_way_removes_only_its_own_partial_files(self):
        os.makedirs(self.folder)
        foreign = os.path.join(self.folder, "other.mp4.part")
        with open(foreign, "wb") as f:
            f.write(b"another download's bytes")
        before = os.stat(foreign)
        self.server.not_found = media.dash_paths_of(media.DASH_AUDIO_ID)

        run = self.download(self.server.url(media.DASH_MANIFEST), "1280x720", "mp4")

        record = json.loads(run.lines[-1])
        self.assertEqual(list(record), ["success", "error"])
        self.assertIs(record["success"], False)
        error = record["error"]
        self.assertTrue(error.startswith("ERROR: "), error)
        self.assertIn("HTTP Error 404: Not Found", error)
        # A failed run leaves nothing of its own: the finished video stream goes too, in the
        # order the folder lists them.
        removed = [l for l in run.lines if l.startswith("Removed partial file: ")]
        self.assertEqual(sorted(removed), ["Removed partial file: manifest.f1.mp4",
                                           "Removed partial file: manifest.f2.m4a.part",
                                           "Removed partial file: manifest.f2.m4a.ytdl"],
                         run.describe())
        self.assert_our_lines(
            run, ["Downloading with quality: 1280x720, format: mp4"] + PLAN_720 + DASH_ENTRIES
            + [PROGRESS, FINISHED, "Download error: " + error] + removed
            + ["Download failed: " + error],
            json.dumps({"success": False, "error": error}))
        self.assertEqual([n for n in os.listdir(self.folder) if n.endswith(".part")],
                         ["other.mp4.part"])
        after = os.stat(foreign)
        self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns),
                         (before.st_ino, before.st_size, before.st_mtime_ns))
        with open(foreign, "rb") as f:
            self.assertEqual(f.read(), b"another download's bytes")

    def test_fallback_that_yt_dlp_cannot_satisfy_fails_with_its_own_message(self):
        # No stream alone holds video and audio, so the fallback expression matches
        # nothing; some yt-dlp versions end this in a traceback, others in an "ERROR:" line.
        run = self.download(self.server.url(media.DASH_MANIFEST), "2160", "mp4")
        record = json.loads(run.lines[-1])
        self.assertEqual(list(record), ["success", "error"])
        self.assertIs(record["success"], False)
        error = record["error"]
        self.assertTrue(error.startswith("ERROR: "), error)
        self.assertNotIn("\n", error)
        self.assert_our_lines(
            run, ["Downloading with quality: 2160, format: mp4",
                  "Looking for video with height: 2160, format: mp4",
                  "No suitable format found, using fallback",
                  "Download error: " + error, "Download failed: " + error],
            json.dumps({"success": False, "error": error}))
        self.assertEqual(os.listdir(self.folder) if os.path.isdir(self.folder) else [], [])

    def test_address_that_reads_as_an_option_runs_nothing(self):
        with tempfile.TemporaryDirectory() as other:
            marker = os.path.join(other, "touched")
            run = program.run(["--command", "download", "--url=--exec=touch " + marker,
                               "--path", self.folder], cwd=other)
            self.assertEqual(run.status, 0, run.describe())
            record = json.loads(run.lines[-1])
            self.assertIs(record["success"], False)
            self.assertTrue(record["error"].startswith("ERROR: "), record)
            self.assert_our_lines(
                run, ["Downloading with quality: best, format: mp4",
                      "Download error: " + record["error"], "Download failed: " + record["error"]],
                json.dumps({"success": False, "error": record["error"]}))
            self.assertEqual(os.listdir(other), [])
            self.assertEqual(os.listdir(self.folder), [])

    @unittest.skipUnless(os.name == "posix", "console interruption by SIGINT")
    def test_interruption_leaves_partial_files_and_no_process(self):
        url = self.server.url(media.DASH_MANIFEST)
        self.server.rate_limit = 20000  # seconds per segment, time to interrupt
        with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
            child = subprocess.Popen(
                [program.binary(), "--command", "download", "--url", url, "--path", self.folder],
                env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            with program.ending(child):
                before = []
                for line in child.stdout:
                    before.append(line.rstrip("\n"))
                    if line.startswith("Progress: "):
                        break
                running = program.processes_naming(url)
                child.send_signal(signal.SIGINT)
                after = child.stdout.read().splitlines()
                status = child.wait(timeout=30)
        self.assertTrue(before and before[-1].startswith("Progress: "), before)
        self.assertGreaterEqual(len(running), 2, running)  # the program and yt-dlp
        self.assertIn(status, (-signal.SIGINT, 128 + signal.SIGINT))
        ours_after = [line for line in after if OURS.match(line)
                      and not line.startswith("Progress: ")]
        self.assertEqual(ours_after, [])
        self.assertFalse(any(line.startswith("{") for line in after), after)
        # In the download's working folder, where the next run resumes.
        self.assertIn("WORK/manifest.f1.mp4.part", program.listing(self.folder))
        # yt-dlp and the FFmpeg it may run end with the program.
        deadline = time.monotonic() + 5
        while program.processes_naming(url) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(program.processes_naming(url), [])


if __name__ == "__main__":
    unittest.main()
