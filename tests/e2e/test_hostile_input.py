"""Hostile and odd input: addresses that read as options or hold any character, odd
download folders, quality and format texts that read as selection syntax."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import fake_yt_dlp
import media
import program

REAL_YT_DLP = True

RECORD = {"title": "Clip", "formats": []}
OPTION_LIKE = ["-x", "--exec=touch {F}", "--exec touch {F}", "-o{F}", "--batch-file={F}",
               "--config-locations={F}", "--ffmpeg-location={F}"]
ODD_ADDRESSES = [
    ("blanks", "http://host/a b  c "),
    ("quotes", "http://host/\"it's\"`x`"),
    ("newlines", "http://host/a\nb\r\nc"),
    ("shell signs", "http://host/a&b|c;d$(e)>f"),
    ("percent", "http://host/100%(id)s%%d"),
    ("non-ASCII", "http://host/\u00e9t\u00e9/\u65e5\u672c/\U0001f3a5"),
    ("8 KB", "http://host/" + "a" * 8192),
]


def url_arguments_ok(test, argv, url):
    """The address is the extractor's last argument, after the one "--", and nowhere else;
    or, for a download from a record read on standard input, nowhere at all."""
    if argv[-2:] == ["--load-info-json", "-"]:
        test.assertNotIn(url, argv)
        test.assertNotIn("--", argv)
        return
    test.assertEqual(argv[-2:], ["--", url], argv)
    test.assertEqual(argv.count("--"), 1, argv)
    test.assertEqual(argv.count(url), 1, argv)


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return found


class AddressTest(unittest.TestCase):
    SCRIPTED = True  # needs no real yt-dlp (tests/e2e/scripted.py)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-hostile-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        self.fake = fake_yt_dlp.FakeExtractor(
            self.make("bin"), {"query": [{"json": RECORD}],
                               "download": fake_yt_dlp.finished_clip("Clip.mp4")})
        self.work = self.make("work")
        self.folder = self.make("videos")

    def make(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        return path

    def run_command(self, command, url, env, quality="best"):
        return fake_yt_dlp.run(["--command", command, "--url=" + url, "--quality", quality,
                                "--path", self.folder], env, cwd=self.work)

    def test_addresses_reaching_the_extractor(self):
        marker = os.path.join(self.root, "F")
        cases = [(a, a.replace("{F}", marker)) for a in OPTION_LIKE] + ODD_ADDRESSES
        for command, quality in (("info", "best"), ("download", "best"), ("download", "720")):
            for name, url in cases:
                with self.subTest(command=command, quality=quality, address=name):
                    os.remove(self.fake.log_path) if os.path.exists(self.fake.log_path) else None
                    run = self.run_command(command, url, self.fake.env(), quality)
                    self.assertEqual(run.status, 0, run.describe())
                    expected = (
                        {"title": "Clip", "duration": 0, "uploader": "Unknown", "view_count": 0,
                         "thumbnail": "", "formats": []} if command == "info" else
                        {"success": True, "message": "Download completed successfully as mp4"})
                    self.assertEqual(json.loads(run.lines[-1]), expected, run.describe())
                    calls = self.fake.calls()
                    self.assertTrue(calls)
                    for call in calls:
                        url_arguments_ok(self, call["argv"], url)
                    delivered = ["Clip.mp4"] if command == "download" else []
                    self.assertEqual((os.listdir(self.work), os.listdir(self.folder)),
                                     ([], delivered))
                    for name in delivered:
                        os.remove(os.path.join(self.folder, name))
                    self.assertFalse(os.path.exists(marker))

    @unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
    def test_option_like_addresses_run_nothing_on_yt_dlp(self):
        marker = os.path.join(self.root, "F")
        with open(os.path.join(self.root, "list.txt"), "w") as f:
            f.write("http://127.0.0.1:9/never\n")
        for command in ("info", "download"):
            for address in OPTION_LIKE:
                url = address.replace("{F}", marker)
                with self.subTest(command=command, address=address):
                    run = self.run_command(command, url, os.environ)
                    self.assertEqual(run.status, 0, run.describe())
                    record = json.loads(run.lines[-1])
                    error = record.get("error", "")
                    self.assertTrue(error.startswith("ERROR: ") and url in error, record)
                    self.assertEqual((os.listdir(self.work), os.listdir(self.folder)), ([], []))
                    self.assertFalse(os.path.exists(marker))


class SelectionTextTest(unittest.TestCase):
    SCRIPTED = True  # needs no real yt-dlp (tests/e2e/scripted.py)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-selection-")
        self.addCleanup(temporary.cleanup)
        self.folder = os.path.join(temporary.name, "videos")
        # No format entry is a candidate: a height plan writes its fallback expression.
        self.fake = fake_yt_dlp.FakeExtractor(temporary.name, {
            "query": [{"json": RECORD}], "download": fake_yt_dlp.finished_clip("Clip.mp4")})

    def download_call(self, quality, output_format):
        os.remove(self.fake.log_path) if os.path.exists(self.fake.log_path) else None
        run = fake_yt_dlp.run(["--command", "download", "--url", "http://host/v",
                               "--quality=" + quality, "--format=" + output_format,
                               "--path", self.folder], self.fake.env())
        self.assertEqual(json.loads(run.lines[-1]),
                         {"success": True,
                          "message": "Download completed successfully as " + output_format},
                         run.describe())
        # The last call downloads.
        return self.fake.calls()[-1]["argv"]

    @staticmethod
    def without(argv, options):
        # Where the address comes from (the command line or a record) is not shaped by them.
        if argv[-2:] == ["--load-info-json", "-"]:
            argv = argv[:-2]
        elif argv[-2:-1] == ["--"]:
            argv = argv[:-2]
        kept, skip = [], False
        for argument in argv:
            if skip:
                skip = False
            elif argument in options:
                skip = True
            else:
                # The mark of the file lines is new in every run; the working folder of the
                # choice is named after the quality and format.
                argument = re.sub(r"mirelune-file-[0-9a-f]{32}:", "mirelune-file-X:", argument)
                kept.append(re.sub(r"(\.mrl-[0-9a-f]+/)[0-9a-f]{8}/", r"\1CHOICE/", argument))
        return kept

    def test_texts_shape_only_the_selection_and_the_conversion(self):
        shaped = {"-f", "--use-postprocessor", "--progress-template"}
        baseline = self.without(self.download_call("best", "mp4"), shaped)
        # quality, format, the stream choice (no format entry is a candidate, so a height
        # plan falls back: its height is the text between the first two x), the conversion
        cases = [
            ("best", "mkv", "bestvideo[height<=4320]+bestaudio/best",
             ["FFmpegVideoConvertor:preferedformat=mkv"]),
            ("worst", "mp4]/bestaudio+best[ext=x", "worst[ext=mp4]/bestaudio+best[ext=x]/worst",
             []),
            ("1080]/bestaudio[ext=m4a", "mp4",
             "best[height<=t=m4a][ext=mp4]/best[height<=t=m4a]/best",
             ["FFmpegVideoConvertor:preferedformat=mp4"]),
            ("720 --exec touch F", "m\"p4 'x'",
             "best[height<=ec touch F][ext=m\"p4 'x']/best[height<=ec touch F]/best", []),
            ("[height<1]+best/worst", "webm",
             "best[height<=[height<1]+best/worst][ext=webm]/best[height<=[height<1]+best/worst]"
             "/best",
             ["FFmpegVideoConvertor:preferedformat=webm"]),
            ("1920x1080'+\"", "a b/c+d",
             "best[height<=1080'+\"][ext=a b/c+d]/best[height<=1080'+\"]/best", []),
            ("worst", "--exec=touch F", "worst[ext=--exec=touch F]/worst", []),
        ]
        for quality, output_format, expression, conversion in cases:
            with self.subTest(quality=quality, format=output_format):
                argv = self.download_call(quality, output_format)
                self.assertEqual(self.without(argv, shaped), baseline)
                self.assertEqual(argv[argv.index("-f") + 1], expression)
                steps = [argv[i + 1] for i, a in enumerate(argv[:-1])
                         if a == "--use-postprocessor"]
                self.assertEqual(steps, conversion)


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class DownloadFolderTest(media.ServedMediaTest):
    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-folders-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        os.chmod(self.root, 0o777)

    def download(self, path, cwd=None, as_nobody=False):
        """Runs a download into `path`; `as_nobody`: where we are root, whom permissions
        do not stop, as the user nobody."""
        def drop():
            os.setgid(65534)
            os.setuid(65534)
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        os.chmod(home, 0o777)
        binary = program.binary()
        drop_to_nobody = as_nobody and os.geteuid() == 0
        if drop_to_nobody:
            # A copy that nobody can reach, whatever the build folder's permissions.
            binary = os.path.join(home, os.path.basename(binary))
            if not os.path.exists(binary):
                shutil.copy(program.binary(), binary)
        result = subprocess.run(
            [binary, "--command", "download", "--url", self.server.url(media.CLIP),
             "--quality", "worst", "--format", "mp4", "--path", path],
            cwd=cwd or self.root, env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=120, preexec_fn=drop if drop_to_nobody else None)
        return program.Run(result.returncode, result.stdout.decode("utf-8", "replace"),
                           result.stderr.decode("utf-8", "replace"))

    def files(self):
        return files_under(self.root) - {n for n in files_under(self.root)
                                         if n.startswith("home" + os.sep)}

    def test_folders_used_as_named(self):
        os.mkdir(os.path.join(self.root, "real"))
        os.symlink("real", os.path.join(self.root, "link"))
        cases = [
            # --path, working folder (relative to the root), where the file lands
            ("100%", None, "100%/clip.mp4"),
            ("%(id)s", None, "%(id)s/clip.mp4"),
            ("subtitle:videos", None, "subtitle:videos/clip.mp4"),
            ("subtitle:videos", "", "subtitle:videos/clip.mp4"),
            ("Vid\u00e9os \u65e5\u672c", None, "Vid\u00e9os \u65e5\u672c/clip.mp4"),
            ("trailing/", None, "trailing/clip.mp4"),
            ("relative/one", "", "relative/one/clip.mp4"),
            ("link/new", None, "real/new/clip.mp4"),
        ]
        for path, cwd, landed in cases:
            with self.subTest(path=path, relative=cwd is not None):
                before = self.files()
                run = self.download(path if cwd is not None else os.path.join(self.root, path),
                                    cwd=os.path.join(self.root, cwd) if cwd else None)
                self.assertEqual(run.lines[-1], '{"success": true, "message": '
                                 '"Download completed successfully as mp4"}', run.describe())
                self.assertEqual(self.files() - before, {landed})
                os.remove(os.path.join(self.root, landed))

    def test_folders_refused(self):
        file = os.path.join(self.root, "file")
        with open(file, "w") as f:
            f.write("keep")
        locked = os.path.join(self.root, "locked")
        os.mkdir(locked, 0o555)
        os.chmod(locked, 0o555)
        cases = [
            (file, False, "cannot create folder %s: Not a directory" % file),
            (os.path.join(file, "sub"),
             False, "cannot create folder %s: Not a directory" % os.path.join(file, "sub")),
            (os.path.join(locked, "new"), True,
             "cannot create folder %s: Permission denied" % os.path.join(locked, "new")),
        ]
        for path, as_nobody, message in cases:
            with self.subTest(path=path):
                run = self.download(path, as_nobody=as_nobody)
                self.assertEqual((run.status, run.stdout), (3, ""), run.describe())
                self.assertEqual(run.stderr, "%s: error: %s\n"
                                 % (os.path.basename(program.binary()), message))
                self.assertEqual(self.files(), {"file"})
        with open(file) as f:
            self.assertEqual(f.read(), "keep")

    def test_read_only_folder_fails_the_download(self):
        locked = os.path.join(self.root, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        run = self.download(locked, as_nobody=True)
        self.assertEqual(run.status, 0, run.describe())
        record = json.loads(run.lines[-1])
        self.assertEqual(list(record), ["success", "error"])
        self.assertIn("Permission denied", record["error"])
        # The download's working folder cannot be made there: no clean-up runs where the run
        # made nothing, and no line says it could not list or remove anything.
        self.assertEqual(run.lines[-2], "Download failed: " + record["error"])
        self.assertEqual([l for l in run.lines if l.startswith("Error cleaning up")], [],
                         run.lines)
        self.assertEqual(self.files(), set())


if __name__ == "__main__":
    unittest.main()
