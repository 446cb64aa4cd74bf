"""Kills and interruptions of the back end: nothing of the run keeps running, no line or
record follows, the partial files stay, and a later run of the same download completes."""

import contextlib
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import fake_yt_dlp
import media
import program

REAL_YT_DLP = True

GONE_WITHIN = 2.0  # seconds
RECORD = {"title": "t", "formats": []}
HEADER = "Downloading with quality: best, format: mp4"


class Backend:
    """The back end started as the front end does, in a session of its own so that a
    Ctrl-C can be sent to its process group alone."""

    def __init__(self, args, env, home):
        self.process = subprocess.Popen(
            [program.binary()] + list(args), env=dict(env, HOME=home),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.lines = []

    def read_until(self, prefix, timeout=60):
        """Reads lines until one starts with `prefix`; fails the wait after `timeout`."""
        timer = threading.Timer(timeout, self.process.kill)
        timer.start()
        try:
            for raw in self.process.stdout:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                if self.lines[-1].startswith(prefix):
                    return
        finally:
            timer.cancel()
        raise AssertionError("no line starting with %r: %r" % (prefix, self.lines))

    def interrupt(self, how):
        if how == "SIGINT to the group":
            os.killpg(self.process.pid, signal.SIGINT)
        else:
            self.process.send_signal(getattr(signal, how.split()[0]))

    def rest(self, timeout=30):
        """The lines after those read, and the exit status."""
        timer = threading.Timer(timeout, self.process.kill)
        timer.start()
        try:
            rest = self.process.stdout.read().decode("utf-8", "replace")
            return rest, self.process.wait()
        finally:
            timer.cancel()
            self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        # Its whole group, whatever the check found: nothing of it may hold the lock.
        program.end(self.process, group=True)


def signal_of(how):
    return signal.SIGINT if how.startswith("SIGINT") else getattr(signal, how.split()[0])


HOW = ["SIGINT to the group", "SIGINT alone", "SIGTERM", "SIGHUP", "SIGKILL"]


def wait_gone(pids, within=GONE_WITHIN):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if not any(program.is_running(p) for p in pids):
            return []
        time.sleep(0.05)
    return [p for p in pids if program.is_running(p)]


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.05)


