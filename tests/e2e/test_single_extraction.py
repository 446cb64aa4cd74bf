"""Each run extracts its address once: the server sees one request for the manifest, and
the lines of the run are those of a run that asked for it at every query."""

import json
import os
import tempfile
import unittest

import media
import media_server
import program
import test_download_real as real

REAL_YT_DLP = True

MANIFEST = "/" + media.DASH_MANIFEST


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class SingleExtractionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        fixtures = media.get()
        cls.server = media_server.MediaServer(
            fixtures.root, content_types=fixtures.content_types).start()
        cls.addClassCleanup(cls.server.stop)
        cls.url = cls.server.url(media.DASH_MANIFEST)

    def setUp(self):
        self.server.not_found = set()
        self.server.clear_log()
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-single-")
        self.addCleanup(temporary.cleanup)
        self.folder = temporary.name
        self.lines = real.DownloadRealTest("run")

    def assert_one_extraction(self, run):
        self.assertEqual(self.server.count(MANIFEST), 1, (self.server.log(), run.describe()))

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
             + [real.PROGRESS, real.FINISHED, "Download error: " + error,
                "Removed partial file: manifest.f2.m4a.part", "Download failed: " + error],
             lambda error: json.dumps({"success": False, "error": error})),
        ]
        for name, quality, not_found, lines, last_line in cases:
            with self.subTest(name):
                self.server.clear_log()
                self.server.not_found = not_found
                folder = os.path.join(self.folder, name)
                run = program.run(["--command", "download", "--url", self.url, "--quality",
                                   quality, "--format", "mp4", "--path", folder])
                self.assertEqual(run.status, 0, run.describe())
                error = json.loads(run.lines[-1]).get("error", "")
                if not_found:
                    self.assertTrue(error.startswith("ERROR: "), error)
                    self.assertIn("HTTP Error 404: Not Found", error)
                self.lines.assert_our_lines(
                    run, ["Downloading with quality: %s, format: mp4" % quality]
                    + lines(error), last_line(error))
                self.assert_one_extraction(run)

    def test_info(self):
        run = program.run(["--command", "info", "--url", self.url, "--path", self.folder])
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(len(run.lines), 1, run.describe())
        record = json.loads(run.lines[0])
        self.assertEqual([f["format_id"] for f in record["formats"]], ["0", "1"])
        self.assert_one_extraction(run)


if __name__ == "__main__":
    unittest.main()
