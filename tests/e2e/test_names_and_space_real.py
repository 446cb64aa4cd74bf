"""`download` on the real yt-dlp and FFmpeg at the edges of names and space: a long title
beside long stream ids, a title cut next to a combining mark, and a failed transfer on a
nearly full disk, which is not a full disk."""

import json
import os
import re
import tempfile
import unittest

import media
import program

REAL_YT_DLP = True

NO_SPACE = "No space left on device"
# The longest name yt-dlp makes from a title, a fragment of one stream of a merge, with a
# format id of 64 bytes, an extension of 10 and a fragment number of 6 digits.
LONGEST_ENDINGS = ".f" + "i" * 64 + "." + "e" * 10 + ".part-Frag999999.part"
TITLE_ROOM = 255 - len(LONGEST_ENDINGS)
assert TITLE_ROOM == 157

# DASH representation ids of 34 to 40 characters, in place of "0", "1" and "2".
LONG_IDS = {"0": "video-360p-avc1-42c01e-150k-" + "a" * 10,
            "1": "video-720p-avc1-42c01f-300k-" + "b" * 12,
            "2": "audio-aac-mp4a-40-2-64k-" + "c" * 10}
assert sorted(len(i) for i in LONG_IDS.values()) == [34, 38, 40]
LONG_ID_MANIFEST = "dash/long-ids.mpd"

_long_id_manifest_made = False


def long_id_manifest():
    """The DASH manifest of the fixtures with LONG_IDS, its segments named as before; made
    once per process, beside the fixtures' own manifest."""
    global _long_id_manifest_made
    root = media.get().root
    if not _long_id_manifest_made:
        with open(os.path.join(root, media.DASH_MANIFEST), encoding="utf-8") as f:
            text = f.read()

        def renamed(match):
            old = match.group(1)
            body = match.group(2).replace("$RepresentationID$", old)
            return '<Representation id="%s"%s</Representation>' % (LONG_IDS[old], body)

        text, count = re.subn(r'<Representation id="(\d)"(.*?)</Representation>', renamed,
                              text, flags=re.S)
        assert count == 3, text
        with open(os.path.join(root, LONG_ID_MANIFEST), "w", encoding="utf-8") as f:
            f.write(text)
        _long_id_manifest_made = True
    return LONG_ID_MANIFEST


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class NamesAndSpaceTest(media.ServedMediaTest):
    def setUp(self):
        self.server.not_found = set()
        self.server.aliases = {}
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-names-")
        self.addCleanup(temporary.cleanup)
        self.temporary = temporary.name

    def download(self, url, quality, folder):
        run = program.run(["--command", "download", "--url", url, "--quality", quality,
                           "--format", "mp4", "--path", folder])
        self.assertEqual(run.status, 0, run.describe())
        self.assertTrue(run.complete_last_line, run.describe())
        return run, json.loads(run.lines[-1])

    def small_disk(self, kilobytes):
        return media.small_disk(self, kilobytes, self.temporary)

    def test_a_failed_transfer_on_a_nearly_full_disk_is_not_called_a_full_disk(self):
        folder = self.small_disk(2048)
        with open(os.path.join(folder, "user.bin"), "wb") as f:
            f.write(b"\0" * (1300 * 1024))
        self.server.not_found = media.dash_paths_of(media.DASH_AUDIO_ID)

        run, record = self.download(self.server.url(media.DASH_MANIFEST), "1280x720", folder)

        self.assertIs(record["success"], False, run.describe())
        self.assertIn("ERROR: ", record["error"], run.describe())
        self.assertNotIn(NO_SPACE, record["error"], run.describe())
        self.assertNotIn(NO_SPACE, run.stdout, run.describe())
        # The disk was nearly full when the transfer failed: the case is the one meant.
        stat = os.statvfs(folder)
        self.assertLess(stat.f_bavail * stat.f_frsize, 1024 * 1024)
        self.assertIn("user.bin", os.listdir(folder))

    def test_a_long_title_fits_beside_long_stream_ids(self):
        # 200 bytes; the cut falls inside a character of three bytes.
        title = "ab" + "題" * 66
        assert len(title.encode()) == 200
        self.server.aliases = {"/dash/%s.mpd" % title: long_id_manifest()}
        folder = os.path.join(self.temporary, "out")

        run, record = self.download(self.server.url("dash/%s.mpd" % title), "1280x720",
                                    folder)

        self.assertIs(record["success"], True, run.describe())
        # The longest whole-character start of the title within the room.
        stem = "ab" + "題" * ((TITLE_ROOM - 2) // 3)
        self.assertEqual([stem + ".mp4"], os.listdir(folder), run.describe())
        streams = {s["codec_type"] for s in media.probe(os.path.join(folder, stem + ".mp4"))
                   ["streams"]}
        self.assertEqual({"video", "audio"}, streams)

    def test_a_cut_title_keeps_each_letter_with_its_marks(self):
        acute, dot_below = "\u0301", "\u0323"
        cases = [
            # name, title, file name (without the extension)
            # The cut falls between "e" and its mark, here and 43 bytes further on.
            ("mark after the cut", "a" * 156 + "e" + acute + "b" * 40 + "e" + acute + "c" * 5,
             "a" * 156),
            ("second mark after the cut", "a" * 154 + "e" + acute + dot_below + "b" * 60,
             "a" * 154),
            ("letter after the cut", "a" * 154 + "e" + acute + "xyz" * 20,
             "a" * 154 + "e" + acute),
        ]
        for name, title, stem in cases:
            with self.subTest(name):
                self.assertLessEqual(len(stem.encode()), TITLE_ROOM)
                self.server.aliases = {"/t/%s.mp4" % title: media.CLIP}
                folder = os.path.join(self.temporary, name)

                run, record = self.download(self.server.url("t/%s.mp4" % title), "best", folder)

                self.assertIs(record["success"], True, run.describe())
                self.assertEqual([stem + ".mp4"], os.listdir(folder), run.describe())


if __name__ == "__main__":
    unittest.main()
