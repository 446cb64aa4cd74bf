"""`info` on the real yt-dlp, against media served on 127.0.0.1."""

import json
import os
import tempfile
import unittest

import media
import program

REAL_YT_DLP = True


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class InfoRealTest(media.ServedMediaTest):
    def setUp(self):
        self.server.clear_log()

    def info(self, url, cwd=None):
        run = program.run(["--command", "info", "--url", url], cwd=cwd)
        self.assertEqual(run.status, 0, run.describe())
        self.assertEqual(len(run.lines), 1, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        return run

    def test_dash_manifest_lists_the_two_video_streams(self):
        run = self.info(self.server.url(media.DASH_MANIFEST))
        # yt-dlp's generic extractor names the video after the manifest's file and reports
        # no duration, uploader, view count or thumbnail; the audio stream "2" has no video.
        self.assertEqual(
            run.lines[0],
            '{"title": "manifest", "duration": 0, "uploader": "Unknown", "view_count": 0, '
            '"thumbnail": "", "formats": ['
            '{"format_id": "0", "ext": "mp4", "resolution": "640x360", "filesize": 0, '
            '"quality": 360}, '
            '{"format_id": "1", "ext": "mp4", "resolution": "1280x720", "filesize": 0, '
            '"quality": 720}]}')
        # One query, and it fetched no media.
        self.assertEqual(self.server.log(), [("GET", "/dash/manifest.mpd", None, 200)])

    def test_address_that_answers_404_gives_the_error_record(self):
        self.server.not_found = {"/dash/manifest.mpd"}
        try:
            run = self.info(self.server.url(media.DASH_MANIFEST))
        finally:
            self.server.not_found = set()
        record = json.loads(run.lines[0])
        self.assertEqual(list(record), ["error"])
        self.assertTrue(record["error"].startswith("ERROR: "), record)
        self.assertIn("HTTP Error 404: Not Found", record["error"])

    def test_address_that_reads_as_an_option_runs_nothing(self):
        with tempfile.TemporaryDirectory() as cwd, tempfile.TemporaryDirectory() as other:
            marker = os.path.join(other, "touched")
            run = program.run(["--command", "info", "--url=--exec=touch " + marker], cwd=cwd)
            self.assertEqual(run.status, 0, run.describe())
            self.assertEqual(len(run.lines), 1, run.describe())
            record = json.loads(run.lines[0])
            self.assertEqual(list(record), ["error"])
            self.assertTrue(record["error"].startswith("ERROR: "), record)
            self.assertFalse(os.path.exists(marker))
            self.assertEqual(os.listdir(cwd), [])
            self.assertEqual(os.listdir(other), [])


if __name__ == "__main__":
    unittest.main()
