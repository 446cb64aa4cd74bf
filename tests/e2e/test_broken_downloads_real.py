"""`download` on the real yt-dlp and FFmpeg where the result would be a broken file: a
missing fragment, a full disk at each stage, a title longer than a file name may be."""

import json
import os
import tempfile
import unittest

import media
import program

REAL_YT_DLP = True

NO_SPACE = "No space left on device"
# 88 characters, 264 bytes in UTF-8: longer than a file name may be.
LONG_TITLE = "長い題名の動画を保存する試験です" * 5 + "日本語の題名です"
assert len(LONG_TITLE) == 88 and len(LONG_TITLE.encode()) == 264


def dash_bytes(representation_id):
    """The bytes of one DASH representation's segment files."""
    folder = os.path.join(media.get().root, os.path.dirname(media.DASH_MANIFEST))
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)
               if "stream%s" % representation_id in name)


def fixture_bytes(path):
    return os.path.getsize(os.path.join(media.get().root, path))


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class BrokenDownloadsTest(media.ServedMediaTest):
    def setUp(self):
        self.server.not_found = set()
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-broken-")
        self.addCleanup(temporary.cleanup)
        self.temporary = temporary.name

    def download(self, url, quality, output_format, folder):
        run = program.run(["--command", "download", "--url", url, "--quality", quality,
                           "--format", output_format, "--path", folder])
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        return run, json.loads(run.lines[-1])

    def small_disk(self, kilobytes):
        return media.small_disk(self, kilobytes, self.temporary)

    def assert_failed(self, run, record, needle):
        self.assertIs(record["success"], False, run.describe())
        self.assertIn(needle, record["error"], run.describe())
        self.assertIn("Download error: " + record["error"], run.lines, run.describe())
        self.assertIn("Download failed: " + record["error"], run.lines, run.describe())

    def test_a_missing_fragment_fails_the_download(self):
        self.server.not_found = {"/dash/chunk-stream%s-00002.m4s" % media.DASH_AUDIO_ID}
        folder = os.path.join(self.temporary, "out")

        run, record = self.download(self.server.url(media.DASH_MANIFEST), "1280x720", "mp4",
                                    folder)

        self.assert_failed(run, record, "ERROR: ")
        self.assertNotIn("manifest.mp4", program.listing(folder))
        self.assertNotIn("WORK/manifest.mp4", program.listing(folder))
        self.assertNotIn("Download completed successfully", run.lines)

    def test_a_full_disk_fails_with_its_cause_and_leaves_no_final_file(self):
        video, audio = dash_bytes("1"), dash_bytes(media.DASH_AUDIO_ID)
        clip, tone = fixture_bytes(media.CLIP), fixture_bytes(media.TONE)
        cases = [
            # name, address, quality, format, disk size in KiB
            ("transfer", media.DASH_MANIFEST, "1280x720", "mp4", video // 2048),
            ("merge", media.DASH_MANIFEST, "1280x720", "mp4", (video + audio) * 3 // 2048),
            ("conversion", media.CLIP, "best", "mkv", clip * 3 // 2048),
            ("mp3 step", media.TONE, "best", "mp3", tone // 1024 + 40),
        ]
        for name, path, quality, output_format, size in cases:
            with self.subTest(name):
                folder = self.small_disk(size)
                run, record = self.download(self.server.url(path), quality, output_format,
                                            folder)
                self.assert_failed(run, record, NO_SPACE)
                # A failed run leaves nothing: no stream hidden in a working folder.
                self.assertEqual(program.listing(folder), [], run.describe())

    def test_a_long_title_is_shortened_to_fit(self):
        cases = [
            # name, title, file name (without the extension)
            # A title leaves 157 bytes beside the endings of a stream's fragments.
            ("88 Japanese characters", LONG_TITLE, LONG_TITLE[:52]),
            # Each "|" becomes a character of three bytes in the file name.
            ("characters replaced", "a|" * 100, "a｜" * 39 + "a"),
            ("a title that fits", LONG_TITLE[:50], LONG_TITLE[:50]),
        ]
        for name, title, stem in cases:
            with self.subTest(name):
                self.server.aliases = {"/t/%s.mp4" % title: media.CLIP}
                folder = os.path.join(self.temporary, name)
                url = self.server.url("t/" + title + ".mp4")
                run, record = self.download(url, "best", "mp4", folder)
                self.assertIs(record["success"], True, run.describe())
                self.assertEqual(os.listdir(folder), [stem + ".mp4"])
                self.assertLessEqual(len(os.listdir(folder)[0].encode()), 255)


if __name__ == "__main__":
    unittest.main()