@unittest.skipUnless(os.name == "posix", "POSIX signals")
class ScriptedInterruptionTest(unittest.TestCase):
    SCRIPTED = True  # needs no real yt-dlp (tests/e2e/scripted.py)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-interrupt-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        for name in ("bin", "home"):
            os.mkdir(os.path.join(self.root, name))
        self.fake = fake_yt_dlp.FakeExtractor(os.path.join(self.root, "bin"))
        self.folder = os.path.join(self.root, "videos")
        self.addCleanup(self.kill_leftovers)

    def kill_leftovers(self):
        for pid in self.fake.pids():
            if program.is_running(pid):
                os.kill(pid, signal.SIGKILL)

    @contextlib.contextmanager
    def start(self, command):
        """The back end running `command`; on leaving, it and every process of the fake
        have ended, so that a failed subtest leaves the next one a free folder."""
        if os.path.exists(self.fake.log_path):
            os.remove(self.fake.log_path)
        args = ["--command", command, "--url", "http://host/v", "--path", self.folder]
        try:
            with Backend(args, self.fake.env(), os.path.join(self.root, "home")) as backend:
                yield backend
        finally:
            self.kill_leftovers()

    def started_child(self):
        return any("child" in entry for entry in self.fake.log())

    def test_interruptions(self):
        hang = [{"child": True}, {"hang": True}]
        downloading = [{"file": "t.mp4.part", "size": 1000}, {"child": True},
                       {"progress": {"status": "downloading", "total_bytes": 100,
                                     "downloaded_bytes": 10}}, {"hang": True}]
        cases = [
            # name, command, scenario, the last line before the interruption
            ("info, the extractor silent", "info", {"query": hang}, None),
            ("download, the extractor silent", "download", {"query": hang}, HEADER),
            ("download part-way", "download", {"query": [{"json": RECORD}],
                                               "download": downloading}, "Progress: 10.0%"),
        ]
        for name, command, scenario, last in cases:
            for how in HOW:
                with self.subTest(name, how=how):
                    self.fake.set(scenario)
                    with self.start(command) as backend:
                        if last:
                            backend.read_until(last)
                        wait_for(self.started_child)
                        time.sleep(0.3)
                        self.assertIsNone(backend.process.poll(), "the back end waits")
                        backend.interrupt(how)
                        rest, status = backend.rest()
                        self.assertEqual((rest, status), ("", -signal_of(how)))
                        # Before the leaving ends whatever is left.
                        self.assertEqual(wait_gone(self.fake.pids()), [])
                    if name == "download part-way":
                        self.assertEqual(program.listing(self.folder), ["WORK/t.mp4.part"])
                        remove_working_folders(self.folder)

    def test_interrupted_while_the_finished_file_is_checked(self):
        # The check of a finished file starts when the extractor names it, beside the
        # extractor's own end: here the probe never ends, nor does the extractor.
        path = os.path.join(self.root, "bin", "ffprobe")
        with open(path, "w") as f:
            f.write("#!%s\nimport json, os, time\n"
                    "with open(os.environ[%r], 'a') as f:\n"
                    "    f.write(json.dumps({'child': os.getpid(), 'probe': True}) + '\\n')\n"
                    "time.sleep(300)\n" % (sys.executable, fake_yt_dlp.LOG_VARIABLE))
        os.chmod(path, 0o755)
        scenario = {"query": [{"json": RECORD}], "download": [
            {"file": "t.mp4", "size": 1000}, {"finished": "t.mp4"}, {"hang": True}]}
        for how in HOW:
            with self.subTest(how=how):
                self.fake.set(scenario)
                with self.start("download") as backend:
                    backend.read_until("Available formats:")
                    wait_for(lambda: len([e for e in self.fake.log() if e.get("probe")]) == 1)
                    self.assertIsNone(backend.process.poll(), "the back end waits")
                    backend.interrupt(how)
                    rest, status = backend.rest()
                    self.assertEqual((rest, status), ("", -signal_of(how)))
                    self.assertEqual(wait_gone(self.fake.pids()), [])
                # What an interrupted run leaves: its working folder, as it was.
                self.assertEqual(program.listing(self.folder), ["WORK/t.mp4"])
                remove_working_folders(self.folder)

    def test_extractor_ended_by_a_signal_leaves_nothing_running(self):
        error = "extractor was ended by signal %d" % signal.SIGSEGV
        self.fake.set({"query": [{"json": RECORD}], "download": [
            {"child": True}, {"signal": signal.SIGSEGV}]})
        run = fake_yt_dlp.run(["--command", "download", "--url", "http://host/v",
                               "--path", self.folder], self.fake.env())
        self.assertEqual(run.lines[-3:], [
            "Download error: " + error, "Download failed: " + error,
            json.dumps({"success": False, "error": error})], run.describe())
        self.assertEqual(wait_gone(self.fake.pids()), [])

    def test_standard_output_closed_early(self):
        report = {"progress": {"status": "downloading", "total_bytes": 100,
                               "downloaded_bytes": 10}}
        cases = [
            ("reports keep coming", [report] + [{"sleep": 0.1}, report] * 100),
            ("the extractor falls silent", [report, {"hang": True}]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                self.fake.set({"query": [{"json": RECORD}], "download": [
                    {"file": "t.mp4.part", "size": 1000}, {"child": True}] + steps})
                with self.start("download") as backend:
                    backend.read_until("Progress: ")
                    wait_for(self.started_child)
                    backend.process.stdout.close()
                    self.assertEqual(backend.process.wait(timeout=GONE_WITHIN), -signal.SIGPIPE)
                    self.assertEqual(wait_gone(self.fake.pids()), [])
                self.assertEqual(program.listing(self.folder), ["WORK/t.mp4.part"])
                remove_working_folders(self.folder)

    def test_a_slow_reader_of_a_full_pipe_is_waited_for(self):
        # The reports fill the front end's pipe many times over while it is not read, and
        # 1 MiB on the error stream comes among them.
        reports = [{"progress": {"status": "downloading", "total_bytes": 400,
                                 "downloaded_bytes": done}} for done in range(1, 401)]
        self.fake.set({"query": [{"json": RECORD}], "download": reports[:200] + [
            {"stderr": "e" * 1024, "times": 1024}] + reports[200:] + [
            {"progress": {"status": "finished"}}] + fake_yt_dlp.finished_clip("t.mp4")})
        progress = ["Progress: %.1f%% - Speed: 0 - ETA: 0" % (done / 400 * 100)
                    for done in range(1, 401)]
        cases = [
            # name, whether the reader closes its end after its first read
            ("the reader keeps reading", False),
            ("the reader goes", True),
        ]
        for name, goes in cases:
            with self.subTest(name):
                status, printed = self.download_to_slow_reader(goes)
                if goes:
                    self.assertEqual(status, -signal.SIGPIPE)
                    self.assertEqual(wait_gone(self.fake.pids()), [])
                    continue
                self.assertEqual(status, 0, printed[-300:])
                self.assertEqual(printed.decode().split("\n"), [
                    HEADER, "Available formats:"] + progress + [
                    "Download finished successfully", "Download completed successfully",
                    json.dumps({"success": True, "message":
                                "Download completed successfully as mp4"}), ""])

    def download_to_slow_reader(self, goes):
        """A download whose standard output is a front end's slow pipe: 4 KiB, non-blocking,
        read every 0.5 s; closed after the first read when `goes`. The exit status and
        what was read."""
        read_end, write_end = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        with open(os.devnull, "wb") as devnull:
            process = subprocess.Popen(
                [program.binary(), "--command", "download", "--url", "http://host/v",
                 "--path", self.folder], env=dict(self.fake.env(), HOME=self.root),
                stdin=subprocess.DEVNULL, stdout=write_end, stderr=devnull)
        os.close(write_end)
        printed = b""
        with program.ending(process):
            try:
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    time.sleep(0.5)
                    try:
                        piece = os.read(read_end, 1 << 16)
                    except BlockingIOError:
                        continue
                    if not piece:
                        break
                    printed += piece
                    if goes:
                        break
            finally:
                os.close(read_end)
            return process.wait(timeout=GONE_WITHIN), printed


def in_working_folder(folder, name, size=0):
    """Whether a working folder in `folder` holds the file `name` of at least `size` bytes."""
    for work in program.working_folders(folder):
        try:
            if os.path.getsize(os.path.join(work, name)) >= size:
                return True
        except OSError:
            pass
    return False


def remove_working_folders(folder):
    for work in program.working_folders(folder):
        shutil.rmtree(work)


SLOW_FFMPEG = """#!/bin/sh
# Reads its input at the media's own pace, so that a conversion lasts as long as the clip.
for a in "$@"; do [ "$a" = "-i" ] && exec "%s" -re "$@"; done
exec "%s" "$@"
"""


@unittest.skipUnless(os.name == "posix", "POSIX signals")
@unittest.skipIf(media.tools_missing(), "needs %s" % ", ".join(media.tools_missing()))
class RealInterruptionTest(media.ServedMediaTest):
    def setUp(self):
        self.server.rate_limit = 0
        self.server.clear_log()
        temporary = tempfile.TemporaryDirectory(prefix="mirelune-real-interrupt-")
        self.addCleanup(temporary.cleanup)
        self.root = temporary.name
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)

    def download(self, folder, output_format, env=None, path=media.CLIP, quality="best"):
        return Backend(["--command", "download", "--url", self.server.url(path), "--quality",
                        quality, "--format", output_format, "--path", folder],
                       env or os.environ, self.home)

    def assert_completes(self, folder, output_format, name, path=media.CLIP, quality="best"):
        run = fake_yt_dlp.run(["--command", "download", "--url", self.server.url(path),
                               "--quality", quality, "--format", output_format, "--path",
                               folder], os.environ, timeout=120)
        self.assertEqual(run.lines[-1], json.dumps(
            {"success": True, "message": "Download completed successfully as " + output_format}),
            run.describe())
        self.assertEqual(sorted(os.listdir(folder)), [name])
        duration = float(media.probe(os.path.join(folder, name))["format"]["duration"])
        self.assertAlmostEqual(duration, media.SECONDS, delta=0.1)

    def test_ctrl_c_mid_transfer_then_resume(self):
        size = os.path.getsize(os.path.join(self.fixtures.root, media.CLIP))
        for how in ("SIGINT to the group", "SIGINT alone"):
            with self.subTest(how=how):
                folder = os.path.join(self.root, how)
                self.server.rate_limit = max(size // 8, 1000)
                with self.download(folder, "mp4") as backend:
                    backend.read_until("Progress: ")
                    wait_for(lambda: in_working_folder(folder, "clip.mp4.part", size=1))
                    backend.interrupt(how)
                    rest, status = backend.rest()
                self.assertEqual(status, -signal.SIGINT)
                self.assertFalse(any(line.startswith(("Download", "Removed", "{"))
                                     for line in rest.splitlines()), rest)
                # The partial file waits in the working folder, where the next run resumes.
                self.assertEqual(program.listing(folder), ["WORK/clip.mp4.part"])
                self.server.rate_limit = 0
                self.server.clear_log()
                self.assert_completes(folder, "mp4", "clip.mp4")
                ranges = [r for m, p, r, _ in self.server.log()
                          if m == "GET" and p == "/" + media.CLIP]
                self.assertTrue(ranges and ranges[-1] and not ranges[-1].startswith("bytes=0-"),
                                ranges)

    def test_interrupted_conversion_then_a_complete_file(self):
        bin_folder = os.path.join(self.root, "bin")
        os.mkdir(bin_folder)
        real = subprocess.run(["sh", "-c", "command -v ffmpeg"], capture_output=True, text=True,
                              check=True).stdout.strip()
        slow = os.path.join(bin_folder, "ffmpeg")
        with open(slow, "w") as f:
            f.write(SLOW_FFMPEG % (real, real))
        os.chmod(slow, 0o755)
        env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"])
        cases = [
            # how, address, quality, format, the file that FFmpeg writes last
            ("SIGINT to the group", media.CLIP, "best", "mkv", "clip.mkv"),
            ("SIGTERM", media.CLIP, "best", "mkv", "clip.mkv"),
            ("SIGKILL", media.CLIP, "best", "mkv", "clip.mkv"),
            ("SIGINT alone", media.TONE, "best", "mp3", "tone.mp3"),
            ("SIGKILL", media.DASH_MANIFEST, "1280x720", "mkv", "manifest.mkv"),
        ]
        for how, path, quality, output_format, name in cases:
            with self.subTest(how=how, format=output_format, address=path):
                folder = os.path.join(self.root, how + " " + output_format + " " + quality)
                with self.download(folder, output_format, env, path, quality) as backend:
                    # FFmpeg makes the file at once and fills it as it goes.
                    wait_for(lambda: in_working_folder(folder, name))
                    time.sleep(0.8)
                    converting = program.processes_naming(folder)
                    self.assertTrue(any("ffmpeg" in c for c in converting), converting)
                    backend.interrupt(how)
                    self.assertEqual(backend.rest()[1], -signal_of(how))
                    deadline = time.monotonic() + GONE_WITHIN
                    while program.processes_naming(folder) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(program.processes_naming(folder), [])
                self.assertIn("WORK/" + name, program.listing(folder))
                self.assert_completes(folder, output_format, name, path, quality)


if __name__ == "__main__":
    unittest.main()
