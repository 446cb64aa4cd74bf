"""The Windows program under Wine, run as the front end runs it, with the tests' scripted
extractor (fake_yt_dlp.exe) beside it as yt-dlp.exe. Run by scripts/test-windows."""

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import program  # noqa: E402  (the end-to-end tests' helpers)

WINE = os.environ.get("MIRELUNE_WINE", "wine")
BACKEND = os.environ.get("MIRELUNE_BINARY", "")
FAKE = os.environ.get("MIRELUNE_FAKE_YT_DLP", "")
# The real ffprobe.exe (scripts/test-windows fetches it); "" without one.
FFPROBE = os.environ.get("MIRELUNE_FFPROBE", "")
# The program that holds a file as a virus scanner does (tests/windows/hold_file.cpp).
HOLDER = os.environ.get("MIRELUNE_HOLD_FILE", "")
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


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


# The endings yt-dlp puts after a title but the format id: a fragment of one stream of a
# merge, ".f<id>.webm.part-Frag12345.part".
ENDINGS_BUT_THE_ID = 29

# The real yt-dlp programs here (Debian's, and the current one that set-up fetched), which
# make the file names of the Windows program's title steps as its yt-dlp.exe would.
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
REAL_YT_DLPS = [path for path in [shutil.which("yt-dlp"),
                                  os.path.join(ROOT, "build", "yt-dlp-current", "bin", "yt-dlp")]
                if path and os.access(path, os.X_OK)]


def title_cut(download):
    """The characters a download's output template leaves the title."""
    template = download[download.index("-o") + 1]
    return int(re.search(r"%\(mirelune_fit,mirelune_file_title,title\)\.(\d+)s", template)
               .group(1))


