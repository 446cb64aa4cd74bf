"""`download` on the real yt-dlp of files served as plain addresses (`.mp4`, `.mkv`, `.webm`,
`.mp3`, `.m4a`), whose records give no playing time, and from a page whose record gives one:
the finished file must read as media to its end, whatever its index or header states; every
valid file of each container passes, and so do files that players accept whose time stamps or
tags are odd (joined clips, repeated or late time stamps, tags after an MP3's frames), media
that Debian's packages ship, and HLS streams that yt-dlp converts itself; without ffprobe the
download goes on with one warning on the error stream."""

import contextlib
import glob
import json
import os
import shutil
import struct
import subprocess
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


# Sounds that others made, shipped by Debian (Ogg Vorbis).
SHIPPED_SOUNDS = "/usr/share/sounds/freedesktop/stereo"
SHIPPED_PACKAGE = "sound-theme-freedesktop"


def _ffmpeg(args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args,
                   check=True, stdin=subprocess.DEVNULL)


def _boxes(data, start, end):
    """(offset, size, type) of each ISO BMFF box in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            return
        yield at, size, kind
        at += size


def give_first_audio_packets_one_time(path):
    """Rewrites the audio track's time-to-sample table of the mp4 at `path` (index at its
    end, so that no chunk moves) so that its first packet lasts 0: the first two packets then
    share a time stamp."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    containers = (b"moov", b"trak", b"mdia", b"minf", b"stbl")
    moov = next(b for b in _boxes(data, 0, len(data)) if b[2] == b"moov")
    for at, size, kind in _boxes(data, moov[0] + 8, moov[0] + moov[1]):
        if kind == b"trak" and b"soun" in data[at:at + size]:
            table = data.find(b"stts", at, at + size) - 4
            break
    else:
        raise RuntimeError("no audio track in " + path)
    old_size = struct.unpack(">I", data[table:table + 4])[0]
    count = struct.unpack(">I", data[table + 12:table + 16])[0]
    entries = [struct.unpack(">II", data[table + 16 + 8 * i:table + 24 + 8 * i])
               for i in range(count)]
    first_count, delta = entries[0]
    entries = [(1, 0), (first_count - 1, delta)] + entries[1:]
    table_box = struct.pack(">I4sII", 16 + 8 * len(entries), b"stts", 0, len(entries)) + \
        b"".join(struct.pack(">II", *entry) for entry in entries)

    def grow_parents(start, end):
        for box_at, box_size, box_kind in _boxes(data, start, end):
            if box_kind in containers and box_at < table < box_at + box_size:
                struct.pack_into(">I", data, box_at, box_size + len(table_box) - old_size)
                grow_parents(box_at + 8, box_at + box_size)
    grow_parents(0, len(data))
    data[table:table + old_size] = table_box
    with open(path, "wb") as f:
        f.write(data)


def ape_tag(items):
    """An APEv2 tag (header, items, footer) of (key, value bytes, binary) items."""
    body = b"".join(struct.pack("<II", len(value), 2 if binary else 0) + key.encode() + b"\0" +
                    value for key, value, binary in items)

    def frame(is_header):
        flags = 0x80000000 | (0x20000000 if is_header else 0)
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + \
            b"\0" * 8
    return frame(True) + body + frame(False)


