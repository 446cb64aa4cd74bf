"""`download` on the real yt-dlp of files served as plain `.mp4` addresses, whose records give
no playing time, and from a page whose record gives one: the finished file must read as media
to its end, and without ffprobe the download goes on with one warning on the error stream."""

import contextlib
import json
import os
import shutil
import tempfile
import unittest

import media
import media_server
import program

REAL_YT_DLP = True

NOT_CHECKED = "Warning: ffprobe not found; the downloaded file was not checked (clip.mp4)"
LONG_SECONDS = 20
# The first bytes of a clip whose index is at the front: the index states the whole time.
CUT_BYTES = 20000
# A page whose record gives a playing time: schema.org's VideoObject, which yt-dlp reads.
PAGE = """<!DOCTYPE html>
<html><head><title>page</title>
<script type="application/ld+json">
{"@context": "https://schema.org", "@type": "VideoObject", "name": "cut",
 "contentUrl": "%s", "encodingFormat": "video/mp4", "duration": "PT%dS"}
</script></head><body></body></html>
"""


@contextlib.contextmanager
def search_path_without_ffprobe():
    """While active, the search path is one folder holding only yt-dlp, FFmpeg and Python."""
    folder = tempfile.mkdtemp(prefix="mirelune-no-ffprobe-")
    for name in ("yt-dlp", "ffmpeg", "python3"):
        found = shutil.which(name)
        if found is None:
            raise RuntimeError("%s is not installed" % name)
        os.symlink(os.path.realpath(found), os.path.join(folder, name))
    saved = os.environ["PATH"]
    os.environ["PATH"] = folder
    try:
        yield
    finally:
        os.environ["PATH"] = saved
        shutil.rmtree(folder, True)


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class MediaCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = tempfile.mkdtemp(prefix="mirelune-media-check-")
        cls.addClassCleanup(shutil.rmtree, root, True)
        with open(os.path.join(media.get().root, media.CLIP), "rb") as f:
            clip = f.read()
        served = {
            "good/clip.mp4": clip,
            "page/page.mp4": b"<!DOCTYPE html>\n<html><body>Video not found</body></html>\n",
            # The file type and the start of the header, as a transfer cut short leaves it.
            "head/head.mp4": clip[:64],
        }
        long_clip = os.path.join(root, "long.mp4")
        media.make_clip(long_clip, LONG_SECONDS)
        with open(long_clip, "rb") as f:
            served["cut/cut.mp4"] = f.read()[:CUT_BYTES]
        for path, data in served.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "wb") as f:
                f.write(data)
        cls.server = media_server.MediaServer(root).start()
        cls.addClassCleanup(cls.server.stop)
        with open(os.path.join(root, "cut", "page.html"), "w") as f:
            f.write(PAGE % (cls.server.url("cut/cut.mp4"), LONG_SECONDS))

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-check-")
        self.addCleanup(temporary.cleanup)
        self.folder = temporary.name

    def download(self, path):
        run = program.run(["--command", "download", "--url", self.server.url(path),
                           "--quality", "best", "--format", "mp4", "--path", self.folder])
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        return run, json.loads(run.lines[-1])

    def test_a_file_that_is_not_media_fails_the_download(self):
        cases = [
            # served path, the failure text's beginning
            ("page/page.mp4", "the downloaded file cannot be read as media (page.mp4): "),
            ("head/head.mp4", "the downloaded file holds no media stream (head.mp4)"),
        ]
        for path, failure in cases:
            with self.subTest(path):
                run, record = self.download(path)

                self.assertIs(record["success"], False, run.describe())
                self.assertTrue(record["error"].startswith(failure), run.describe())
                self.assertIn("Download failed: " + record["error"], run.lines, run.describe())
                self.assertNotIn("Download completed successfully", run.lines, run.describe())
                # The file is this run's own, in its working folder: it goes, so that the
                # next run does not take it as already downloaded. Nothing else is left.
                self.assertIn("Removed partial file: " + os.path.basename(path), run.lines)
                self.assertEqual(program.listing(self.folder), [])

    def test_a_clip_cut_short_under_a_whole_index_is_incomplete(self):
        cases = [
            # served path, the playing time of its record
            ("cut/cut.mp4", None),
            ("cut/page.html", LONG_SECONDS),
        ]
        for path, duration in cases:
            with self.subTest(path):
                info = program.run(["--command", "info", "--url", self.server.url(path)])
                self.assertEqual(json.loads(info.lines[-1])["duration"], duration or 0,
                                 info.describe())
                self.folder = tempfile.mkdtemp(prefix="cut-", dir=self.folder)

                run, record = self.download(path)

                self.assertEqual(record, {"success": False, "error":
                                          "the downloaded file is incomplete (cut.mp4)"},
                                 run.describe())
                self.assertIn("Download failed: " + record["error"], run.lines, run.describe())
                # The cut file was this run's own, in its working folder: it goes.
                self.assertIn("Removed partial file: cut.mp4", run.lines, run.describe())
                self.assertEqual(program.listing(self.folder), [])

    def test_a_good_clip_passes_and_is_not_warned_about(self):
        run, record = self.download("good/clip.mp4")

        self.assertEqual(record, {"success": True,
                                  "message": "Download completed successfully as mp4"},
                         run.describe())
        self.assertNotIn("ffprobe", run.stderr, run.describe())

    def test_without_ffprobe_the_download_succeeds_with_one_warning(self):
        with search_path_without_ffprobe():
            run, record = self.download("good/clip.mp4")

        self.assertIs(record["success"], True, run.describe())
        self.assertEqual([NOT_CHECKED], [line for line in run.stderr.splitlines()
                                         if "ffprobe" in line.lower()], run.describe())
        self.assertEqual(media.probe(os.path.join(self.folder, "clip.mp4"))["format"]["nb_streams"],
                         2)


if __name__ == "__main__":
    unittest.main()
