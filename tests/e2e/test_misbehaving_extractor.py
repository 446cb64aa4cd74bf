"""A misbehaving extractor: whatever it prints or however it ends, each run ends with a
clear record, and a download whose plan needs FFmpeg never completes without it."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import fake_yt_dlp
import media
import program

REAL_YT_DLP = True

NOT_JSON = "extractor printed a metadata record that is not JSON: "
BIG_TEXT = 200 * 1024 * 1024  # bytes of one text in the record
RECORD = {"title": "t", "formats": [{"format_id": "1", "vcodec": "h264", "height": 360,
                                     "ext": "mp4"}]}
INFO = {"title": "t", "duration": 0, "uploader": "Unknown", "view_count": 0, "thumbnail": "",
        "formats": [{"format_id": "1", "ext": "mp4", "resolution": "", "filesize": 0,
                     "quality": 360}]}
LISTING = ["Available formats:", "  1: 360p mp4 h264"]
HEADER = "Downloading with quality: best, format: mp4"
COMPLETED = ["Download completed successfully",
             '{"success": true, "message": "Download completed successfully as mp4"}']


def failed(error, shown=()):
    """The lines of a download whose extraction fails with `error`, the extractor's own
    lines `shown` before them."""
    return ([HEADER] + list(shown) + ["Download error: " + error, "Download failed: " + error,
                                      json.dumps({"success": False, "error": error})])


class MisbehavingExtractorTest(unittest.TestCase):
    SCRIPTED = True  # needs no real yt-dlp (tests/e2e/scripted.py)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-misbehaving-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        os.mkdir(os.path.join(self.root, "bin"))
        self.fake = fake_yt_dlp.FakeExtractor(os.path.join(self.root, "bin"))
        self.folder = os.path.join(self.root, "videos")

    def run_both(self, scenario, env=None):
        self.fake.set(scenario)
        shutil.rmtree(self.folder, ignore_errors=True)
        runs = {}
        for command in ("info", "download"):
            run = fake_yt_dlp.run(["--command", command, "--url", "http://host/v",
                                   "--path", self.folder], env or self.fake.env(), timeout=120)
            self.assertEqual(run.status, 0, run.describe())
            self.assertTrue(run.complete_last_line, run.describe())
            runs[command] = run
        return runs

    def test_metadata_output(self):
        big = "x" * BIG_TEXT
        cases = [
            # Lines that are no record are the extractor's own, shown by a download.
            ("null", [{"stdout": "null\n"}], "metadata record is not a keyed record",
             ["null"]),
            ("a list", [{"stdout": "[{\"title\": \"t\"}]\n"}],
             "metadata record is not a keyed record", ["[{\"title\": \"t\"}]"]),
            ("truncated", [{"stdout": "{\"title\": \"a"}],
             NOT_JSON + "unexpected end of text in a string at byte 12"),
            ("invalid UTF-8", [{"stdout_bytes": "{\"title\": \"a\xff\"}\n"}],
             NOT_JSON + "text is not UTF-8 at byte 12"),
            ("nothing", [], "extractor printed no metadata record"),
            ("only blanks", [{"stdout": " \n\n"}], "extractor printed no metadata record",
             [" ", ""]),
            ("10 MB of errors", [{"stderr": "e" * 1023 + "\n", "times": 10240},
                                 {"stderr": "ERROR: boom\n"}, {"exit": 1}], "ERROR: boom"),
            ("a signal", [{"stdout": "{\"ti"}, {"signal": signal.SIGSEGV}],
             "extractor was ended by signal %d" % signal.SIGSEGV),
            ("an option error", [
                {"stderr": "Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
                           "yt-dlp: error: no such option: --progress-template\n"},
                {"exit": 2}],
             "extractor exited with status 2: yt-dlp: error: no such option: --progress-template"),
        ]
        for name, steps, error, *shown in cases:
            with self.subTest(name):
                runs = self.run_both({"query": steps})
                self.assertEqual(runs["info"].lines, [json.dumps({"error": error})])
                self.assertEqual(runs["download"].lines, failed(error, *shown))
        with self.subTest("10 MB of messages before the record"):
            runs = self.run_both({"query": [{"stderr": "w" * 1023 + "\n", "times": 10240},
                                            {"json": RECORD}],
                                  "download": fake_yt_dlp.finished_clip("t.mp4")})
            self.assertEqual(runs["info"].lines, [json.dumps(INFO)])
            self.assertEqual(runs["download"].lines, [HEADER] + LISTING + COMPLETED)
            self.assertEqual(len(runs["info"].stderr), 10 * 1024 * 1024)
        with self.subTest("NaN and Infinity"):
            record = {"title": "n", "duration": float("nan"), "view_count": float("inf"),
                      "formats": [{"format_id": "1", "height": float("-inf")}]}
            runs = self.run_both({"query": [{"json": record}],
                                  "download": fake_yt_dlp.finished_clip("t.mp4")})
            self.assertEqual(runs["info"].lines, [
                '{"title": "n", "duration": NaN, "uploader": "Unknown", "view_count": Infinity, '
                '"thumbnail": "", "formats": [{"format_id": "1", "ext": "", "resolution": "", '
                '"filesize": 0, "quality": -Infinity}]}'])
            self.assertEqual(runs["download"].lines, [
                HEADER, "Available formats:", "  1: -Infinityp None None"] + COMPLETED)
        with self.subTest("200 MB of JSON"):
            runs = self.run_both({"query": [
                {"stdout": "{\"title\": \"big\", \"description\": \""},
                {"stdout_repeat": big[:1024 * 1024], "times": BIG_TEXT // (1024 * 1024)},
                {"stdout": "\", \"formats\": []}\n"}],
                "download": fake_yt_dlp.finished_clip("t.mp4")})
            self.assertEqual(runs["info"].lines, [json.dumps(dict(INFO, title="big",
                                                                  formats=[]))])
            self.assertEqual(runs["download"].lines,
                             [HEADER, "Available formats:"] + COMPLETED)

    def test_a_download_that_ends_well_without_its_file_fails(self):
        # yt-dlp ended by force may end with status 0. What the run wrote in its working
        # folder goes; a file it reports outside that folder is not the run's and stays.
        clip = fake_yt_dlp.finished_clip("t.mp4")[0]["copy"]
        no_file = "the download ended without a finished file"
        cases = [
            # name, download steps, error, the lines before and after the transfer's error,
            # what the download folder holds afterwards
            ("written, never reported", [{"file": "t.mp4", "copy": clip}], no_file, [],
             ["Removed partial file: t.mp4"], []),
            ("ended with status 0 in the transfer",
             [{"file": "t.mp4.part", "size": 100}, {"progress": {
                 "status": "downloading", "downloaded_bytes": 100, "total_bytes": 400,
                 "tmpfilename": "t.mp4.part"}}, {"exit": 0}], no_file,
             ["Progress: 25.0% - Speed: 0 - ETA: 0"], ["Removed partial file: t.mp4.part"], []),
            ("reported outside the working folder",
             [{"file": "../../t.mp4", "copy": clip}, {"finished": "../../t.mp4"}],
             "the downloaded file was written outside the working folder and is left where "
             "it is: ", [], [], ["t.mp4"]),
        ]
        for name, steps, error, before, after, left in cases:
            with self.subTest(name):
                runs = self.run_both({"query": [{"json": RECORD}], "download": steps})
                lines = runs["download"].lines
                if left:
                    # The path as the extractor reported it, through the working folder.
                    work = program.working_folders(self.folder)
                    self.assertEqual(work, [], runs["download"].describe())
                    reported = json.loads(lines[-1])["error"][len(error):]
                    self.assertEqual(os.path.realpath(reported),
                                     os.path.realpath(os.path.join(self.folder, "t.mp4")))
                    self.assertIn("/.mrl-", reported)
                    error += reported
                self.assertEqual(lines, [HEADER] + LISTING + before + ["Download error: " + error]
                                 + after + ["Download failed: " + error,
                                            json.dumps({"success": False, "error": error})])
                self.assertEqual(sorted(os.listdir(self.folder)), left)
                if left:
                    with open(os.path.join(self.folder, "t.mp4"), "rb") as f, \
                            open(clip, "rb") as g:
                        self.assertEqual(f.read(), g.read())

    def test_missing_or_not_executable(self):
        error = "extractor program yt-dlp not found beside the executable or on the search path"
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        not_executable = os.path.join(self.root, "not-executable")
        os.mkdir(not_executable)
        with open(os.path.join(not_executable, "yt-dlp"), "w") as f:
            f.write("#!/bin/sh\ntouch %s/ran\n" % self.root)
        for name, folder in (("missing", empty), ("not executable", not_executable)):
            with self.subTest(name):
                runs = self.run_both({}, env=dict(os.environ, PATH=folder))
                self.assertEqual(runs["info"].lines, [json.dumps({"error": error})])
                self.assertEqual(runs["download"].lines, [
                    HEADER, "Download failed: " + error,
                    json.dumps({"success": False, "error": error})])
        self.assertFalse(os.path.exists(os.path.join(self.root, "ran")))

    def test_odd_progress_reports(self):
        def report(done, **more):
            return {"progress": dict({"status": "downloading", "total_bytes": 100,
                                      "downloaded_bytes": done, "speed": 2.5, "eta": 1}, **more)}
        ignored = [{"progress": "{not json"}, {"progress": "[1, 2]"}, {"progress": "null"},
                   {"progress": "\"downloading\""}, {"progress": "7"},
                   {"progress": "{\"status\": \"downloading\", \"total_bytes\": 100"},
                   {"progress": "{\"status\": \"downl\xe9\"}"},
                   {"progress": {"status": ["downloading"], "total_bytes": 100}},
                   {"stdout_bytes": "[download] caf\xe9 \xff\n"}]
        runs = self.run_both({"query": [{"json": RECORD}],
                              "download": [report(10)] + ignored
                              + [report(100, speed=None, eta=None), {"progress": {
                                  "status": "finished"}}] + fake_yt_dlp.finished_clip("t.mp4")})
        self.assertEqual(runs["download"].lines, [HEADER] + LISTING + [
            "Progress: 10.0% - Speed: 2.5 - ETA: 1", "[download] caf\ufffd \ufffd",
            "Progress: 100.0% - Speed: None - ETA: None", "Download finished successfully",
        ] + COMPLETED)
        error = 'progress report has "total_bytes" that is not a number: 100'
        runs = self.run_both({"query": [{"json": RECORD}],
                              "download": [{"file": "t.mp4.part", "size": 10},
                                           report(10, tmpfilename="t.mp4.part"),
                                           report(20, total_bytes="100"), {"hang": True}]})
        self.assertEqual(runs["download"].lines, [HEADER] + LISTING + [
            "Progress: 10.0% - Speed: 2.5 - ETA: 1", "Download error: " + error,
            "Removed partial file: t.mp4.part", "Download failed: " + error, json.dumps({"success": False, "error": error})])
        self.assertEqual(os.listdir(self.folder), [])


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class FfmpegMissingTest(media.ServedMediaTest):
    def test_plans_needing_ffmpeg_fail_naming_it(self):
        # yt-dlp's wording of the failure differs between versions.
        cases = [
            # address, quality, format, the files the failed run removes (it leaves none)
            (media.DASH_MANIFEST, "best", "avi", []),  # a merge
            (media.DASH_MANIFEST, "1280x720", "mkv", []),
            (media.CLIP, "best", "mkv", ["clip.mp4"]),  # a conversion after the transfer
            (media.TONE, "best", "mp3", ["tone.m4a"]),
        ]
        with tempfile.TemporaryDirectory(prefix="mirelune-no-ffmpeg-") as root:
            # yt-dlp alone on the search path.
            bin_folder = os.path.join(root, "bin")
            os.mkdir(bin_folder)
            os.symlink(subprocess.run(["sh", "-c", "command -v yt-dlp"], capture_output=True,
                                      text=True, check=True).stdout.strip(),
                       os.path.join(bin_folder, "yt-dlp"))
            for path, quality, output_format, files in cases:
                with self.subTest(path=path, quality=quality, format=output_format):
                    folder = os.path.join(root, "%s %s %s" % (os.path.basename(path), quality,
                                                              output_format))
                    run = fake_yt_dlp.run(
                        ["--command", "download", "--url", self.server.url(path), "--quality",
                         quality, "--format", output_format, "--path", folder],
                        dict(os.environ, PATH=bin_folder), timeout=120)
                    self.assertEqual(run.status, 0, run.describe())
                    error = json.loads(run.lines[-1])["error"]
                    self.assertTrue(error.startswith("ERROR: "), run.describe())
                    self.assertIn("ffmpeg", error.lower(), run.describe())
                    removed = ["Removed partial file: " + name for name in files]
                    self.assertEqual(run.lines[-3 - len(removed):], [
                        "Download error: " + error] + removed + ["Download failed: " + error,
                        json.dumps({"success": False, "error": error})], run.describe())
                    self.assertEqual(program.listing(folder), [])


if __name__ == "__main__":
    unittest.main()
