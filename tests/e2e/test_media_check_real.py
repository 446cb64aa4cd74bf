"""`download` on the real yt-dlp of files served as plain addresses (`.mp4`, `.mkv`, `.webm`,
`.mp3`, `.m4a`), whose records give no playing time, and from a page whose record gives one:
the finished file must read as media to its end, whatever its index or header states; every
valid file of each container passes; without ffprobe the download goes on with one warning on
the error stream."""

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


H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "100k"]
AAC = ["-c:a", "aac", "-b:a", "48k"]
VP8_OPUS = ["-c:v", "libvpx", "-deadline", "realtime", "-b:v", "100k", "-c:a", "libopus",
            "-b:a", "48k"]
FASTSTART = ["-movflags", "+faststart"]
FRAGMENTED = ["-movflags", "+frag_keyframe+empty_moov"]
SUBTITLES = "1\n00:00:01,000 --> 00:00:03,000\nsubtitle\n"
# Valid files the back end may be handed (name, seconds, what make_file is given besides): each
# container, several lengths, with subtitles, an attachment, a timecode track, an mp3's encoder
# delay (VBR and CBR), an audio stream shorter than the video.
VALID = [
    ("subtitled.mkv", 10, dict(output_args=["-map", "0", "-map", "1", "-map", "2"] + H264 + AAC + [
        "-c:s", "srt", "-attach", "ATTACHMENT", "-metadata:s:t", "mimetype=text/plain"],
        inputs=[["-i", "SUBTITLES"]])),
    ("shorter-audio.mkv", 10, dict(output_args=H264 + AAC, audio_seconds=9.4)),
    ("long.webm", 31, dict(output_args=VP8_OPUS)),
    ("vbr.mp3", 10, dict(output_args=["-c:a", "libmp3lame", "-q:a", "4"], video=False)),
    ("cbr.mp3", 47, dict(output_args=["-c:a", "libmp3lame", "-b:a", "128k"], video=False)),
    ("tone.m4a", 10, dict(output_args=AAC + FASTSTART, video=False)),
    ("timecode.mp4", 10, dict(output_args=["-map", "0", "-map", "1", "-map", "2"] + H264 + AAC + [
        "-c:s", "mov_text", "-timecode", "00:00:00:00"] + FASTSTART,
        inputs=[["-i", "SUBTITLES"]])),
    ("fragmented.mp4", 10, dict(output_args=H264 + AAC + FRAGMENTED)),
    ("index-at-end.mp4", 7, dict(output_args=H264 + AAC)),
]
# Files whose first half is served (name, seconds, output arguments, video): each index or
# header still states the whole time.
HALVED = [
    ("half.mkv", 10, H264 + AAC, True),
    ("half.webm", 10, VP8_OPUS, True),
    ("half.mp3", 10, ["-c:a", "libmp3lame", "-q:a", "4"], False),
    ("half.m4a", 10, AAC + FASTSTART, False),
    ("half-faststart.mp4", 10, H264 + AAC + FASTSTART, True),
    ("half-fragmented.mp4", 10, H264 + AAC + FRAGMENTED, True),
]


def make_served_files(root, made):
    """The files of VALID in `root`/valid and the first halves of HALVED in `root`/half; the
    whole files are made in `made`. Returns the bytes served, by served path."""
    subtitles = os.path.join(made, "subtitles.srt")
    attachment = os.path.join(made, "notes.txt")
    with open(subtitles, "w") as f:
        f.write(SUBTITLES)
    with open(attachment, "w") as f:
        f.write("an attachment\n")
    served = {}
    for name, seconds, options in VALID:
        options = json.loads(json.dumps(options).replace('"SUBTITLES"', json.dumps(subtitles))
                             .replace('"ATTACHMENT"', json.dumps(attachment)))
        path = os.path.join(made, name)
        media.make_file(path, seconds, **options)
        with open(path, "rb") as f:
            served["valid/" + name] = f.read()
    for name, seconds, output_args, video in HALVED:
        path = os.path.join(made, name)
        media.make_file(path, seconds, output_args, video=video)
        with open(path, "rb") as f:
            whole = f.read()
        served["half/" + name] = whole[:len(whole) // 2]
    return served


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
        made = os.path.join(root, "made")
        os.makedirs(made)
        served.update(make_served_files(root, made))
        cls.served = served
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

    def download(self, path, output_format="mp4"):
        run = program.run(["--command", "download", "--url", self.server.url(path),
                           "--quality", "best", "--format", output_format, "--path", self.folder])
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

    def test_the_first_half_of_each_container_is_incomplete(self):
        base = self.folder
        for name, _, _, _ in HALVED:
            with self.subTest(name):
                self.folder = tempfile.mkdtemp(prefix="half-", dir=base)

                run, record = self.download("half/" + name, name.rsplit(".", 1)[1])

                self.assertEqual(record, {"success": False, "error":
                                          "the downloaded file is incomplete (%s)" % name},
                                 run.describe())
                self.assertIn("Download failed: " + record["error"], run.lines, run.describe())
                self.assertEqual(program.listing(self.folder), [])

    def test_every_valid_file_passes_as_it_was_served(self):
        base = self.folder
        for name, _, _ in VALID:
            with self.subTest(name):
                self.folder = tempfile.mkdtemp(prefix="valid-", dir=base)
                extension = name.rsplit(".", 1)[1]

                run, record = self.download("valid/" + name, extension)

                self.assertEqual(record, {"success": True, "message":
                                          "Download completed successfully as " + extension},
                                 run.describe())
                self.assertEqual(program.listing(self.folder), [name], run.describe())
                with open(os.path.join(self.folder, name), "rb") as f:
                    self.assertEqual(f.read(), self.served["valid/" + name], name)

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
