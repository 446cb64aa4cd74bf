"""Runs the built back end (MIRELUNE_BINARY) as a process, as the front end does."""

import os
import subprocess
import tempfile

TIMEOUT_SECONDS = 180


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
