"""What was in the download folder stays as it was, on the real yt-dlp and FFmpeg against
media served on 127.0.0.1: every download works in a working folder of its own, moves its
finished file out without ever replacing one, and leaves nothing of its own but that file.
Each case compares the folder's names, sizes, bytes and modification times before and
after. Folders that look like working folders but that the program did not make keep their
bytes, times and modes; a working folder that a running download holds is not taken for a
forsaken one; a checked file that could not be moved out is moved out by the next run."""

import json
import os
import shutil
import stat
import time
import unittest

import media
import program
from test_shared_folder_real import (Background, fragment_parts, killed_with_a_partial_file,
                                     record_of, wait_for)

REAL_YT_DLP = True

SERVED_CLIP = object()  # stands for the served clip's own bytes
OTHER_DASH = "dash-other/manifest.mpd"  # another address, a video of the same title
RATE = 16000  # bytes per second per body: a DASH download takes some seconds
SUCCESS = "Download completed successfully as "
OLD = 1500000000  # seconds: the modification time of what was there
MONTH_AGO = 31 * 24 * 60 * 60  # seconds: older than a forsaken working folder's age
CHOICE = "0123abcd"  # a name of a choice's folder's shape


def tree_of(top):
    """Every entry below `top` (not followed through links), as its relative path: its
    kind, mode, owner, modification time and, for a file, its bytes."""
    found = {}
    for place, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(place, name)
            info = os.lstat(path)
            data = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
            elif stat.S_ISLNK(info.st_mode):
                data = os.readlink(path)
            found[os.path.relpath(path, top)] = (stat.S_IFMT(info.st_mode),
                                                 stat.S_IMODE(info.st_mode), info.st_uid,
                                                 info.st_mtime_ns, data)
    return found


def make_tree(top, files, mode=0o700, age=MONTH_AGO):
    """Makes `files` (relative paths) below the new folder `top`, every folder with `mode`,
    and dates every entry `age` seconds back, the deepest first."""
    os.mkdir(top)
    for name in files:
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"bytes of " + name.encode())
    old = time.time() - age
    for place, folders, names in sorted(os.walk(top), key=lambda w: -len(w[0])):
        for name in folders + names:
            if name in folders:
                os.chmod(os.path.join(place, name), mode)
            os.utime(os.path.join(place, name), (old, old), follow_symlinks=False)
    os.chmod(top, mode)
    os.utime(top, (old, old))


