"""Where a download ends up and what it leaves, on the real yt-dlp and FFmpeg against media
served on 127.0.0.1: the file reaches the folder that the path names, however it is spelled,
and each ending leaves exactly what the README says."""

import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import media
import program
from test_shared_folder_real import fragment_parts, record_of, wait_for

REAL_YT_DLP = True

SUCCESS = {"success": True, "message": "Download completed successfully as mp4"}
RATE = 16000  # bytes per second per body: a DASH download takes some seconds
HEIGHTS = {"640x360": 360, "1280x720": 720}
OTHER = {"640x360": "1280x720", "1280x720": "640x360"}


def everything(folder):
    """Every entry below `folder`, hidden ones included, as paths below it, sorted."""
    found = []
    for place, folders, files in os.walk(folder):
        found.extend(os.path.relpath(os.path.join(place, n), folder) for n in folders + files)
    return sorted(found)


def height_of(path):
    return [s["height"] for s in media.probe(path)["streams"] if s["codec_type"] == "video"][0]


@contextlib.contextmanager
def stalling(root, program_name, pattern):
    """`program_name` (ffmpeg or ffprobe) on the search path first, as a stand-in that, for
    an argument matching the shell pattern `pattern` (or the list on its standard input, where
    it reads one: a probe started ahead of its file), makes the file it yields and stalls;
    otherwise runs the real one."""
    real = shutil.which(program_name)
    folder = tempfile.mkdtemp(prefix="stall-", dir=root)
    marker = os.path.join(folder, "stalled")
    script = os.path.join(folder, program_name)
    with open(script, "w") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do case "$a" in %(p)s) touch "%(m)s"; exec sleep 30;; '
                'esac; last=$a; done\n'
                'if [ "$last" = concatf:pipe:0 ]; then list=$(cat); case "$list" in %(p)s) '
                'touch "%(m)s"; exec sleep 30;; esac\n'
                '  printf "%%s\\n" "$list" | exec "%(r)s" "$@"; fi\n'
                'exec "%(r)s" "$@"\n' % {"p": pattern, "m": marker, "r": real})
    os.chmod(script, 0o755)
    before = os.environ["PATH"]
    os.environ["PATH"] = folder + os.pathsep + before
    try:
        yield marker
    finally:
        os.environ["PATH"] = before


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class DownloadFolderTest(media.ServedMediaTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.fixtures.root, media.CLIP), "rb") as f:
            cls.clip = f.read()

    def setUp(self):
        self.root = os.path.realpath(self.fresh_server_and_root("mirelune-folder-"))

    def download(self, path, cwd, url=None, quality="best"):
        return program.run(["--command", "download", "--url", url or self.server.url(media.CLIP),
                            "--quality", quality, "--format", "mp4", "--path", path], cwd=cwd)

    def test_the_file_reaches_the_folder_however_its_path_is_spelled(self):
        cases = [
            # name, the path given, the run's folder below the case's, the folder meant
            ("dot", ".", "d", "d"),
            ("dot and separator", "./", "d", "d"),
            ("the parent", "..", "d/sub", "d"),
            ("a folder below the dot", "./x", "d", "d/x"),
            ("up and down again", "a/../b", "d", "d/b"),
            ("a trailing dot", "z/.", "d", "d/z"),
            ("a trailing separator", "x/", "d", "d/x"),
            ("a relative path", "rel/sub", "d", "d/rel/sub"),
            ("doubled separators", "{case}//d//w", "d", "d/w"),
            ("an absolute path with dots", "{case}/d/./q/../w", "d", "d/w"),
            ("a folder through a link", "link", "d", "target"),
            ("up from a link", "link/../up", "d", "up"),
            ("the root's doubled slash", "//{case_rel}/d/r", "d", "d/r"),
        ]
        for name, path, cwd, meant in cases:
            with self.subTest(name):
                case = os.path.join(self.root, name.replace(" ", "-"))
                os.makedirs(os.path.join(case, cwd))
                os.makedirs(os.path.join(case, "target"))
                os.symlink(os.path.join(case, "target"), os.path.join(case, "d", "link"))
                path = path.format(case=case, case_rel=case.lstrip("/"))
                run = self.download(path, os.path.join(case, cwd))
                self.assertEqual(record_of(self, run), SUCCESS, run.describe())
                folder = os.path.join(case, meant)
                with open(os.path.join(folder, "clip.mp4"), "rb") as f:
                    self.assertEqual(f.read(), self.clip, run.describe())
                # Nothing hidden anywhere in the case, and no file elsewhere.
                found = [os.path.relpath(os.path.join(place, n), case)
                         for place, folders, files in os.walk(case) for n in files + folders]
                self.assertEqual([f for f in found if program.WORKING_FOLDER_PREFIX in f], [],
                                 run.describe())
                self.assertEqual([f for f in found if f.endswith("clip.mp4")],
                                 [os.path.join(meant, "clip.mp4")], run.describe())


    def test_each_ending_leaves_what_the_readme_says(self):
        dash_video = {"/dash/chunk-stream1-00003.m4s"}
        cases = [
            # name, address, quality, paths answered 404, what the folder holds afterwards
            ("success", media.CLIP, "best", set(), ["clip.mp4"]),
            ("extractor failure", "nothing/here.mp4", "best", set(), []),
            ("a 404 on a video fragment", media.DASH_MANIFEST, "1280x720", dash_video, []),
            ("a 404 on an audio fragment", media.DASH_MANIFEST, "1280x720",
             set(media.dash_paths_of(media.DASH_AUDIO_ID)), []),
        ]
        for name, path, quality, not_found, left in cases:
            with self.subTest(name):
                folder = os.path.join(self.root, name.replace(" ", "-"))
                self.server.not_found = not_found
                run = self.download(folder, None, self.server.url(path), quality)
                record = record_of(self, run)
                self.assertEqual(record["success"], path == media.CLIP, run.describe())
                self.assertEqual(everything(folder), left, run.describe())

    def kill_when(self, args, folder, condition, what):
        """Starts the program with `args`, kills it once `condition` holds and waits for
        what it started to end."""
        with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
            child = program.start(args, home, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            try:
                wait_for(condition, what)
            finally:
                child.send_signal(signal.SIGKILL)
                child.wait(timeout=30)
        wait_for(lambda: not program.processes_naming(folder), "yt-dlp's end")

    def test_a_killed_run_then_the_same_or_another_quality(self):
        url = self.server.url(media.DASH_MANIFEST)
        kills = [
            # name, the stand-in that stalls (program, argument) or none, the rate limit
            ("transfer", None, RATE),
            ("merge", ("ffmpeg", "*.temp.mp4"), 0),
            ("check", ("ffprobe", "*/manifest.mp4"), 0),
        ]
        for kill, stall, rate in kills:
            for first in ("640x360", "1280x720"):
                for second in (first, OTHER[first]):
                    with self.subTest(kill=kill, first=first, second=second):
                        folder = os.path.join(self.root, "%s-%s-%s" % (kill, first, second))
                        args = ["--command", "download", "--url", url, "--quality", first,
                                "--format", "mp4", "--path", folder]
                        self.server.rate_limit = rate
                        with contextlib.ExitStack() as stack:
                            if stall:
                                marker = stack.enter_context(stalling(self.root, *stall))
                                done = lambda: os.path.exists(marker)
                            else:
                                done = lambda: fragment_parts(folder)
                            self.kill_when(args, folder, done, "the run's " + kill)
                        self.server.rate_limit = 0
                        # Only an interrupted run leaves its working folder.
                        self.assertEqual(program.working_folders(folder) != [], True)
                        run = self.download(folder, None, url, second)
                        record = record_of(self, run)
                        if kill == "transfer" and "HTTP Error 416" in record.get("error", ""):
                            # yt-dlp resumed a fragment the kill left whole, and the server
                            # has no byte after it: that run fails and leaves nothing, so
                            # the next one starts afresh.
                            self.assertEqual(everything(folder), [], run.describe())
                            run = self.download(folder, None, url, second)
                            record = record_of(self, run)
                        self.assertEqual(record, SUCCESS, run.describe())
                        self.assertEqual(everything(folder), ["manifest.mp4"], run.describe())
                        self.assertEqual(height_of(os.path.join(folder, "manifest.mp4")),
                                         HEIGHTS[second], run.describe())

    def feed(self, name, *urls):
        """The address of an RSS feed `name` served with an item for each of `urls`: a
        playlist."""
        feed = os.path.join(self.fixtures.root, "list", name)
        os.makedirs(os.path.dirname(feed), exist_ok=True)
        with open(feed, "w") as f:
            f.write('<?xml version="1.0"?><rss version="2.0"><channel><title>list</title>'
                    + "".join('<item><title>entry %d</title><link>%s</link></item>' % (i, url)
                              for i, url in enumerate(urls)) + '</channel></rss>')
        self.server.content_types["*.rss"] = "application/rss+xml"
        self.addCleanup(self.server.content_types.pop, "*.rss", None)
        return self.server.url("list/" + name)

    def test_a_playlist_whose_second_entry_fails_saves_the_first(self):
        url = self.feed("feed.rss", self.server.url(media.CLIP),
                        self.server.url(media.DASH_MANIFEST))
        # The second entry is found, and its download fails part way.
        self.server.not_found = {"/dash/chunk-stream1-00003.m4s"}
        folder = os.path.join(self.root, "playlist")
        run = self.download(folder, None, url)
        record = record_of(self, run)
        self.assertIs(record["success"], False, run.describe())
        names = everything(folder)
        self.assertEqual(len(names), 1, run.describe())
        with open(os.path.join(folder, names[0]), "rb") as f:
            self.assertEqual(f.read(), self.clip, run.describe())
        self.assertIn("Saved: " + names[0], run.lines, run.describe())

    def test_a_playlist_delivers_each_entry_and_an_empty_one_fails(self):
        # Each entry's file, with the playlist's end told, makes a success; a playlist without
        # a video would put nothing in the folder.
        whole = self.download(os.path.join(self.root, "whole"), None,
                              self.feed("two.rss", self.server.url(media.CLIP),
                                        self.server.url(media.CLIP) + "?again"))
        self.assertEqual(record_of(self, whole), SUCCESS, whole.describe())
        names = everything(os.path.join(self.root, "whole"))
        self.assertEqual(len(names), 2, whole.describe())
        for name in names:
            with open(os.path.join(self.root, "whole", name), "rb") as f:
                self.assertEqual(f.read(), self.clip, whole.describe())
        empty = self.download(os.path.join(self.root, "empty"), None, self.feed("empty.rss"))
        error = "the playlist holds no video to download"
        self.assertEqual(record_of(self, empty), {"success": False, "error": error},
                         empty.describe())
        self.assertEqual(everything(os.path.join(self.root, "empty")), [], empty.describe())


if __name__ == "__main__":
    unittest.main()
