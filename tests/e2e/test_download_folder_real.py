"""Where a download ends up and what it leaves, on the real yt-dlp and FFmpeg against media
served on 127.0.0.1: the file reaches the folder that the path names, however it is spelled,
and each ending leaves exactly what the README says."""

import os
import tempfile
import unittest

import media
import program
from test_shared_folder_real import record_of

REAL_YT_DLP = True

SUCCESS = {"success": True, "message": "Download completed successfully as mp4"}


@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class DownloadFolderTest(media.ServedMediaTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.fixtures.root, media.CLIP), "rb") as f:
            cls.clip = f.read()

    def setUp(self):
        self.root = os.path.realpath(self.fresh_server_and_root("mirelune-folder-"))

    def download(self, path, cwd, url=None, quality="best"):
        return program.run(["--command", "download", "--url", url or self.server.url(media.CLIP),
                            "--quality", quality, "--format", "mp4", "--path", path], cwd=cwd)

    def test_the_file_reaches_the_folder_however_its_path_is_spelled(self):
        cases = [
            # name, the path given, the run's folder below the case's, the folder meant
            ("dot", ".", "d", "d"),
            ("dot and separator", "./", "d", "d"),
            ("the parent", "..", "d/sub", "d"),
            ("a folder below the dot", "./x", "d", "d/x"),
            ("up and down again", "a/../b", "d", "d/b"),
            ("a trailing dot", "z/.", "d", "d/z"),
            ("a trailing separator", "x/", "d", "d/x"),
            ("a relative path", "rel/sub", "d", "d/rel/sub"),
            ("doubled separators", "{case}//d//w", "d", "d/w"),
            ("an absolute path with dots", "{case}/d/./q/../w", "d", "d/w"),
            ("a folder through a link", "link", "d", "target"),
            ("up from a link", "link/../up", "d", "up"),
            ("the root's doubled slash", "//{case_rel}/d/r", "d", "d/r"),
        ]
        for name, path, cwd, meant in cases:
            with self.subTest(name):
                case = os.path.join(self.root, name.replace(" ", "-"))
                os.makedirs(os.path.join(case, cwd))
                os.makedirs(os.path.join(case, "target"))
                os.symlink(os.path.join(case, "target"), os.path.join(case, "d", "link"))
                path = path.format(case=case, case_rel=case.lstrip("/"))
                run = self.download(path, os.path.join(case, cwd))
                self.assertEqual(record_of(self, run), SUCCESS, run.describe())
                folder = os.path.join(case, meant)
                with open(os.path.join(folder, "clip.mp4"), "rb") as f:
                    self.assertEqual(f.read(), self.clip, run.describe())
                # Nothing hidden anywhere in the case, and no file elsewhere.
                found = [os.path.relpath(os.path.join(place, n), case)
                         for place, folders, files in os.walk(case) for n in files + folders]
                self.assertEqual([f for f in found if ".mirelune-" in f], [], run.describe())
                self.assertEqual([f for f in found if f.endswith("clip.mp4")],
                                 [os.path.join(meant, "clip.mp4")], run.describe())


if __name__ == "__main__":
    unittest.main()
