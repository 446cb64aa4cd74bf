"""A download removes only files it can name exactly as its own, on the real yt-dlp and
FFmpeg against media served on 127.0.0.1: what the user and other runs write under the
video's title while a height download runs stays, whether the download begun with the
planner's query is kept or falls back; and a quality whose height is no whole number
fetches no media at all."""

import os
import unittest

import media
import program
from test_shared_folder_real import Background, parts, record_of, wait_for

REAL_YT_DLP = True

MANIFEST = "/" + media.DASH_MANIFEST
CLIP = "/" + media.CLIP
RATE = 16000  # bytes per second per body: the other run takes some seconds
# The user's files, named after the video's file.
USERS = {"manifest.notes.txt": b"my notes\n", "manifest.mp4.sha256": b"0123  manifest.mp4\n"}
# A browser's download under a name that begins like the video's.
FOREIGN = {"manifest.zip.part": b"a browser's download"}


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class ExactNamesTest(media.ServedMediaTest):
    def setUp(self):
        self.root = self.fresh_server_and_root("mirelune-exact-")

    def args(self, url, quality, folder):
        return ["--command", "download", "--url", url, "--quality", quality, "--format", "mp4",
                "--path", folder]

    def write(self, folder, files):
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

    def assert_holds(self, folder, files):
        for name, data in files.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def held_run(self, args, folder, during):
        """The run of `args`, whose address's first request waits until `during` has run."""
        self.server.hold(MANIFEST, CLIP)
        run = Background(args)
        wait_for(lambda: self.server.holding() > 0, "the held request")
        during()
        self.server.rate_limit = 0
        self.server.release()
        return run.wait()

    def test_files_of_others_stay_during_a_height_download(self):
        cases = [
            # name, quality, the download is kept
            ("falls back", "2000", False),
            ("kept", "1280x720", True),
        ]
        for name, quality, kept in cases:
            with self.subTest(name):
                folder = os.path.join(self.root, name)
                # Another address of the same title, downloading as this run begins.
                self.server.rate_limit = RATE
                other = Background(self.args(self.server.url(media.DASH_MANIFEST) + "?b",
                                             "best", folder))
                wait_for(lambda: parts(folder), "the other run's partial file")
                finished = {}

                def during():
                    self.write(folder, USERS)
                    self.server.rate_limit = 0
                    record = record_of(self, other.wait())
                    self.assertIs(record["success"], True, record)
                    finished["manifest.mp4"] = self.read(os.path.join(folder, "manifest.mp4"))

                run = self.held_run(
                    self.args(self.server.url(media.DASH_MANIFEST), quality, folder), folder,
                    during)
                record = record_of(self, run)
                if kept:
                    # Downloaded in its own working folder: the other run's file holds the
                    # same bytes, so it stays as it is and this run's copy goes.
                    self.assertIs(record["success"], True, run.describe())
                self.assertEqual([l for l in run.lines if l.startswith("Removed")], [],
                                 run.describe())
                self.assertEqual(sorted(os.listdir(folder)), sorted(list(USERS) + list(finished)),
                                 run.describe())
                self.assert_holds(folder, USERS)
                self.assert_holds(folder, finished)

    def test_the_users_file_stays_during_a_fallen_back_single_file_download(self):
        folder = os.path.join(self.root, "clip")
        os.makedirs(folder)
        notes = {"clip.notes.txt": b"my notes\n"}
        run = self.held_run(self.args(self.server.url(media.CLIP), "720", folder), folder,
                            lambda: self.write(folder, notes))
        self.assertEqual(record_of(self, run), {
            "success": True, "message": "Download completed successfully as mp4"}, run.describe())
        self.assertEqual(sorted(os.listdir(folder)), ["clip.mp4", "clip.notes.txt"])
        self.assert_holds(folder, notes)
        self.assertTrue(self.read(os.path.join(folder, "clip.mp4"))
                        == self.read(os.path.join(self.fixtures.root, media.CLIP)))

    def test_a_failed_download_removes_only_its_own_partial_files(self):
        folder = os.path.join(self.root, "audio missing")
        os.makedirs(folder)
        self.server.not_found = media.dash_paths_of(media.DASH_AUDIO_ID)
        run = self.held_run(self.args(self.server.url(media.DASH_MANIFEST), "1280x720", folder),
                            folder, lambda: self.write(folder, dict(USERS, **FOREIGN)))
        record = record_of(self, run)
        self.assertIs(record["success"], False, run.describe())
        self.assertIn("HTTP Error 404", record["error"])
        removed = {l[len("Removed partial file: "):] for l in run.lines
                   if l.startswith("Removed partial file: ")}
        self.assertIn("manifest.f2.m4a.part", removed, run.describe())
        # Which of them yt-dlp leaves depends on its version; none is another's. The finished
        # video stream is the failed run's too.
        self.assertLessEqual(removed, {"manifest.f%s.%s" % (stream, ending)
                                       for stream in ("1.mp4", "2.m4a")
                                       for ending in ("part", "ytdl")} | {"manifest.f1.mp4"},
                             run.describe())
        names = os.listdir(folder)
        self.assertEqual(sorted(n for n in names if n.endswith((".part", ".ytdl"))),
                         list(FOREIGN), names)
        self.assertTrue(set(USERS) <= set(names), names)
        self.assert_holds(folder, dict(USERS, **FOREIGN))

    def test_a_height_that_is_no_whole_number_fetches_no_media(self):
        for quality in ("720p", "abc"):
            with self.subTest(quality):
                self.server.clear_log()
                folder = os.path.join(self.root, quality)
                log = os.path.join(self.root, quality + ".runs")
                with program.counting_yt_dlp(log):
                    run = program.run(self.args(self.server.url(media.DASH_MANIFEST), quality,
                                                folder))
                # The only run is a query: none was started to download, not even briefly.
                self.assertEqual([r for r in program.runs_in(log) if "--no-simulate" in r], [],
                                 program.runs_in(log))
                self.assertEqual(len(program.runs_in(log)), 1, program.runs_in(log))
                record = record_of(self, run)
                self.assertEqual(record, {
                    "success": False,
                    "error": "quality height is not a whole number: " + quality}, run.describe())
                self.assertEqual({p for _, p, _, _ in self.server.log()}, {MANIFEST},
                                 self.server.log())
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
