"""The Windows program under Wine, run as the front end runs it, with the tests' scripted
extractor (fake_yt_dlp.exe) beside it as yt-dlp.exe. Run by scripts/test-windows."""

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

WINE = os.environ.get("MIRELUNE_WINE", "wine")
BACKEND = os.environ.get("MIRELUNE_BINARY", "")
FAKE = os.environ.get("MIRELUNE_FAKE_YT_DLP", "")
# The real ffprobe.exe (scripts/test-windows fetches it); "" without one.
FFPROBE = os.environ.get("MIRELUNE_FFPROBE", "")
# The programs of the Windows folder (set-up fetches them): ffmpeg.exe, ffprobe.exe; "" for none.
WINDOWS_PROGRAMS = os.environ.get("MIRELUNE_WINDOWS_PROGRAMS", "")
PROGRAM = "mirelune-backend.exe"
SYNOPSIS = ("usage: %s [-h] --command COMMAND [--url URL] [--quality QUALITY] "
            "[--format FORMAT] [--path PATH]" % PROGRAM)
HELP = [
    SYNOPSIS,
    "",
    "Mirelune Backend",
    "",
    "options:",
    "  -h, --help         show this help message and exit",
    "  --command COMMAND  Command to execute",
    "  --url URL          YouTube URL",
    "  --quality QUALITY  Video quality",
    "  --format FORMAT    Output format",
    "  --path PATH        Download path",
]
URL = "https://www.example.invalid/watch?v=a b&list=ü"
TITLE = "Clip Grüße 東京"
METADATA = {
    "title": TITLE,
    "duration": 12.5,
    "uploader": "Ünïcode",
    "view_count": 42,
    "thumbnail": "http://127.0.0.1/t.jpg",
    "formats": [
        {"format_id": "a1", "ext": "m4a", "resolution": "audio only", "vcodec": "none",
         "acodec": "mp4a.40.2", "filesize": 1000},
        {"format_id": "v360", "ext": "mp4", "resolution": "640x360", "width": 640, "height": 360,
         "vcodec": "avc1.4d401e", "acodec": "none", "filesize": 2000},
        {"format_id": "v720", "ext": "mp4", "width": 1280, "height": 720,
         "vcodec": "avc1.64001f", "acodec": "none", "filesize": None, "filesize_approx": 4000},
    ],
}
PLANNED_LINES = [
    "Downloading with quality: 1280x720, format: mp4",
    "Looking for video with height: 720, format: mp4",
    "Selected format: v720 - 720p mp4",
    "Adding audio format: a1",
    "Available formats:",
    "  v360: 360p mp4 avc1.4d401e",
    "  v720: 720p mp4 avc1.64001f",
]


