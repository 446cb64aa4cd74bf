"""Runs the built back end (MIRELUNE_BINARY) as a process, as the front end does.

The yt-dlp under test is the program named by MIRELUNE_YT_DLP (unset or empty: the
`yt-dlp` on the search path). On import, a folder whose `yt-dlp` is that program goes
first on this process's search path, so that the back end, and whatever else the tests
start, run it.
"""

import atexit
import contextlib
import os
import shlex
import shutil
import signal
import subprocess
import tempfile

TIMEOUT_SECONDS = 180
YT_DLP_VARIABLE = "MIRELUNE_YT_DLP"


def _put_yt_dlp_first():
    chosen = os.environ.get(YT_DLP_VARIABLE)
    if not chosen:
        return None
    chosen = os.path.abspath(chosen)
    if not (os.path.isfile(chosen) and os.access(chosen, os.X_OK)):
        # Falling back to the system's would pass the tests on the wrong version.
        raise RuntimeError("%s names no program: %s" % (YT_DLP_VARIABLE, chosen))
    folder = tempfile.mkdtemp(prefix="mirelune-yt-dlp-")
    atexit.register(shutil.rmtree, folder, True)
    os.symlink(chosen, os.path.join(folder, "yt-dlp"))
    os.environ["PATH"] = folder + os.pathsep + os.environ.get("PATH", "")
    return folder


YT_DLP_FOLDER = _put_yt_dlp_first()


def yt_dlp_version():
    """The version that the yt-dlp under test reports."""
    return subprocess.run(["yt-dlp", "--version"], capture_output=True, text=True, check=True,
                          stdin=subprocess.DEVNULL).stdout.strip()


WORKING_FOLDER_PREFIX = ".mrl-"


def working_folders(folder):
    """The paths of the downloads' working folders in the download folder `folder`: the
    folder of each choice in the folder of each address (that folder itself when it holds
    no folder)."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return []
    found = []
    for name in names:
        if not name.startswith(WORKING_FOLDER_PREFIX):
            continue
        address = os.path.join(folder, name)
        try:
            choices = [os.path.join(address, n) for n in os.listdir(address)
                       if os.path.isdir(os.path.join(address, n))]
        except OSError:
            choices = []
        found.extend(choices or [address])
    return sorted(found)


def listing(folder):
    """The names in the download folder `folder`, sorted, each file in a working folder
    (in the folder of a choice or, of an older layout, directly in it) given as
    "WORK/NAME" and an empty folder there as "WORK/"; [] when there is no such folder."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return []
    found = []
    for name in names:
        if not name.startswith(WORKING_FOLDER_PREFIX):
            found.append(name)
            continue
        for place, folders, files in os.walk(os.path.join(folder, name)):
            found.extend("WORK/" + n for n in files)
            if not folders and not files:
                found.append("WORK/")
    return sorted(found)


class Run:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        # Every line ends with a line end, the last one included.
        self.lines = stdout.split("\n")[:-1] if stdout.endswith("\n") else stdout.split("\n")
        self.complete_last_line = stdout.endswith("\n")

    def describe(self):
        return "status %s\n--- stdout ---\n%s--- stderr ---\n%s" % (
            self.status, self.stdout, self.stderr)


def binary():
    path = os.environ.get("MIRELUNE_BINARY")
    if not path:
        raise RuntimeError("MIRELUNE_BINARY must name the built mirelune-backend")
    return path


def run(args, cwd=None):
    """Runs the program with `args`, no standard input and a home folder of its own, so
    that nothing can reach the user's real Downloads folder."""
    with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
        env = dict(os.environ, HOME=home, USERPROFILE=home)
        result = subprocess.run([binary()] + list(args), cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=TIMEOUT_SECONDS)
    return Run(result.returncode, result.stdout.decode("utf-8", "replace"),
               result.stderr.decode("utf-8", "replace"))


def is_running(pid):
    """Whether `pid` names a process that has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def processes_naming(text):
    """Command lines of the running processes that hold `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if text in command and is_running(int(pid)):
            found.append(command)
    return found


def start(args, home, **popen_args):
    """Starts the program with `args` and the home folder `home`, as run() does, and returns
    the subprocess.Popen; `popen_args` (stdout, stderr, ...) go to Popen."""
    env = dict(os.environ, HOME=home, USERPROFILE=home)
    popen_args.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen([binary()] + list(args), env=env, **popen_args)


def end(process, group=False):
    """Ends the subprocess.Popen `process` if it is still running (with SIGKILL; with its
    whole process group when `group`, for one started in a session of its own), waits for
    it and closes its pipes. Safe to call again."""
    if group:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    elif process.poll() is None:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()


@contextlib.contextmanager
def ending(process, group=False):
    """Yields `process` and ends it on leaving, on every path (end()): a check that fails
    while it runs leaves no back end behind holding the download folder's lock."""
    try:
        yield process
    finally:
        end(process, group)


def complete_lines(path):
    """The lines of the file `path` that their writer has ended, without their line ends: a
    last line still being written is left out. [] when there is no such file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return data.decode("utf-8", "replace").split("\n")[:-1]


@contextlib.contextmanager
def first_on_search_path(name, script):
    """While active, a shell script `name` holding `script` goes first on the search path."""
    folder = tempfile.mkdtemp(prefix="mirelune-path-")
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)
    saved = os.environ["PATH"]
    os.environ["PATH"] = folder + os.pathsep + saved
    try:
        yield
    finally:
        os.environ["PATH"] = saved
        shutil.rmtree(folder, True)


@contextlib.contextmanager
def counting_yt_dlp(log):
    """While active, each start of yt-dlp by the program appends to the file `log` a byte 1,
    then its arguments, each ended by a byte 0: a program of that name that notes the start,
    then runs the yt-dlp under test, goes first on the search path."""
    real = shutil.which("yt-dlp")
    with first_on_search_path(
            "yt-dlp",
            '#!/bin/sh\nprintf "\\001" >> %(log)s\nprintf "%%s\\000" "$@" >> %(log)s\n'
            'exec %(real)s "$@"\n' % {"log": shlex.quote(log), "real": shlex.quote(real)}):
        yield


def runs_in(log):
    """The argument lists of the starts that `log` of counting_yt_dlp holds, in order."""
    try:
        with open(log) as f:
            return [run.split("\0")[:-1] for run in f.read().split("\1")[1:]]
    except FileNotFoundError:
        return []


def starts_in(log):
    """How many starts `log` of counting_yt_dlp holds."""
    return len(runs_in(log))
