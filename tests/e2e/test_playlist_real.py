"""A playlist (an RSS feed of direct clips, which yt-dlp's generic extractor reads as one)
downloads in one yt-dlp run for best, worst and mp3, and in two for a height (the run that
finds the address a playlist, then the one of the fall-back for every entry), never with a
query of the whole playlist: the feed is asked for once a run. Every entry lands in the
folder under the name that yt-dlp alone gives it."""

import json
import os
import subprocess
import tempfile
import unittest

import media
import media_server
import program
import test_download_real as real

REAL_YT_DLP = True

TITLES = ["one", "two", "three"]
FEED = "list/feed.rss"


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class PlaylistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fixtures = media.get()
        feed = os.path.join(fixtures.root, FEED)
        os.makedirs(os.path.dirname(feed), exist_ok=True)
        cls.server = media_server.MediaServer(
            fixtures.root, content_types=dict(fixtures.content_types,
                                              **{"*.rss": "application/rss+xml"})).start()
        cls.addClassCleanup(cls.server.stop)
        with open(feed, "w") as f:
            f.write('<?xml version="1.0"?><rss version="2.0"><channel><title>list</title>'
                    + "".join("<item><title>%s</title><link>%s</link></item>"
                              % (title, cls.server.url(media.CLIP)) for title in TITLES)
                    + "</channel></rss>")
        cls.url = cls.server.url(FEED)
        with open(os.path.join(fixtures.root, media.CLIP), "rb") as f:
            cls.clip = f.read()

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-playlist-")
        self.addCleanup(temporary.cleanup)
        self.folder = temporary.name
        self.lines = real.DownloadRealTest("run")

    def run_counted(self, args):
        """The run of `args` and the yt-dlp runs it started, each its arguments."""
        log = tempfile.mktemp(prefix="mirelune-starts-", dir=self.folder)
        with program.counting_yt_dlp(log):
            run = program.run(args)
        return run, program.runs_in(log)

    def yt_dlp_alone(self, folder):
        """The names that yt-dlp gives the entries, run by itself on the feed."""
        subprocess.run(["yt-dlp", "--ignore-config", "-q", "-f",
                        "bestvideo[height<=4320]+bestaudio/best", "--recode-video", "mp4", "-o",
                        os.path.join(folder, "%(title)s.%(ext)s"), "--", self.url],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        return sorted(os.listdir(folder))

    def test_downloads(self):
        completed = lambda f: json.dumps(
            {"success": True, "message": "Download completed successfully as %s" % f})
        cases = [
            # quality, format, the planner's lines, yt-dlp runs, extension
            ("best", "mp4", [], 1, "mp4"),
            ("worst", "mp4", [], 1, "mp4"),
            ("best", "mp3", [], 1, "mp3"),
            ("1280x720", "mp4", ["Looking for video with height: 720, format: mp4",
                                 "No suitable format found, using fallback"], 2, "mp4"),
        ]
        alone = self.yt_dlp_alone(os.path.join(self.folder, "alone"))
        self.assertEqual(alone, sorted(t + ".mp4" for t in TITLES))
        for quality, output_format, plan, runs_expected, extension in cases:
            with self.subTest(quality=quality, format=output_format):
                self.server.clear_log()
                folder = os.path.join(self.folder, quality + "-" + output_format)
                run, runs = self.run_counted(
                    ["--command", "download", "--url", self.url, "--quality", quality,
                     "--format", output_format, "--path", folder])
                self.assertEqual(run.status, 0, run.describe())
                self.assertEqual(len(runs), runs_expected, (runs, run.describe()))
                # Never a query of the playlist: every run downloads.
                for arguments in runs:
                    self.assertNotIn("-J", arguments, run.describe())
                self.assertEqual(self.server.count("/" + FEED, "GET"), runs_expected,
                                 (self.server.log(), run.describe()))
                # A playlist's record has no formats: no list of them.
                self.assertNotIn("Available formats:", run.lines, run.describe())
                ours = [l for l in run.lines[:-1] if real.OURS.match(l)
                        and not l.startswith(("Progress: ", "Download finished successfully"))]
                self.assertEqual(
                    ours, ["Downloading with quality: %s, format: %s" % (quality, output_format)]
                    + plan + ["Download completed successfully"], run.describe())
                self.assertEqual(run.lines[-1], completed(output_format), run.describe())
                names = sorted(os.listdir(folder))
                self.assertEqual(names, sorted(t + "." + extension for t in TITLES),
                                 run.describe())
                for name in names:
                    path = os.path.join(folder, name)
                    if extension == "mp4":
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), self.clip, name)
                    else:
                        streams = media.probe(path)["streams"]
                        self.assertEqual([s["codec_name"] for s in streams], ["mp3"], name)
                if (quality, output_format) == ("best", "mp4"):
                    self.assertEqual(names, alone)


if __name__ == "__main__":
    unittest.main()