def make_odd_files(made):
    """Files that players accept and FFmpeg remuxes without a word, whose time stamps or tags
    are odd, by name: the bytes to serve."""
    def clip(name, seconds, frequency, extra=(), inputs=()):
        path = os.path.join(made, name)
        _ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=%s" % seconds,
                 "-f", "lavfi", "-i", "sine=frequency=%d:duration=%s" % (frequency, seconds)] +
                list(inputs) + H264 + AAC + list(extra) + [path])
        return path

    def read(path):
        with open(path, "rb") as f:
            return f.read()
    files = {}
    # Clips joined by the concat demuxer without encoding: time stamps repeat at the joins.
    parts = [clip("part-a.mp4", 4, 660), clip("part-b.mp4", 3, 440)]
    listing = os.path.join(made, "parts.txt")
    with open(listing, "w") as f:
        f.write("".join("file '%s'\n" % part for part in parts + parts[:1]))
    for name in ("joined.mkv", "joined.mp4"):
        _ffmpeg(["-f", "concat", "-safe", "0", "-i", listing, "-c", "copy",
                 os.path.join(made, name)])
        files[name] = read(os.path.join(made, name))
    # A subtitle that ends after the video: the mkv's duration counts it.
    late_subtitle = os.path.join(made, "late.srt")
    with open(late_subtitle, "w") as f:
        f.write("1\n00:00:09,000 --> 00:00:14,000\nlate\n")
    files["late-subtitle.mkv"] = read(clip(
        "late-subtitle.mkv", 10, 660, ["-map", "0", "-map", "1", "-map", "2", "-c:s", "srt"],
        inputs=["-i", late_subtitle]))
    same = clip("same-time.mp4", 10, 660)
    give_first_audio_packets_one_time(same)
    files["same-time.mp4"] = read(same)
    # Time stamps from 10 s: the file states 20 s, its packets span 10.
    for name in ("late.mp4", "late.mkv"):
        files[name] = read(clip(name, 10, 660, ["-output_ts_offset", "10"]))
    # A constant-bit-rate MP3 without a Xing header: its playing time is estimated from its
    # size, which tags after the frames (a cover, padding) make longer than its sound.
    cover = os.path.join(made, "cover.jpg")
    _ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", "-q:v", "2", cover])
    sound = os.path.join(made, "no-header.mp3")
    media.make_file(sound, 10, ["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"],
                    video=False)
    files["ape-cover.mp3"] = read(sound) + ape_tag(
        [("Title", b"cover", False), ("Cover Art (Front)", b"cover.jpg\0" + read(cover), True)])
    files["padded.mp3"] = read(sound) + b"\0" * 100000
    return files