def windows_path(path):
    """`path` as the program under Wine names it: through drive Z:, the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def crlf_lines(test, data):
    """The lines of `data`, each of which must end in CR LF, and never CR CR LF."""
    test.assertTrue(data == b"" or data.endswith(b"\r\n"), data)
    test.assertNotIn(b"\r\r", data)
    test.assertEqual(data.count(b"\n"), data.count(b"\r\n"), data)
    return data.decode("utf-8").split("\r\n")[:-1]


class ProgramFolder(unittest.TestCase):
    """A private folder holding the program and the scripted extractor beside it."""

    def setUp(self):
        self.assertTrue(BACKEND and FAKE, "MIRELUNE_BINARY and MIRELUNE_FAKE_YT_DLP must be set")
        folder = tempfile.TemporaryDirectory(prefix="mirelune-wine-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.program = os.path.join(self.folder, PROGRAM)
        shutil.copy(BACKEND, self.program)
        shutil.copy(FAKE, os.path.join(self.folder, "yt-dlp.exe"))

    def script(self, query, download):
        with open(os.path.join(self.folder, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"query": query, "download": download}, f)

    def calls(self):
        """The extractor's runs, each its arguments as its C runtime received them."""
        path = os.path.join(self.folder, "calls.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def run_program(self, *args):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        return subprocess.run([WINE, self.program] + list(args), cwd=self.folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)



class WindowsProgramTest(ProgramFolder):
    def test_front_end_error_records_end_in_crlf_with_status_1(self):
        cases = [
            (["--command", "info"], '{"error": "URL is required for info command"}'),
            (["--command", "download", "--format", "mp3"],
             '{"error": "URL is required for download command"}'),
            (["--com", "\u00e9t\u00e9"], '{"error": "Unknown command: \\u00e9t\\u00e9"}'),
        ]
        for args, record in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(1, result.returncode)
                self.assertEqual(record.encode("ascii") + b"\r\n", result.stdout)
                self.assertEqual(b"", result.stderr)

    def test_help_and_usage_error(self):
        result = self.run_program("--help")
        self.assertEqual(0, result.returncode)
        self.assertEqual(HELP, crlf_lines(self, result.stdout))
        result = self.run_program("--command", "info", "stray")
        self.assertEqual(2, result.returncode)
        self.assertEqual(b"", result.stdout)
        self.assertEqual([SYNOPSIS, PROGRAM + ": error: unrecognized arguments: stray"],
                         crlf_lines(self, result.stderr))
        self.assertEqual([], self.calls())

    def test_info_hands_the_address_over_exactly(self):
        self.script([{"json": METADATA}], [])
        result = self.run_program("--command", "info", "--url", URL)
        self.assertEqual(0, result.returncode, result.stderr)
        expected = {
            "title": TITLE, "duration": 12.5, "uploader": "Ünïcode", "view_count": 42,
            "thumbnail": "http://127.0.0.1/t.jpg",
            "formats": [
                {"format_id": "v360", "ext": "mp4", "resolution": "640x360", "filesize": 2000,
                 "quality": 360},
                {"format_id": "v720", "ext": "mp4", "resolution": "1280x720", "filesize": 4000,
                 "quality": 720},
            ],
        }
        self.assertEqual([json.dumps(expected)], crlf_lines(self, result.stdout))
        (call,) = self.calls()
        self.assertEqual(["--ignore-config", "--encoding", "utf-8"], call[1:4])
        self.assertEqual(["-J", "--", URL], call[-3:])

    def test_info_failure_is_the_error_record(self):
        self.script([{"stderr": "WARNING: slow\r\nERROR: [generic] Unable to download webpage: "
                             "HTTP Error 404: Not Found\r\n"}, {"exit": 1}], [])
        result = self.run_program("--command", "info", "--url", URL)
        self.assertEqual(0, result.returncode)
        self.assertEqual([json.dumps({"error": "ERROR: [generic] Unable to download webpage: "
                                               "HTTP Error 404: Not Found"})],
                         crlf_lines(self, result.stdout))

    def download_steps(self, target):
        destination = "[download] Destination: %s\\%s.f720.mp4" % (windows_path(target), TITLE)
        return destination, [
            {"line": destination},
            {"file": TITLE + ".f720.mp4.part", "content": "partial"},
            {"progress": {"status": "downloading", "downloaded_bytes": 1024,
                          "total_bytes": 4096, "speed": 512.5, "eta": 6,
                          "tmpfilename": "%s\\%s.f720.mp4.part" % (windows_path(target), TITLE)}},
            {"progress": {"status": "downloading", "downloaded_bytes": 4096,
                          "total_bytes_estimate": 4096, "speed": 1024.0, "eta": 0}},
        ]

    def test_completed_download_into_a_new_non_ascii_folder(self):
        target = os.path.join(self.folder, "Vidéos 東京", "été")
        destination, steps = self.download_steps(target)
        steps += [
            {"progress": {"status": "finished", "downloaded_bytes": 4096, "total_bytes": 4096}},
            {"file": TITLE + ".mp4", "content": "media"},
            {"stdout": "[Merger] Merging formats\n"},
            {"finished": TITLE + ".mp4"},
        ]
        self.script([{"json": METADATA}], steps)
        result = self.run_program("--command", "download", "--url", URL, "--quality",
                                  "1280x720", "--format", "mp4", "--path", windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(PLANNED_LINES + [
            destination,
            "Progress: 25.0% - Speed: 512.5 - ETA: 6",
            "Progress: 100.0% - Speed: 1024.0 - ETA: 0",
            "Download finished successfully",
            "[Merger] Merging formats",
            "Download completed successfully",
            # What the scripted run left of the download (yt-dlp would have renamed it).
            "Removed partial file: " + TITLE + ".f720.mp4.part",
            '{"success": true, "message": "Download completed successfully as mp4"}',
        ], crlf_lines(self, result.stdout))
        # Made in the download's working folder, the file was moved out of it, and the
        # folder, empty then, removed.
        self.assertEqual([TITLE + ".mp4"], os.listdir(target))
        with open(os.path.join(target, TITLE + ".mp4"), encoding="utf-8") as f:
            self.assertEqual("media", f.read())

        # One extraction: the planner's query is the download it expects; the record names
        # no selection, so that run is ended, the listing is served from its record, and the
        # download runs from that record on standard input.
        planner, download = self.calls()
        self.assertEqual(["-j", "--no-simulate", "--", URL], planner[-4:])
        self.assertEqual(["--load-info-json", "-"], download[-2:])
        # The title, its characters replaced first, is cut to 78 characters, 156 UTF-16
        # units at most, to fit a file name beside the endings of a stream's fragments.
        working = download[download.index("-o") + 1].rsplit("\\", 2)
        self.assertEqual(windows_path(target), working[0])
        self.assertRegex(working[1], r"^\.mirelune-[0-9a-f]{16}$")
        self.assertEqual("%(mirelune_fit,mirelune_file_title,title).78s.%(ext)s", working[2])
        self.assertEqual("v720+a1", download[download.index("-f") + 1])
        # The mark that tells progress reports from other lines is new in every run.
        self.run_program("--command", "download", "--url", URL, "--quality", "1280x720",
                         "--path", windows_path(target))
        again = self.calls()[-1]
        templates = [run[run.index("--progress-template") + 1] for run in (download, again)]
        self.assertNotEqual(templates[0], templates[1])

    def test_failed_download_removes_its_partial_files_only(self):
        target = os.path.join(self.folder, "dl")
        os.mkdir(target)
        with open(os.path.join(target, "other.mp4.part"), "w") as f:
            f.write("not ours")
        destination, steps = self.download_steps(target)
        error = "ERROR: unable to download video data: HTTP Error 404: Not Found"
        steps += [{"stderr": "WARNING: retrying\r\n" + error + "\r\n"}, {"exit": 1}]
        self.script([{"json": METADATA}], steps)
        result = self.run_program("--command", "download", "--url", URL, "--quality",
                                  "1280x720", "--path", windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(PLANNED_LINES + [
            destination,
            "Progress: 25.0% - Speed: 512.5 - ETA: 6",
            "Progress: 100.0% - Speed: 1024.0 - ETA: 0",
            "Download error: " + error,
            "Removed partial file: " + TITLE + ".f720.mp4.part",
            "Download failed: " + error,
            json.dumps({"success": False, "error": error}),
        ], crlf_lines(self, result.stdout))
        self.assertEqual(["other.mp4.part"], os.listdir(target))
        # The extractor's own error stream passes through unchanged.
        self.assertIn(("WARNING: retrying\r\n" + error + "\r\n").encode(), result.stderr)


def ended(test, folder, pid_file):
    """Asserts that the process named in `pid_file` has ended or ends within seconds."""
    with open(os.path.join(folder, pid_file)) as f:
        pid = f.read().strip()
    check = subprocess.run([WINE, os.path.join(folder, "yt-dlp.exe"), "--wait-for-end", pid],
                           stdin=subprocess.DEVNULL, timeout=60)
    test.assertEqual(0, check.returncode, pid_file + " names a process still running")


class HeldStreamTest(ProgramFolder):
    """A program that the extractor started holds its output open after the extractor's end:
    the back end ends soon after the extractor all the same, and with nothing of its job
    left."""

    @classmethod
    def setUpClass(cls):
        # A small video, made once, for the download that ffprobe.exe checks.
        cls.media_folder = tempfile.TemporaryDirectory(prefix="mirelune-wine-media-")
        cls.media = os.path.join(cls.media_folder.name, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=s=64x64:d=2",
                        "-f", "lavfi", "-i", "anullsrc", "-t", "2", "-c:v", "libx264", "-c:a",
                        "aac", cls.media], stdin=subprocess.DEVNULL, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.media_folder.cleanup()

    def test_the_run_ends_with_the_extractor(self):
        sleeper = {"spawn_sleeper": "sleeper.pid", "holds_stdout": True}
        record = dict(METADATA, duration=2, formats=METADATA["formats"][:1])

        def download(target):
            finished = [
                {"progress": {"status": "finished", "downloaded_bytes": 10, "total_bytes": 10,
                              "filename": windows_path(os.path.join(target, "T.m4a"))}},
                {"file": "T.m4a", "copy": windows_path(self.media)},
            ]
            return (["--command", "download", "--url", URL, "--quality", "1280x720", "--path",
                      windows_path(target)], [sleeper] + finished)

        cases = [
            # name, arguments and download steps, query steps, ffprobe.exe beside, last line
            ("info", (["--command", "info", "--url", URL], []), [sleeper, {"json": record}],
             False, '"title": ' + json.dumps(TITLE)),
            ("download", download(os.path.join(self.folder, "dl")), [{"json": record}], False,
             '{"success": true'),
            ("download checked by ffprobe", download(os.path.join(self.folder, "checked")),
             [{"json": record}], True, '{"success": true'),
        ]
        for name, (args, steps), query, probe, last in cases:
            with self.subTest(name):
                if probe and not FFPROBE:
                    self.skipTest("no ffprobe.exe (scripts/test-windows fetches it)")
                if probe:
                    shutil.copy(FFPROBE, os.path.join(self.folder, "ffprobe.exe"))
                # The extractor's end, stamped by its last step.
                stamp = [{"pid": "extractor.pid"}]
                self.script(query + ([] if steps else stamp), steps + stamp if steps else [])
                result = self.run_program(*args)
                end = time.time()
                self.assertEqual(0, result.returncode, result.stderr)
                lines = crlf_lines(self, result.stdout)
                self.assertIn(last, lines[-1])
                if probe:
                    self.assertNotIn(b"not checked", result.stderr)
                extractor_end = os.stat(os.path.join(self.folder, "extractor.pid")).st_mtime
                # It takes 0.2 s here (1.2 s on Wine's first run in a folder); the bound is
                # generous for a loaded machine, and far below the wait for ever it catches.
                self.assertLess(end - extractor_end, 5.0, lines)
                ended(self, self.folder, "sleeper.pid")


@unittest.skipUnless(WINDOWS_PROGRAMS and shutil.which("ffmpeg"),
                     "needs the Windows folder's ffmpeg.exe and ffprobe.exe, and ffmpeg")
class WindowsMediaCheckTest(ProgramFolder):
    """The check of a finished file by the Windows folder's own FFmpeg builds beside the
    program: the first half of a file whose header states the whole time is incomplete."""

    @classmethod
    def setUpClass(cls):
        cls.media_folder = tempfile.TemporaryDirectory(prefix="mirelune-wine-media-")
        cls.addClassCleanup(cls.media_folder.cleanup)
        cls.files = {}
        for name, codecs in [("clip.mkv", ["-c:v", "libx264", "-c:a", "aac"]),
                             ("tone.mp3", ["-vn", "-c:a", "libmp3lame", "-q:a", "4"])]:
            path = os.path.join(cls.media_folder.name, name)
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc2=s=64x64:d=10", "-f", "lavfi", "-i", "sine=d=10", "-t",
                            "10"] + codecs + [path], stdin=subprocess.DEVNULL, check=True,
                           timeout=120)
            with open(path, "rb") as f:
                whole = f.read()
            half = os.path.join(cls.media_folder.name, "half-" + name)
            with open(half, "wb") as f:
                f.write(whole[:len(whole) // 2])
            cls.files[name] = path
            cls.files["half-" + name] = half

    def test_the_first_half_fails_and_the_whole_file_passes(self):
        for name in ("ffmpeg.exe", "ffprobe.exe"):
            shutil.copy(os.path.join(WINDOWS_PROGRAMS, name), self.folder)
        record = dict(METADATA, duration=None)
        cases = [
            # served file, output format, the result record
            ("clip.mkv", "mkv", {"success": True,
                                 "message": "Download completed successfully as mkv"}),
            ("half-clip.mkv", "mkv", {"success": False,
                                      "error": "the downloaded file is incomplete (T.mkv)"}),
            ("tone.mp3", "mp3", {"success": True,
                                 "message": "Download completed successfully as mp3"}),
            ("half-tone.mp3", "mp3", {"success": False,
                                      "error": "the downloaded file is incomplete (T.mp3)"}),
        ]
        for served, output_format, expected in cases:
            with self.subTest(served):
                target = tempfile.mkdtemp(prefix="check-", dir=self.folder)
                name = "T." + output_format
                self.script([{"json": record}], [
                    {"file": name, "copy": windows_path(self.files[served])},
                    {"finished": name}])
                result = self.run_program("--command", "download", "--url", URL, "--quality",
                                          "best", "--format", output_format, "--path",
                                          windows_path(target))
                self.assertEqual(0, result.returncode, result.stderr)
                lines = crlf_lines(self, result.stdout)
                self.assertEqual(expected, json.loads(lines[-1]), lines)


class WindowsNamesTest(ProgramFolder):
    """Names as Windows reads them: devices, long paths, letter case."""

    def test_a_folder_that_cannot_be_made_ends_the_run_and_leaves_nothing(self):
        cases = [
            # path below the test's folder, the reason (None: the system's own)
            ("devs\\NUL", "reserved device name"),
            ("devs\\con\\sub", "reserved device name"),
            ("devs\\Aux.txt", "reserved device name"),
            ("devs\\COM1", "reserved device name"),
            ("devs\\lpt\u00b9", "reserved device name"),
            ("devs\\PRN .mp4\\sub", "reserved device name"),
            ("ds. \\sub", None),
        ]
        before = sorted(os.listdir(self.folder))
        for part, reason in cases:
            with self.subTest(part):
                path = windows_path(self.folder) + "\\" + part
                result = self.run_program("--command", "info", "--url", URL, "--path", path)
                self.assertEqual(3, result.returncode)
                self.assertEqual(b"", result.stdout)
                text = result.stderr.decode("utf-8")
                prefix = PROGRAM + ": error: cannot create folder " + path + ": "
                if reason:
                    self.assertEqual(prefix + reason + "\r\n", text)
                else:
                    self.assertTrue(text.startswith(prefix), text)
                self.assertEqual(before, sorted(os.listdir(self.folder)))
        self.assertEqual([], self.calls())

    def test_a_folder_past_the_old_path_limit(self):
        target = self.folder
        while len(windows_path(target)) < 300:
            target = os.path.join(target, "Vidéos 東京 0123456789")
        self.script([{"json": METADATA}], [
            {"progress": {"status": "downloading", "downloaded_bytes": 1, "total_bytes": 4,
                          "tmpfilename": windows_path(os.path.join(target, "T.mp4.part"))}},
            {"file": "T.mp4.part", "content": "p"}, {"stderr": "ERROR: gone\r\n"}, {"exit": 1}])
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        lines = crlf_lines(self, result.stdout)
        self.assertIn("Removed partial file: T.mp4.part", lines)
        self.assertEqual([], os.listdir(target))
        # The manifest that lets Windows take such paths without the long form.
        with open(self.program, "rb") as f:
            self.assertIn(b"<longPathAware", f.read())

    def test_names_that_differ_in_letter_case_alone_are_one_file(self):
        target = os.path.join(self.folder, "dl")
        os.mkdir(target)
        with open(os.path.join(target, "t.OLD.mp4.part"), "w") as f:
            f.write("there before")
        steps = []
        # The names yt-dlp reports, and those the files have.
        for reported, written in [("T.f1.mp4.part", "t.f1.mp4.part"),
                                  ("T.f2.mp4.part", "T.F2.MP4.PART"), ("T.old.mp4.part", None)]:
            tmp = windows_path(os.path.join(target, reported))
            steps.append({"progress": {"status": "downloading", "downloaded_bytes": 1,
                                       "total_bytes": 4, "tmpfilename": tmp}})
            if written:
                steps.append({"file": written, "content": "p"})
        steps += [{"stderr": "ERROR: gone\r\n"}, {"exit": 1}]
        self.script([{"json": METADATA}], steps)
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        removed = [line for line in crlf_lines(self, result.stdout)
                   if line.startswith("Removed partial file: ")]
        self.assertEqual(["Removed partial file: T.F2.MP4.PART",
                          "Removed partial file: t.f1.mp4.part"], sorted(removed))
        self.assertEqual(["t.OLD.mp4.part"], os.listdir(target))

    def test_a_title_that_would_be_a_device_gets_its_mark_from_the_title_step(self):
        self.script([{"json": METADATA}], [])
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  windows_path(os.path.join(self.folder, "dl")))
        self.assertEqual(0, result.returncode, result.stderr)
        download = self.calls()[-1]
        steps = [download[i + 1] for i, a in enumerate(download) if a == "--parse-metadata"]
        # Replaced, marked where it names a device, joined, then cut.
        self.assertEqual("%(title)S:%(mirelune_file_title)s", steps[0])
        self.assertTrue(steps[1].startswith("%(mirelune_file_title)s/_:"), steps[1])
        self.assertIn("(?i:CON|PRN|AUX|NUL|COM[0123456789\u00b9\u00b2\u00b3]|"
                      "LPT[0123456789\u00b9\u00b2\u00b3])", steps[1])
        self.assertEqual(
            "%(mirelune_stem)s%(mirelune_mark)s%(mirelune_rest)s:%(mirelune_file_title)s",
            steps[2])
        self.assertTrue(steps[3].startswith("%(mirelune_file_title).78s/"), steps[3])


class ConsoleTest(ProgramFolder):
    """A console shows the UTF-8 lines as written; a pipe gets the same bytes as ever. Wine
    makes a terminal the program's console, and writes what the console shows to it."""

    def run_on_terminal(self, *args):
        """The exit status and what a terminal as standard output shows, as text."""
        main, terminal = pty.openpty()
        env = dict(os.environ, LC_ALL="C.UTF-8")
        process = subprocess.Popen([WINE, self.program] + list(args), cwd=self.folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=terminal,
                                   stderr=subprocess.DEVNULL)
        os.close(terminal)
        shown = b""
        while True:
            try:
                piece = os.read(main, 65536)
            except OSError:  # the terminal's last holder has gone
                break
            if not piece:
                break
            shown += piece
        os.close(main)
        # The console's own escapes: a blank written as a step to the right, the others
        # (cursor, erasing) dropped; and the line ends it adds.
        text = re.sub(r"\x1b\[([0-9]*)C", lambda m: " " * int(m.group(1) or 1),
                      shown.decode("utf-8", "replace"))
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
        return process.wait(timeout=120), text.replace("\r", "")

    def test_lines_on_a_console_and_through_a_pipe(self):
        line = "[info] " + TITLE + " ½"
        self.script([{"json": METADATA}], [{"line": line}])
        args = ["--command", "download", "--url", URL, "--path", windows_path(self.folder)]
        for stdout in ["console", "pipe"]:
            with self.subTest(stdout):
                if stdout == "console":
                    status, text = self.run_on_terminal(*args)
                    lines = text.split("\n")
                else:
                    result = self.run_program(*args)
                    status, lines = result.returncode, crlf_lines(self, result.stdout)
                self.assertEqual(0, status)
                self.assertIn(line, lines)
                self.assertIn("Downloading with quality: best, format: mp4", lines)


class InterruptionTest(ProgramFolder):
    """The extractor and what it started end with the back end, however that ends."""

    def start_download(self):
        self.script([{"json": {"title": "T", "formats": []}}],
                    [{"pid": "extractor.pid"}, {"spawn_sleeper": "sleeper.pid"},
                     {"line": "spawned"}, {"sleep": 600}])
        env = dict(os.environ, LC_ALL="C.UTF-8")
        process = subprocess.Popen(
            [WINE, self.program, "--command", "download", "--url", URL, "--path",
             windows_path(os.path.join(self.folder, "dl"))],
            cwd=self.folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.kill)
        for line in process.stdout:
            if line == b"spawned\r\n":
                return process
        self.fail("the extractor never started its program")

    def assert_ended(self, pid_file):
        ended(self, self.folder, pid_file)

    def test_killed_back_end(self):
        process = self.start_download()
        process.kill()
        process.wait(timeout=60)
        self.assert_ended("extractor.pid")
        self.assert_ended("sleeper.pid")

    def test_interrupted_back_end_prints_nothing_more(self):
        process = self.start_download()
        process.send_signal(signal.SIGINT)  # Wine hands it on as a console Ctrl-C
        self.assertEqual(b"", process.stdout.read())
        # STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte.
        self.assertEqual(0xC000013A & 0xFF, process.wait(timeout=60))
        self.assert_ended("extractor.pid")
        self.assert_ended("sleeper.pid")


if __name__ == "__main__":
    unittest.main()