def real_file_name(yt_dlp, download, title, format_id):
    """The file name that the real `yt_dlp` makes of `title` for a format `format_id` with
    the title's steps and the output template's file name of a download's arguments."""
    arguments = [yt_dlp, "--ignore-config", "--simulate", "--print", "filename",
                 "--windows-filenames", "-o", download[download.index("-o") + 1].rsplit("\\", 1)[1]]
    at = 0
    while at < len(download):
        values = {"--parse-metadata": 1, "--replace-in-metadata": 3}.get(download[at], 0)
        arguments += download[at:at + values + 1] if values else []
        at += values + 1
    record = {"id": "x", "title": title, "extractor": "generic", "extractor_key": "Generic",
              "url": "http://127.0.0.1/v.mp4", "format_id": format_id, "ext": "mp4"}
    result = subprocess.run(arguments + ["--load-info-json", "-"], input=json.dumps(record),
                            capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.rstrip("\n")


# What Wine itself says on a loaded machine ("wine client error:cc: sendmsg: Bad file
# descriptor") is none of the program's output.
WINE_NOISE = re.compile(rb"wine client error:[^\n]*\n?")


def without_wine_noise(stderr):
    return WINE_NOISE.sub(b"", stderr)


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
        return [json.loads(line)
                for line in program.complete_lines(os.path.join(self.folder, "calls.jsonl"))]

    def run_program(self, *args):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        result = subprocess.run([WINE, self.program] + list(args), cwd=self.folder, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        result.stderr = without_wine_noise(result.stderr)
        return result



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

    def test_a_height_that_is_no_number_names_its_text(self):
        self.script([{"json": METADATA}], [])
        for quality, error in [("12x", 'quality height is not a whole number: "" of 12x'),
                               ("720p", "quality height is not a whole number: 720p")]:
            with self.subTest(quality):
                result = self.run_program("--command", "download", "--url", URL, "--quality",
                                          quality, "--path", windows_path(self.folder))
                self.assertEqual(0, result.returncode, result.stderr)
                lines = crlf_lines(self, result.stdout)
                self.assertEqual({"success": False, "error": error}, json.loads(lines[-1]))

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
        # The title, its characters replaced first, is cut to 157 UTF-16 units at most, to
        # fit a file name beside the endings of a stream's fragments, or fewer where the
        # path's limit of 259 is nearer (the steps count the format's id). The working
        # folder: the address's, and in it the choice's.
        working = download[download.index("-o") + 1].rsplit("\\", 3)
        self.assertEqual(windows_path(target), working[0])
        self.assertRegex(working[1], r"^\.mrl-[0-9a-f]{12}$")
        self.assertRegex(working[2], r"^[0-9a-f]{8}$")
        room = min(157, 259 - ENDINGS_BUT_THE_ID - utf16_length("\\".join(working[:3]) + "\\"))
        self.assertEqual("%%(mirelune_fit,mirelune_file_title,title).%ds.%%(ext)s" % room,
                         working[3])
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


class HeldFileTest(ProgramFolder):
    """Another program (a virus scanner, a search indexer) opens a file that yt-dlp has just
    written, with read sharing only: held for a moment, the move or the removal waits it out;
    held longer than the back end waits (five seconds in all), it fails with the system's
    reason, and the file stays where that text names it."""

    maxDiff = None
    COMPLETED = [
        "Download completed successfully",
        '{"success": true, "message": "Download completed successfully as mp4"}',
    ]
    ERROR = "ERROR: unable to download video data: HTTP Error 404: Not Found"

    @classmethod
    def setUpClass(cls):
        cls.media_folder = tempfile.TemporaryDirectory(prefix="mirelune-wine-media-")
        cls.media = os.path.join(cls.media_folder.name, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=s=64x64:d=2",
                        "-f", "lavfi", "-i", "anullsrc", "-t", "2", "-c:v", "libx264", "-c:a",
                        "aac", cls.media], stdin=subprocess.DEVNULL, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.media_folder.cleanup()

    def setUp(self):
        super().setUp()
        self.assertTrue(HOLDER, "MIRELUNE_HOLD_FILE must be set")

    def download(self, target, steps):
        """Runs a download whose extractor has the holder hold a file (its "hold" step):
        the lines, and the holder, still running or ended."""
        for name in ("calls.jsonl", "hold.started", "hold.request", "hold.ready",
                     "hold.released", "hold.stop"):
            if os.path.exists(os.path.join(self.folder, name)):
                os.remove(os.path.join(self.folder, name))
        self.script([{"json": dict(METADATA, duration=2)}], steps)
        # Started here, outside the back end's job, which ends what the extractor starts.
        # Running before the back end starts, so that the Wine server is the holder's: one
        # that the back end started would hold the back end's output open until it ends.
        # Wine on a loaded machine now and then fails a start: a holder that ended without
        # starting is started once more.
        started = os.path.join(self.folder, "hold.started")
        for _ in range(2):
            holder = subprocess.Popen([WINE, HOLDER, windows_path(self.folder)],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            self.addCleanup(self.stop, holder)
            for _ in range(600):
                if os.path.exists(started) or holder.poll() is not None:
                    break
                time.sleep(0.1)
            if os.path.exists(started):
                break
        self.assertTrue(os.path.exists(started),
                        "the holder never started (status %r)" % holder.poll())
        result = self.run_program("--command", "download", "--url", URL, "--quality",
                                  "1280x720", "--path", windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        with open(os.path.join(self.folder, "hold.ready"), encoding="utf-8") as f:
            self.assertEqual("held", f.read())
        return crlf_lines(self, result.stdout), holder

    def stop(self, holder):
        """Ends the hold, and the holder with it."""
        with open(os.path.join(self.folder, "hold.stop"), "w"):
            pass
        try:
            holder.wait(timeout=60)
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()

    def working_folder(self):
        """The last download's working folder: its path below the download folder (the
        address's folder, the choice's in it), and its Windows path."""
        download = self.calls()[-1]
        path = download[download.index("-o") + 1].rsplit("\\", 1)[0]
        return os.path.join(*path.rsplit("\\", 2)[1:]), path

    def finished(self, hold, seconds, copy=False, share="read"):
        """The steps of a finished file, with the hold of `hold` ("" the working folder),
        sharing what `share` names ("read", words of read, write and delete, or "none")."""
        made = {"file": TITLE + ".mp4", "content": "media"}
        if copy:
            made = {"file": TITLE + ".mp4", "copy": windows_path(self.media)}
        return [made, {"hold": hold, "seconds": seconds, "share": share},
                {"finished": TITLE + ".mp4"}]

    def failed(self, target, seconds, cleanup, share="read"):
        """The steps of a failed download into `target`, its partial file held, and the
        lines after the planner's, with the clean-up's line `cleanup`."""
        destination, steps = self.download_steps(target)
        steps += [{"hold": TITLE + ".f720.mp4.part", "seconds": seconds, "share": share},
                  {"stderr": self.ERROR + "\r\n"}, {"exit": 1}]
        return steps, [
            destination,
            "Progress: 25.0% - Speed: 512.5 - ETA: 6",
            "Progress: 100.0% - Speed: 1024.0 - ETA: 0",
            "Download error: " + self.ERROR,
            cleanup,
            "Download failed: " + self.ERROR,
            json.dumps({"success": False, "error": self.ERROR}),
        ]

    def download_held_cases(self, cases, emptied):
        """Runs each case (name, steps, ffprobe.exe beside, lines after the planner's) into a
        folder of its name: the lines are the case's, the folder then holds the finished file
        alone (nothing of the run's, hidden or not), or nothing for a name in `emptied`, and
        the holder has ended well."""
        for name, steps, probe, lines in cases:
            with self.subTest(name):
                if probe and not FFPROBE:
                    self.skipTest("no ffprobe.exe (scripts/test-windows fetches it)")
                probe_file = os.path.join(self.folder, "ffprobe.exe")
                if probe:
                    shutil.copy(FFPROBE, probe_file)
                target = os.path.join(self.folder, name)
                try:
                    got, holder = self.download(target, steps)
                finally:
                    if probe:
                        os.remove(probe_file)
                self.assertEqual(PLANNED_LINES + lines, got)
                self.assertEqual([] if name in emptied else [TITLE + ".mp4"],
                                 os.listdir(target))
                self.assertEqual(0, holder.wait(timeout=60))

    def test_a_file_or_folder_held_for_a_moment_is_waited_out(self):
        partial, partial_lines = self.failed(
            os.path.join(self.folder, "partial file"), 2,
            "Removed partial file: " + TITLE + ".f720.mp4.part")
        cases = [
            # name, steps, ffprobe.exe beside, lines after the planner's
            ("finished file", self.finished(TITLE + ".mp4", 2), False, self.COMPLETED),
            # ffprobe.exe and ffmpeg.exe read a held file: the check waits for nothing.
            ("finished file checked by ffprobe", self.finished(TITLE + ".mp4", 3, copy=True),
             True, self.COMPLETED),
            # Held without sharing: ffprobe.exe is refused ("Permission denied") and the check
            # tries again, as the move does, until the holder lets go.
            ("finished file held from ffprobe",
             self.finished(TITLE + ".mp4", 2, copy=True, share="none"), True, self.COMPLETED),
            ("working folder", self.finished("", 2), False, self.COMPLETED),
            ("partial file", partial, False, partial_lines),
        ]
        self.download_held_cases(cases, emptied=["partial file"])

    def test_a_finished_file_held_longer_fails_the_download_and_stays(self):
        target = os.path.join(self.folder, "dl")
        lines, holder = self.download(target, self.finished(TITLE + ".mp4", 120))
        name, working = self.working_folder()
        error = "cannot move %s\\%s.mp4 to %s\\%s.mp4: Sharing violation" % (
            working, TITLE, windows_path(target), TITLE)
        self.assertEqual(PLANNED_LINES + [
            "Download error: " + error,
            "Download failed: " + error,
            json.dumps({"success": False, "error": error}),
        ], lines)
        # Where the text says, to be moved by the next run.
        self.assertEqual([os.path.dirname(name)], os.listdir(target))
        with open(os.path.join(target, name, TITLE + ".mp4"), encoding="utf-8") as f:
            self.assertEqual("media", f.read())
        self.assertIsNone(holder.poll())

    def test_a_partial_file_held_longer_stays_with_the_clean_up_line(self):
        target = os.path.join(self.folder, "dl")
        part = TITLE + ".f720.mp4.part"
        # The working folder's name is the address's, the same in every run.
        steps, expected = self.failed(target, 120, "Error cleaning up partial files: cannot "
                                      "remove %s\\%s: Sharing violation")
        lines, holder = self.download(target, steps)
        name, working = self.working_folder()
        expected[4] %= (working, part)
        self.assertEqual(PLANNED_LINES + expected, lines)
        self.assertEqual([part], os.listdir(os.path.join(target, name)))
        self.assertIsNone(holder.poll())

    def test_a_holder_that_shares_delete_leaves_nothing_hidden(self):
        # The removal goes through at once, but the removed file or folder stays until the
        # holder closes it: the removal of the working folder waits for it.
        share = "read write delete"
        part = TITLE + ".f720.mp4.part"
        failed, failed_lines = self.failed(os.path.join(self.folder, "failed"), 2,
                                           "Removed partial file: " + part, share)
        destination, left = self.download_steps(os.path.join(self.folder, "left partial"))
        left += [{"hold": part, "seconds": 2, "share": share},
                 {"file": TITLE + ".mp4", "content": "media"}, {"finished": TITLE + ".mp4"}]
        left_lines = [destination, "Progress: 25.0% - Speed: 512.5 - ETA: 6",
                      "Progress: 100.0% - Speed: 1024.0 - ETA: 0"] + self.COMPLETED[:1] + [
                          "Removed partial file: " + part] + self.COMPLETED[1:]
        cases = [
            # name, steps, ffprobe.exe beside, lines after the planner's
            ("failed", failed, False, failed_lines),
            ("left partial", left, False, left_lines),
            ("working folder", self.finished("", 2, share=share), False, self.COMPLETED),
            ("finished file checked by ffprobe",
             self.finished(TITLE + ".mp4", 2, copy=True, share=share), True, self.COMPLETED),
        ]
        self.download_held_cases(cases, emptied=["failed"])

    def test_a_removed_file_held_longer_is_named_and_only_it_stays(self):
        target = os.path.join(self.folder, "dl")
        part = TITLE + ".f720.mp4.part"
        steps, expected = self.failed(target, 120, "Removed partial file: " + part,
                                      "read delete")
        lines, holder = self.download(target, steps)
        name, working = self.working_folder()
        expected.insert(5, "Error cleaning up partial files: cannot remove %s: removed but still "
                        "open in another program: %s" % (working, part))
        self.assertEqual(PLANNED_LINES + expected, lines)
        # The working folder, with the file that goes when the holder closes it.
        self.assertEqual([os.path.dirname(name)], os.listdir(target))
        self.assertEqual([part], os.listdir(os.path.join(target, name)))
        self.assertIsNone(holder.poll())
        self.stop(holder)
        self.assertEqual([], os.listdir(os.path.join(target, name)))

    download_steps = WindowsProgramTest.download_steps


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
                {"finished": "T.m4a"},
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
    program: the first half of a file whose header states the whole time is incomplete; good
    files whose time stamps start late or repeat pass."""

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
        # Good files whose time stamps are odd: from 10 s, and repeated where clips are joined.
        late = os.path.join(cls.media_folder.name, "late.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-i", cls.files["clip.mkv"], "-c", "copy",
                        "-output_ts_offset", "10", late], stdin=subprocess.DEVNULL, check=True,
                       timeout=120)
        listing = os.path.join(cls.media_folder.name, "parts.txt")
        with open(listing, "w") as f:
            f.write("file '%s'\nfile '%s'\n" % (cls.files["clip.mkv"], cls.files["clip.mkv"]))
        joined = os.path.join(cls.media_folder.name, "joined.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i", listing,
                        "-c", "copy", joined], stdin=subprocess.DEVNULL, check=True, timeout=120)
        cls.files["late.mkv"] = late
        cls.files["joined.mkv"] = joined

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
            ("late.mkv", "mkv", {"success": True,
                                 "message": "Download completed successfully as mkv"}),
            ("joined.mkv", "mkv", {"success": True,
                                   "message": "Download completed successfully as mkv"}),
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
            # path below the test's folder, the reason
            ("devs\\NUL", "reserved device name"),
            ("devs\\con\\sub", "reserved device name"),
            ("devs\\Aux.txt", "reserved device name"),
            ("devs\\COM1", "reserved device name"),
            ("devs\\lpt\u00b9", "reserved device name"),
            ("devs\\PRN .mp4\\sub", "reserved device name"),
            ("devs\\CONIN$", "reserved device name"),
            ("devs\\conout$.txt\\sub", "reserved device name"),
            ("ds. \\sub", "folder name ending in a space or a period"),
        ]
        before = sorted(os.listdir(self.folder))
        for part, reason in cases:
            with self.subTest(part):
                path = windows_path(self.folder) + "\\" + part
                result = self.run_program("--command", "info", "--url", URL, "--path", path)
                self.assertEqual(3, result.returncode)
                self.assertEqual(b"", result.stdout)
                self.assertEqual(PROGRAM + ": error: cannot create folder " + path + ": " +
                                 reason + "\r\n", result.stderr.decode("utf-8"))
                self.assertEqual(before, sorted(os.listdir(self.folder)))
        self.assertEqual([], self.calls())

    def download_into(self, path, finished="T.mp4"):
        """A download with `--path path` whose extractor makes T.mp4 and reports it
        finished under the name `finished` in its output folder: the result."""
        if os.path.exists(os.path.join(self.folder, "calls.jsonl")):
            os.remove(os.path.join(self.folder, "calls.jsonl"))
        self.script([{"json": {"title": "T", "formats": []}}],
                    [{"file": "T.mp4", "content": "media"}, {"finished": finished}])
        return self.run_program("--command", "download", "--url", URL, "--path", path)

    def assert_reached(self, result, folder):
        """The download of download_into() succeeded, working in `folder`, where the file
        is, alone."""
        self.assertEqual(0, result.returncode, result.stderr)
        lines = crlf_lines(self, result.stdout)
        self.assertEqual(["Downloading with quality: best, format: mp4", "Available formats:",
                          "Download completed successfully",
                          '{"success": true, "message": "Download completed successfully as '
                          'mp4"}'], lines)
        download = self.calls()[-1]
        template = download[download.index("-o") + 1]
        self.assertTrue(template.startswith(windows_path(folder) + "\\.mrl-"), template)
        self.assertEqual(["T.mp4"], os.listdir(folder))
        with open(os.path.join(folder, "T.mp4"), encoding="utf-8") as f:
            self.assertEqual("media", f.read())

    def test_a_folder_name_ending_in_a_space_or_a_period(self):
        # Windows drops the ending of the last part, as Explorer and cmd do: the download
        # works in the folder it made. Elsewhere the system keeps it, making a folder that
        # Windows programs cannot open: refused before anything is made.
        for part in ["dl ", "dl.", "dl. .", "dl  .."]:
            with self.subTest(part):
                case = tempfile.mkdtemp(prefix="case-", dir=self.folder)
                result = self.download_into(windows_path(case) + "\\" + part)
                self.assert_reached(result, os.path.join(case, "dl"))
                self.assertEqual(["dl"], os.listdir(case))
        os.remove(os.path.join(self.folder, "calls.jsonl"))
        before = sorted(os.listdir(self.folder))
        # yt-dlp would rewrite a name that ends in other white space, wherever it stands, to
        # end in "#", and write into another folder.
        for part in ["dl \\", "dl.\\", "a \\b", "a.\\b", "a..\\b", "...", " ", ". .",
                     "\\\\?\\" + windows_path(self.folder) + "\\dl ", "dl\u3000", "dl\u00a0 ",
                     "dl\u2009.", "a\u3000\\b", "\u3000"]:
            with self.subTest(part):
                path = part if part.startswith("\\") else windows_path(self.folder) + "\\" + part
                result = self.download_into(path)
                self.assertEqual(3, result.returncode, (result.stdout, result.stderr))
                self.assertEqual(b"", result.stdout)
                self.assertEqual(PROGRAM + ": error: cannot create folder " + path + ": folder "
                                 "name ending in a space or a period\r\n",
                                 result.stderr.decode("utf-8"))
                self.assertEqual(before, sorted(os.listdir(self.folder)))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "calls.jsonl")))

    def test_spellings_of_the_download_folder_reach_it(self):
        # Each spelling names CASE\dl, made by the run; the extractor reports the finished
        # file in spellings of its own. The file always reaches the folder.
        cases = [
            # spelling ("@" the case's folder, "~" it without the drive), reported name
            ("@\\t\\..\\dl", "T.mp4"),
            ("@\\.\\dl", ".\\T.mp4"),
            ("@\\\\dl", "\\T.mp4"),
            ("@\\dl\\", "T.mp4"),
            ("@\\dl\\\\", "./T.mp4"),
            ("@/t/../dl/", "T.mp4"),
            ("@\\t/.\\..//dl", "..\\%s\\T.mp4"),
            ("~\\t\\..\\dl", "T.mp4"),
            ("Z:%s\\dl", "T.mp4"),  # drive-relative: the drive's current folder, the test's
            ("%s\\t\\..\\dl", "T.mp4"),  # relative
        ]
        choice = ""
        for number, (spelling, reported) in enumerate(cases):
            with self.subTest(spelling):
                name = "case%d" % number
                case = os.path.join(self.folder, name)
                os.makedirs(os.path.join(case, "t"))
                path = (spelling.replace("@", windows_path(case))
                        .replace("~", windows_path(case)[2:]).replace("%s", name))
                # The choice's folder (the last run's), for a name that goes up and back in.
                result = self.download_into(path, reported.replace("%s", choice))
                self.assert_reached(result, os.path.join(case, "dl"))
                download = self.calls()[-1]
                choice = download[download.index("-o") + 1].rsplit("\\", 2)[1]
                self.assertEqual(["dl", "t"], sorted(os.listdir(case)))
                self.assertEqual([], os.listdir(os.path.join(case, "t")))

    def folder_of_length(self, length, part):
        """A folder below the test's of `length` UTF-16 units, of `part` repeated."""
        target, name = self.folder, ""
        while utf16_length(windows_path(os.path.join(target, name + part))) <= length:
            name += part
            if len(name.encode("utf-8")) > 200:  # Linux's name limit is 255 bytes
                target, name = os.path.join(target, name[:-len(part)]), part
        target = os.path.join(target, name)
        while utf16_length(windows_path(target)) < length:
            target += "d"
        self.assertEqual(length, utf16_length(windows_path(target)))
        os.makedirs(target)
        return target

    def test_folders_near_the_path_limit(self):
        if not REAL_YT_DLPS:
            self.skipTest("no real yt-dlp to make the names of the title's steps")
        ascii_title, emoji_title = "A" * 300, "\U0001F600" * 150
        # YouTube's, and one of 16 and one longer than most sites' ids: the title's steps
        # count each, whatever its length. The files are written for the last.
        format_ids = ["137", "hls-2176-0-audio", "hls-2176-0-drc-long-2"]
        for length, part, title, fits in [
                (100, "d", ascii_title, True), (100, "\U0001F600", emoji_title, True),
                (160, "d", ascii_title, True), (160, "\U0001F600", emoji_title, True),
                (200, "d", ascii_title, False), (200, "\U0001F600", emoji_title, False),
                (240, "d", ascii_title, False), (240, "\U0001F600", emoji_title, False)]:
            with self.subTest(length=length, title=title[0]):
                target = self.folder_of_length(length, part)
                metadata = dict(METADATA, title=title)
                if os.path.exists(os.path.join(self.folder, "calls.jsonl")):
                    os.remove(os.path.join(self.folder, "calls.jsonl"))
                # The first run's arguments tell the name; the second writes it.
                self.script([{"json": metadata}], [])
                result = self.run_program("--command", "download", "--url", URL, "--path",
                                          windows_path(target))
                self.assertEqual(0, result.returncode, result.stderr)
                lines = crlf_lines(self, result.stdout)
                if not fits:
                    working = windows_path(target) + "\\.mrl-"
                    self.assertEqual(3, len(lines), lines)
                    self.assertEqual("Downloading with quality: best, format: mp4", lines[0])
                    self.assertRegex(lines[1], "^Download failed: the folder " + re.escape(working)
                                     + r"[0-9a-f]{12}\\[0-9a-f]{8} is too deep for Windows: the "
                                     "paths of its files would pass 259 characters$")
                    self.assertEqual([], self.calls())
                    self.assertEqual([], os.listdir(target))
                    continue
                download = self.calls()[-1]
                working = download[download.index("-o") + 1].rsplit("\\", 1)[0]
                for format_id in format_ids:
                    names = {real_file_name(yt_dlp, download, title, format_id)
                             for yt_dlp in REAL_YT_DLPS}
                    self.assertEqual(1, len(names), names)
                    name = names.pop()
                    self.assertTrue(name.endswith(".mp4"), name)
                    cut = name[:-len(".mp4")]
                    self.assertTrue(title.startswith(cut), name)
                    # Every path yt-dlp writes in the working folder stays within 259, and
                    # takes all of it but the device mark's unit and an extension's fifth
                    # letter (and a unit that half an emoji would take).
                    longest = working + "\\" + cut + ".f" + format_id + ".webm.part-Frag123456.part"
                    self.assertLessEqual(utf16_length(longest), 259, format_id)
                    self.assertGreaterEqual(utf16_length(longest), 259 - (2 if part == "d" else 3),
                                            format_id)
                    if length == 100 and part == "d" and len(format_id) <= 16:
                        self.assertGreaterEqual(len(cut), 80, format_id)
                self.script([{"json": metadata}], [
                    {"file": cut + ".f" + format_id + ".webm.part", "content": "p"},
                    {"progress": {"status": "downloading", "downloaded_bytes": 1,
                                  "total_bytes": 4, "tmpfilename": working + "\\" + cut + ".f" +
                                  format_id + ".webm.part"}},
                    {"file": cut + ".mp4", "content": "media"}, {"finished": cut + ".mp4"}])
                result = self.run_program("--command", "download", "--url", URL, "--path",
                                          windows_path(target))
                self.assertEqual(0, result.returncode, result.stderr)
                lines = crlf_lines(self, result.stdout)
                self.assertEqual(
                    '{"success": true, "message": "Download completed successfully as mp4"}',
                    lines[-1])
                self.assertEqual([cut + ".mp4"], os.listdir(target))
                os.remove(os.path.join(target, cut + ".mp4"))

    def test_a_folder_in_its_long_form_is_held_to_the_limit_alike(self):
        # Named in its ordinary form, as yt-dlp and FFmpeg then write there.
        target = self.folder_of_length(200, "d")
        self.script([{"json": METADATA}], [])
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  "\\\\?\\" + windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        lines = crlf_lines(self, result.stdout)
        self.assertRegex(lines[1], "^Download failed: the folder " +
                         re.escape(windows_path(target)) + r"\\\.mrl-[0-9a-f]{12}\\[0-9a-f]{8} "
                         "is too deep for Windows: ")
        self.assertEqual([], self.calls())
        self.assertEqual([], os.listdir(target))
        # A shallow one downloads, its template in the ordinary form.
        shallow = os.path.join(self.folder, "shallow")
        os.mkdir(shallow)
        self.script([{"json": METADATA}], [])
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  "\\\\?\\" + windows_path(shallow))
        self.assertEqual(0, result.returncode, result.stderr)
        download = self.calls()[-1]
        self.assertTrue(download[download.index("-o") + 1].startswith(
            windows_path(shallow) + "\\.mrl-"), download)

    def test_a_folder_past_the_old_path_limit(self):
        target = self.folder
        while len(windows_path(target)) < 300:
            target = os.path.join(target, "Vidéos 東京 0123456789")
        self.script([{"json": METADATA}], [])
        result = self.run_program("--command", "download", "--url", URL, "--path",
                                  windows_path(target))
        self.assertEqual(0, result.returncode, result.stderr)
        # yt-dlp and FFmpeg could not write there: the run says so before they run, and the
        # back end's own working folder, made and removed at that depth, leaves nothing.
        lines = crlf_lines(self, result.stdout)
        self.assertIn(" is too deep for Windows: ", lines[1])
        self.assertEqual([], self.calls())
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
        self.assertIn("(?i:CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0123456789\u00b9\u00b2\u00b3]|"
                      "LPT[0123456789\u00b9\u00b2\u00b3])", steps[-2])
        if not REAL_YT_DLPS:
            self.skipTest("no real yt-dlp to make the names of the title's steps")
        # What the program's steps make of a title on the real yt-dlp: replaced, without
        # white space at its ends, cut, marked where it names a device.
        cases = [
            ("CON", "CON_.mp4"), ("CONIN$", "CONIN$_.mp4"), ("conout$ .x", "conout$_ .x.mp4"),
            (" CON", "CON_.mp4"), ("\u3000nul", "nul_.mp4"), ("Aux .live", "Aux_ .live.mp4"),
            ("CON" + " " * 200 + "x", "CON_.mp4"), ("Concert", "Concert.mp4"),
            ("   ", "_.mp4"), ("\u3000 \u3000", "_.mp4"), (TITLE, TITLE + ".mp4"),
        ]
        for yt_dlp in REAL_YT_DLPS:
            for title, name in cases:
                with self.subTest(yt_dlp=yt_dlp, title=title):
                    self.assertEqual(name, real_file_name(yt_dlp, download, title, "137+251"))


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
        with program.ending(process):
            while True:
                try:
                    piece = os.read(main, 65536)
                except OSError:  # the terminal's last holder has gone
                    break
                if not piece:
                    break
                shown += piece
            os.close(main)
            status = process.wait(timeout=120)
        # The console's own escapes: a blank written as a step to the right, the others
        # (cursor, erasing) dropped; and the line ends it adds.
        text = re.sub(r"\x1b\[([0-9]*)C", lambda m: " " * int(m.group(1) or 1),
                      shown.decode("utf-8", "replace"))
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
        return status, text.replace("\r", "")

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
        self.addCleanup(program.end, process)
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