def make_hls(root):
    """Three HLS streams under `root`, each "NAME/index.m3u8": "apart", segments encoded one by
    one (time stamps and continuity counters start again in each); "discontinuity", the same
    marked #EXT-X-DISCONTINUITY; "lost", one encoding whose second segment lost a few packets."""
    segments = 3
    for name in ("apart", "discontinuity"):
        folder = os.path.join(root, name)
        os.makedirs(folder)
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2",
                 "#EXT-X-MEDIA-SEQUENCE:0"]
        for i in range(segments):
            _ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2",
                     "-f", "lavfi", "-i", "sine=frequency=%d:duration=2" % (440 + 110 * i)] +
                    H264 + AAC + ["-f", "mpegts", os.path.join(folder, "seg%d.ts" % i)])
            if i and name == "discontinuity":
                lines.append("#EXT-X-DISCONTINUITY")
            lines += ["#EXTINF:2.000000,", "seg%d.ts" % i]
        with open(os.path.join(folder, "index.m3u8"), "w") as f:
            f.write("\n".join(lines + ["#EXT-X-ENDLIST", ""]))
    folder = os.path.join(root, "lost")
    os.makedirs(folder)
    _ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=6",
             "-f", "lavfi", "-i", "sine=frequency=660:duration=6"] + H264 + AAC +
            ["-g", "25", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
             "-hls_segment_filename", os.path.join(folder, "seg%d.ts"),
             os.path.join(folder, "index.m3u8")])
    segment = os.path.join(folder, "seg1.ts")
    with open(segment, "rb") as f:
        data = f.read()
    # Five TS packets of 188 bytes from its middle, past the tables at its start.
    middle = (len(data) // 188 // 2) * 188
    with open(segment, "wb") as f:
        f.write(data[:middle] + data[middle + 5 * 188:])
    return ["apart", "discontinuity", "lost"]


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


@contextlib.contextmanager
def search_path_with_ffprobe_killed_in_its_read():
    """While active, the search path's ffprobe is one that is ended by a signal (SIGKILL) when
    it lists a file's packets, as the check does; it runs as ffprobe otherwise."""
    with program.first_on_search_path(
            "ffprobe", '#!/bin/sh\ncase " $* " in *"packet="*) kill -KILL $$ ;; esac\n'
            'exec %s "$@"\n' % shutil.which("ffprobe")):
        yield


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
        served.update({"odd/" + name: data for name, data in make_odd_files(made).items()})
        cls.hls = make_hls(os.path.join(root, "hls"))
        # Six of them, from the shortest to the longest.
        sounds = sorted(glob.glob(os.path.join(SHIPPED_SOUNDS, "*.oga")), key=os.path.getsize)
        cls.sounds = sounds[::max(1, (len(sounds) - 1) // 5)][:6] if sounds else []
        for sound in cls.sounds:
            with open(sound, "rb") as f:
                served["shipped/" + os.path.basename(sound)] = f.read()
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

    def delivers_as_served(self, served_path):
        name = os.path.basename(served_path)
        extension = name.rsplit(".", 1)[1]
        self.folder = tempfile.mkdtemp(prefix="odd-", dir=self.base)

        run, record = self.download(served_path, extension)

        self.assertEqual(record, {"success": True, "message":
                                  "Download completed successfully as " + extension},
                         run.describe())
        self.assertEqual(program.listing(self.folder), [name], run.describe())
        with open(os.path.join(self.folder, name), "rb") as f:
            self.assertEqual(f.read(), self.served[served_path], name)

    def test_files_with_odd_time_stamps_or_tags_pass_as_they_were_served(self):
        self.base = self.folder
        for path in sorted(p for p in self.served if p.startswith("odd/")):
            with self.subTest(path):
                self.delivers_as_served(path)

    def test_sounds_that_debian_ships_pass_as_they_were_served(self):
        if not self.sounds:
            # CI installs the package with the rest (scripts/setup): there it is never absent.
            if os.environ.get("CI") == "true":
                self.fail("%s holds no sounds: %s is not installed" % (SHIPPED_SOUNDS,
                                                                       SHIPPED_PACKAGE))
            self.skipTest("%s is not installed" % SHIPPED_PACKAGE)
        self.base = self.folder
        for sound in self.sounds:
            with self.subTest(os.path.basename(sound)):
                self.delivers_as_served("shipped/" + os.path.basename(sound))

    def test_hls_streams_that_yt_dlp_converts_are_delivered(self):
        base = self.folder
        for name in self.hls:
            with self.subTest(name):
                self.folder = tempfile.mkdtemp(prefix="hls-", dir=base)

                run, record = self.download("hls/%s/index.m3u8" % name)

                self.assertEqual(record, {"success": True, "message":
                                          "Download completed successfully as mp4"},
                                 run.describe())
                self.assertEqual(program.listing(self.folder), ["index.mp4"], run.describe())
                # What landed is the stream, whole: some 6 s of it.
                format_record = media.probe(os.path.join(self.folder, "index.mp4"))["format"]
                self.assertGreater(float(format_record["duration"]), 5, run.describe())

    def test_a_good_clip_passes_and_is_not_warned_about(self):
        run, record = self.download("good/clip.mp4")

        self.assertEqual(record, {"success": True,
                                  "message": "Download completed successfully as mp4"},
                         run.describe())
        self.assertNotIn("ffprobe", run.stderr, run.describe())

    def test_a_read_ended_by_a_signal_delivers_the_file_with_one_warning(self):
        with search_path_with_ffprobe_killed_in_its_read():
            run, record = self.download("good/clip.mp4")

        self.assertEqual(record, {"success": True,
                                  "message": "Download completed successfully as mp4"},
                         run.describe())
        self.assertEqual(["Warning: ffprobe did not finish; the downloaded file was not checked "
                          "(clip.mp4)"],
                         [line for line in run.stderr.splitlines() if "Warning" in line],
                         run.describe())
        with open(os.path.join(self.folder, "clip.mp4"), "rb") as f:
            self.assertEqual(f.read(), self.served["good/clip.mp4"])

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