def snapshot(folder):
    """Each entry of `folder`: a file's size, modification time and bytes; a folder's mark."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if os.path.isdir(path):
            found[name] = ("folder", info.st_mtime_ns)
        else:
            with open(path, "rb") as f:
                found[name] = (info.st_size, info.st_mtime_ns, f.read())
    return found


def taken(new, old):
    return "Saved as %s: %s is another file already in the folder" % (new, old)


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class WorkingFolderTest(media.ServedMediaTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        other = os.path.join(cls.fixtures.root, os.path.dirname(OTHER_DASH))
        if not os.path.isdir(other):
            shutil.copytree(os.path.join(cls.fixtures.root, os.path.dirname(media.DASH_MANIFEST)),
                            other)
        with open(os.path.join(cls.fixtures.root, media.CLIP), "rb") as f:
            cls.clip = f.read()

    def setUp(self):
        self.root = self.fresh_server_and_root("mirelune-working-")

    def args(self, path, quality, output_format, folder, query=""):
        return ["--command", "download", "--url", self.server.url(path) + query, "--quality",
                quality, "--format", output_format, "--path", folder]

    def fill(self, folder, files):
        """Writes `files` (name: bytes, or SERVED_CLIP) into the new `folder`, with an old
        modification time, and returns the folder's snapshot."""
        os.makedirs(folder)
        for name, data in files.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(self.clip if data is SERVED_CLIP else data)
            os.utime(path, (OLD, OLD))
        return snapshot(folder)

    def assert_kept(self, before, folder, run):
        """Everything of `before` is in `folder` as it was."""
        after = snapshot(folder)
        for name, entry in before.items():
            self.assertEqual(after.get(name), entry, "%s changed\n%s" % (name, run.describe()))
        self.assertEqual(program.working_folders(folder), [], run.describe())

    def assert_plays(self, path, seconds=media.SECONDS):
        duration = float(media.probe(path)["format"]["duration"])
        self.assertAlmostEqual(duration, seconds, delta=0.2, msg=path)

    def test_what_was_there_stays_and_the_record_tells_the_truth(self):
        user = b"the user's own file, not a video"
        cases = [
            # name, address, quality, format, there before, the new file, its line
            ("an earlier mp4, then mkv", media.CLIP, "best", "mkv", {"clip.mp4": SERVED_CLIP},
             "clip.mkv", None),
            ("an earlier mp4, then mp3", media.CLIP, "best", "mp3", {"clip.mp4": SERVED_CLIP},
             "clip.mp3", None),
            ("the user's mkv", media.CLIP, "best", "mkv", {"clip.mkv": user}, "clip (1).mkv",
             taken("clip (1).mkv", "clip.mkv")),
            ("the user's webm", media.CLIP, "best", "webm", {"clip.webm": user},
             "clip (1).webm", taken("clip (1).webm", "clip.webm")),
            ("the user's mp3 and its first number", media.CLIP, "best", "mp3",
             {"clip.mp3": user, "clip (1).mp3": user}, "clip (2).mp3",
             taken("clip (2).mp3", "clip.mp3")),
            ("the user's mkv of a DASH address", media.DASH_MANIFEST, "1280x720", "mkv",
             {"manifest.mkv": user}, "manifest (1).mkv", taken("manifest (1).mkv",
                                                                "manifest.mkv")),
            ("a temp file of the merge's name", media.DASH_MANIFEST, "1280x720", "mp4",
             {"manifest.temp.mp4": user}, "manifest.mp4", None),
            ("the user's own mp4 of that name", media.CLIP, "best", "mp4", {"clip.mp4": user},
             "clip (1).mp4", taken("clip (1).mp4", "clip.mp4")),
            ("the same clip already there", media.CLIP, "best", "mp4",
             {"clip.mp4": SERVED_CLIP}, None,
             "Already in the folder with the same content: clip.mp4"),
        ]
        for name, path, quality, output_format, there, new, line in cases:
            with self.subTest(name):
                folder = os.path.join(self.root, name)
                before = self.fill(folder, dict(there, **{"notes.txt": b"my notes"}))
                run = program.run(self.args(path, quality, output_format, folder))
                self.assertEqual(record_of(self, run), {
                    "success": True, "message": SUCCESS + output_format}, run.describe())
                self.assert_kept(before, folder, run)
                self.assertEqual(sorted(set(os.listdir(folder)) - set(before)),
                                 [new] if new else [], run.describe())
                if new:
                    self.assert_plays(os.path.join(folder, new))
                ours = [l for l in run.lines if l.startswith(("Saved as ", "Already in "))]
                self.assertEqual(ours, [line] if line else [], run.describe())

    def test_two_downloads_of_one_title_never_meet(self):
        cases = [
            # name, the good download, the failing one (path, quality, query), the missing
            # fragment of the failing one's video
            ("two addresses", (media.DASH_MANIFEST, "1280x720", ""),
             (OTHER_DASH, "1280x720", ""), "/dash-other/chunk-stream1-00003.m4s"),
            ("two spellings", (media.DASH_MANIFEST, "640x360", ""),
             (media.DASH_MANIFEST, "1280x720", "?x=1"), "/dash/chunk-stream1-00003.m4s"),
        ]
        for name, good, failing, missing in cases:
            for good_first in (True, False):
                with self.subTest(name, good_first=good_first):
                    folder = os.path.join(self.root, "%s %s" % (name, good_first))
                    before = self.fill(folder, {"notes.txt": b"my notes"})
                    self.server.not_found = {missing}
                    self.server.rate_limit = RATE
                    first, second = (good, failing) if good_first else (failing, good)
                    runs = [Background(self.args(first[0], first[1], "mp4", folder, first[2]))]
                    wait_for(lambda: fragment_parts(folder) or runs[0].result,
                             "the first run's fragment")
                    self.assertIsNone(runs[0].result, runs[0].result and runs[0].result.describe())
                    runs.append(Background(self.args(second[0], second[1], "mp4", folder,
                                                     second[2])))
                    wait_for(lambda: len(program.working_folders(folder)) == 2,
                             "the second run's working folder")
                    done = [r.wait() for r in runs]
                    good_run, failing_run = done if good_first else done[::-1]
                    self.assertEqual(record_of(self, good_run), {
                        "success": True, "message": SUCCESS + "mp4"}, good_run.describe())
                    failed = record_of(self, failing_run)
                    self.assertIs(failed["success"], False, failing_run.describe())
                    self.assertIn("HTTP Error 404", failed["error"])
                    # It got as far as its video's fragments.
                    self.assertIn("Removed partial file: manifest.f1.mp4.part",
                                  failing_run.lines, failing_run.describe())
                    self.assertFalse([l for l in good_run.lines if l.startswith("Removed")],
                                     good_run.describe())
                    # The failing run's working folder keeps the streams it finished, and
                    # nothing else of either run is left but the good final file.
                    names = program.listing(folder)
                    self.assertEqual([n for n in names if not n.startswith("WORK/")],
                                     ["manifest.mp4", "notes.txt"], failing_run.describe())
                    self.assertEqual([n for n in names if n.endswith((".part", ".ytdl"))], [],
                                     failing_run.describe())
                    for work in program.working_folders(folder):
                        shutil.rmtree(work)
                    self.assert_kept(before, folder, failing_run)
                    height = int(good[1].split("x")[1])
                    probed = media.probe(os.path.join(folder, "manifest.mp4"))
                    video = [s for s in probed["streams"] if s["codec_type"] == "video"]
                    self.assertEqual([(s["height"], s["nb_frames"]) for s in video],
                                     [(height, str(25 * media.SECONDS))])
                    self.assertEqual(len(probed["streams"]), 2, probed["streams"])
            self.server.rate_limit = 0

    def test_what_others_make_during_a_run_stays(self):
        # The user's file with one of the run's partial names, and a folder named like one
        # of its fragments: neither is the run's, and neither stops its clean-up.
        self.server.not_found = media.dash_paths_of(media.DASH_AUDIO_ID)
        folder = os.path.join(self.root, "during")
        self.fill(folder, {})
        self.server.hold("/" + media.DASH_MANIFEST)
        run = Background(self.args(media.DASH_MANIFEST, "1280x720", "mp4", folder))
        wait_for(lambda: self.server.holding() > 0, "the held request")
        with open(os.path.join(folder, "manifest.f2.m4a.part"), "wb") as f:
            f.write(b"the user's")
        os.mkdir(os.path.join(folder, "manifest.f1.mp4.part-Frag98.part"))
        made = {n: e for n, e in snapshot(folder).items()
                if not n.startswith(program.WORKING_FOLDER_PREFIX)}
        self.server.release()
        run = run.wait()
        record = record_of(self, run)
        self.assertIs(record["success"], False, run.describe())
        self.assertIn("HTTP Error 404", record["error"])
        self.assertIn("Removed partial file: manifest.f2.m4a.part", run.lines, run.describe())
        self.assertEqual(run.lines.count("Removed partial file: manifest.f2.m4a.part"), 1)
        self.assertEqual([l for l in run.lines if l.startswith("Error cleaning up")], [],
                         run.describe())
        after = snapshot(folder)
        for name, entry in made.items():
            self.assertEqual(after.get(name), entry, name)
        names = program.listing(folder)
        self.assertEqual([n for n in names if not n.startswith("WORK/")], sorted(made))
        self.assertEqual([n for n in names if n.endswith((".part", ".ytdl"))],
                         ["manifest.f1.mp4.part-Frag98.part", "manifest.f2.m4a.part"], names)

    @unittest.skipUnless(os.name == "posix", "killed by SIGKILL")
    def test_a_killed_run_resumes_from_its_working_folder(self):
        folder = os.path.join(self.root, "killed")
        before = self.fill(folder, {"notes.txt": b"my notes"})
        self.server.rate_limit = max(len(self.clip) // 8, 1000)
        args = self.args(media.CLIP, "best", "mp4", folder)
        killed_with_a_partial_file(args, folder, "clip.mp4.part")
        wait_for(lambda: not program.processes_naming(folder), "yt-dlp's end")
        self.assertEqual(program.listing(folder), ["WORK/clip.mp4.part", "notes.txt"])
        self.server.rate_limit = 0
        self.server.clear_log()
        run = program.run(args)
        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS + "mp4"},
                         run.describe())
        ranges = [r for m, p, r, _ in self.server.log() if m == "GET" and p == "/" + media.CLIP]
        self.assertTrue(ranges and ranges[-1] and not ranges[-1].startswith("bytes=0-"), ranges)
        self.assert_kept(before, folder, run)
        self.assertEqual(sorted(os.listdir(folder)), ["clip.mp4", "notes.txt"])
        with open(os.path.join(folder, "clip.mp4"), "rb") as f:
            self.assertTrue(f.read() == self.clip, "the resumed clip differs from the served one")


    def test_look_alike_folders_keep_their_bytes_times_and_modes(self):
        folder = os.path.join(self.root, "look-alikes")
        os.mkdir(folder)
        elsewhere = os.path.join(self.root, "elsewhere")
        look_alikes = [
            # name, files below it, the folders' mode
            (".mrl-notes", ["notes.txt", CHOICE + "/a.part"], 0o700),
            (".mrl-0123456789ab", ["notes.txt", CHOICE + "/a.part"], 0o700),
            (".mrl-0123456789ac", [CHOICE + "/a.part", "photos/a.jpg"], 0o700),
            (".mrl-0123456789ad", [CHOICE + "/a.part", CHOICE + "/deeper/b.part"], 0o700),
            (".mrl-0123456789ae", [CHOICE + "/a.part"], 0o755),
            (".mrl-0123456789af", [CHOICE + "/a.part"], 0o2775),
            (".mirelune-x", [CHOICE + "/a.part"], 0o700),
        ]
        for name, files, mode in look_alikes:
            make_tree(os.path.join(folder, name), files, mode)
        # A link named like a working folder, to a folder of the program's layout elsewhere.
        make_tree(elsewhere, [CHOICE + "/a.part"])
        os.symlink(elsewhere, os.path.join(folder, ".mrl-0123456789b0"))
        # One of the program's layout, forsaken: it alone goes.
        make_tree(os.path.join(folder, ".mrl-0123456789b1"), [CHOICE + "/a.part"])
        if os.geteuid() == 0:
            # Another user's, of the program's layout.
            theirs = os.path.join(folder, ".mrl-0123456789b2")
            make_tree(theirs, [CHOICE + "/a.part"])
            for place, folders, files in os.walk(theirs):
                for name in [place] + [os.path.join(place, n) for n in files]:
                    os.lchown(name, 4242, 4242)
            old = time.time() - MONTH_AGO
            for place in (os.path.join(theirs, CHOICE), theirs):
                os.utime(place, (old, old))
        before, before_elsewhere = tree_of(folder), tree_of(elsewhere)

        run = program.run(self.args(media.CLIP, "best", "mp4", folder))

        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS + "mp4"},
                         run.describe())
        after = tree_of(folder)
        gone = sorted(n for n in before if n not in after)
        self.assertEqual(gone, [".mrl-0123456789b1", ".mrl-0123456789b1/" + CHOICE,
                                ".mrl-0123456789b1/%s/a.part" % CHOICE], run.describe())
        for name, entry in before.items():
            if not name.startswith(".mrl-0123456789b1"):
                self.assertEqual(after.get(name), entry, "%s changed\n%s" % (name, run.describe()))
        self.assertEqual(sorted(n for n in after if n not in before), ["clip.mp4"])
        self.assertEqual(tree_of(elsewhere), before_elsewhere)

    @unittest.skipUnless(os.name == "posix", "killed by SIGKILL")
    def test_a_held_working_folder_is_not_taken_for_a_forsaken_one(self):
        folder = os.path.join(self.root, "held")
        os.mkdir(folder)
        self.server.rate_limit = max(len(self.clip) // 8, 1000)
        args = self.args(media.CLIP, "best", "mp4", folder)
        killed_with_a_partial_file(args, folder, "clip.mp4.part")
        wait_for(lambda: not program.processes_naming(folder), "yt-dlp's end")
        self.server.rate_limit = 0
        [work] = program.working_folders(folder)
        address = os.path.dirname(work)

        def age():
            old = time.time() - MONTH_AGO
            for path in (os.path.join(work, "clip.mp4.part"), work, address):
                os.utime(path, (old, old))

        age()
        # The resumed download waits on its request, holding its working folder, 31 days old.
        self.server.hold("/" + media.CLIP)
        resumed = Background(args)
        wait_for(lambda: self.server.holding() > 0, "the resumed download's request")
        age()
        held = tree_of(address)
        other = program.run(self.args(media.DASH_MANIFEST, "640x360", "mp4", folder))
        self.assertEqual(record_of(self, other), {"success": True, "message": SUCCESS + "mp4"},
                         other.describe())
        self.assertEqual(tree_of(address), held, other.describe())
        self.server.release()
        resumed = resumed.wait()
        self.assertEqual(record_of(self, resumed), {"success": True, "message": SUCCESS + "mp4"},
                         resumed.describe())
        ranges = [r for m, p, r, _ in self.server.log() if m == "GET" and p == "/" + media.CLIP]
        self.assertTrue(ranges and ranges[-1] and not ranges[-1].startswith("bytes=0-"), ranges)
        self.assertEqual(sorted(os.listdir(folder)), ["clip.mp4", "manifest.mp4"])
        with open(os.path.join(folder, "clip.mp4"), "rb") as f:
            self.assertTrue(f.read() == self.clip, "the resumed clip differs from the served one")

    def test_a_checked_file_that_could_not_be_moved_is_moved_out_by_the_next_run(self):
        # Every name the move could give is another file's: the checked file waits.
        folder = os.path.join(self.root, "no free name")
        taken_names = ["clip.mp4"] + ["clip (%d).mp4" % n for n in range(1, 10000)]
        self.fill(folder, {name: b"another video" for name in taken_names})
        run = program.run(self.args(media.CLIP, "best", "mp4", folder))
        error = "no free name for clip.mp4 in %s" % os.path.realpath(folder)
        self.assertEqual(record_of(self, run), {"success": False, "error": error},
                         run.describe())
        waiting = [n for n in program.listing(folder) if n.startswith("WORK/")]
        self.assertEqual(waiting, ["WORK/clip.mp4"], run.describe())
        # The next run, at another quality and format, moves it out first, and goes on.
        for name in taken_names[2:]:
            os.remove(os.path.join(folder, name))
        run = program.run(self.args(media.CLIP, "640x360", "mkv", folder))
        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS + "mkv"},
                         run.describe())
        self.assertEqual(run.lines[1], "Saved as clip (2).mp4: clip.mp4 is another file already "
                         "in the folder", run.describe())
        self.assertEqual(program.listing(folder),
                         ["clip (1).mp4", "clip (2).mp4", "clip.mkv", "clip.mp4"])
        with open(os.path.join(folder, "clip (2).mp4"), "rb") as f:
            self.assertTrue(f.read() == self.clip, "the checked clip differs from the served one")
        self.assert_plays(os.path.join(folder, "clip.mkv"))


if __name__ == "__main__":
    unittest.main()
