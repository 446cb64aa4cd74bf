"""The finished file reaches the download folder, on the real yt-dlp and FFmpeg against media
served on 127.0.0.1, without ever replacing what is there: on FUSE exFAT, which has neither
a no-replace rename nor hard links (as FUSE vfat and many network and cloud mounts), where a
killed run's working folder, shown with the mount's owner and mode, is resumed, and with a FIFO, a socket or a folder
under the final name, which is another file that is never opened (a FIFO's open would wait
for ever)."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

import media
import program
from test_shared_folder_real import Background, killed_with_a_partial_file, record_of, wait_for

REAL_YT_DLP = True

SUCCESS = "Download completed successfully as mp4"
USERS = b"the user's own file, made during the download"


def taken(new, old):
    return "Saved as %s: %s is another file already in the folder" % (new, old)


def quiet(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def fuse_exfat_folder(test, parent):
    """A new folder on an exFAT image of 32 MiB mounted through FUSE (exfat-fuse) under
    `parent`, unmounted when `test` ends; skips `test` where it cannot be mounted."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        test.skipTest("mounting a FUSE file system needs root and /dev/fuse")
    missing = [t for t in ("mkfs.exfat", "mount.exfat-fuse", "losetup") if not shutil.which(t)]
    if missing:
        test.skipTest("needs %s (scripts/setup installs them)" % ", ".join(missing))
    image = os.path.join(parent, "exfat.img")
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    made = quiet(["mkfs.exfat", image])
    test.assertEqual(made.returncode, 0, made.stderr)
    # exfat-fuse run by root mounts a block device alone: the image through a loop device.
    device = quiet(["losetup", "-f", "--show", image])
    if device.returncode != 0:
        test.skipTest("no loop device for the exFAT image: %s" % device.stderr.strip())
    test.addCleanup(quiet, ["losetup", "-d", device.stdout.strip()])
    folder = tempfile.mkdtemp(prefix="exfat-", dir=parent)
    mounted = quiet(["mount.exfat-fuse", device.stdout.strip(), folder])
    if mounted.returncode != 0 or not os.path.ismount(folder):
        test.skipTest("cannot mount exFAT through FUSE: %s" % mounted.stderr.strip())
    test.addCleanup(quiet, ["umount", "-l", folder])
    return folder


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class FinalNameTest(media.ServedMediaTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.fixtures.root, media.CLIP), "rb") as f:
            cls.clip = f.read()

    def setUp(self):
        self.root = self.fresh_server_and_root("mirelune-final-name-")

    def args(self, path, quality, folder):
        return ["--command", "download", "--url", self.server.url(path), "--quality", quality,
                "--format", "mp4", "--path", folder]

    def assert_plays(self, path):
        duration = float(media.probe(path)["format"]["duration"])
        self.assertAlmostEqual(duration, media.SECONDS, delta=0.2, msg=path)

    def test_a_folder_without_links_gets_the_file_and_keeps_what_came_meanwhile(self):
        folder = fuse_exfat_folder(self, self.root)
        # The name free: the file takes it.
        run = program.run(self.args(media.CLIP, "best", folder))
        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS},
                         run.describe())
        self.assertEqual(sorted(os.listdir(folder)), ["clip.mp4"], run.describe())
        with open(os.path.join(folder, "clip.mp4"), "rb") as f:
            self.assertEqual(f.read(), self.clip)

        # The user's file of the final name, made while the audio stream is held.
        self.server.hold("/dash/init-stream%s.m4s" % media.DASH_AUDIO_ID)
        background = Background(self.args(media.DASH_MANIFEST, "1280x720", folder))
        wait_for(lambda: self.server.holding() > 0, "the held audio stream")
        with open(os.path.join(folder, "manifest.mp4"), "wb") as f:
            f.write(USERS)
        self.server.release()
        run = background.wait()
        self.server.hold()
        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS},
                         run.describe())
        self.assertIn(taken("manifest (1).mp4", "manifest.mp4"), run.lines,
                      run.describe())
        with open(os.path.join(folder, "manifest.mp4"), "rb") as f:
            self.assertEqual(f.read(), USERS)
        self.assert_plays(os.path.join(folder, "manifest (1).mp4"))
        # Nothing hidden stays: no working folder, no empty file of a name taken.
        self.assertEqual(sorted(os.listdir(folder)),
                         ["clip.mp4", "manifest (1).mp4", "manifest.mp4"],
                         run.describe())

        # Every folder there shows the mount's owner and mode (0777): the working folder that
        # a killed run left is the program's all the same, and the next run resumes in it.
        os.remove(os.path.join(folder, "clip.mp4"))
        self.server.rate_limit = max(len(self.clip) // 8, 1000)
        args = self.args(media.CLIP, "best", folder)
        killed_with_a_partial_file(args, folder, "clip.mp4.part")
        # The FUSE daemon's command line names the folder too.
        wait_for(lambda: not program.processes_naming(os.path.join(folder, ".mrl-")),
                 "yt-dlp's end")
        self.server.rate_limit = 0
        [work] = program.working_folders(folder)
        self.assertEqual(stat.S_IMODE(os.lstat(os.path.dirname(work)).st_mode), 0o777)
        self.server.clear_log()
        run = program.run(args)
        self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS},
                         run.describe())
        ranges = [r for m, p, r, _ in self.server.log() if m == "GET" and p == "/" + media.CLIP]
        self.assertTrue(ranges and ranges[-1] and not ranges[-1].startswith("bytes=0-"), ranges)
        with open(os.path.join(folder, "clip.mp4"), "rb") as f:
            self.assertEqual(f.read(), self.clip)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["clip.mp4", "manifest (1).mp4", "manifest.mp4"], run.describe())

    def test_a_fifo_socket_or_folder_under_the_final_name_is_another_file(self):
        def fifo(path):
            os.mkfifo(path)

        def unix_socket(path):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(listener.close)
            listener.bind(path)

        cases = [("a FIFO", fifo, stat.S_ISFIFO), ("a socket", unix_socket, stat.S_ISSOCK),
                 ("a folder", os.mkdir, stat.S_ISDIR)]
        for name, make, is_kind in cases:
            with self.subTest(name):
                # Short: a socket's path has a limit of about a hundred bytes.
                folder = tempfile.mkdtemp(dir=self.root)
                special = os.path.join(folder, "clip.mp4")
                make(special)
                before = os.lstat(special)
                run = program.run(self.args(media.CLIP, "best", folder))  # a hang times out
                self.assertEqual(record_of(self, run), {"success": True, "message": SUCCESS},
                                 run.describe())
                self.assertIn(taken("clip (1).mp4", "clip.mp4"), run.lines, run.describe())
                after = os.lstat(special)
                self.assertTrue(is_kind(after.st_mode), run.describe())
                self.assertEqual((after.st_ino, after.st_mtime_ns),
                                 (before.st_ino, before.st_mtime_ns))
                with open(os.path.join(folder, "clip (1).mp4"), "rb") as f:
                    self.assertEqual(f.read(), self.clip)
                self.assertEqual(sorted(os.listdir(folder)), ["clip (1).mp4", "clip.mp4"],
                                 run.describe())


if __name__ == "__main__":
    unittest.main()
