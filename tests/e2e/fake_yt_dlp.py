"""A scripted stand-in for the yt-dlp program, for end-to-end tests that need an extractor
misbehaving in a precise way.

A test makes one with `FakeExtractor(folder, scenario)`: the folder gets an executable
`yt-dlp` that runs this file, and `env()` gives the environment that puts it first on the
search path. Each call of the program appends one JSON line to the log, {"argv": [...],
"cwd": ..., "stdin": ..., "pid": ...}, and each child it starts one more, {"child": pid}.

The scenario (a JSON file) and its steps are written down once, for this program and for
tests/windows/fake_yt_dlp.cpp, in tests/support/SCENARIOS.md.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import program

LOG_VARIABLE = "FAKE_YT_DLP_LOG"
SCENARIO_VARIABLE = "FAKE_YT_DLP_SCENARIO"


class FakeExtractor:
    """An executable `yt-dlp` in `folder`, acting out `scenario`."""

    def __init__(self, folder, scenario=None):
        self.folder = folder
        self.log_path = os.path.join(folder, "calls.jsonl")
        self.scenario_path = os.path.join(folder, "scenario.json")
        self.program = os.path.join(folder, "yt-dlp")
        with open(self.program, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n'
                    % (sys.executable, os.path.abspath(__file__)))
        os.chmod(self.program, 0o755)
        self.set(scenario or {})

    def set(self, scenario):
        with open(self.scenario_path, "w") as f:
            json.dump(scenario, f)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["PATH"] = self.folder + os.pathsep + env.get("PATH", "")
        env[LOG_VARIABLE] = self.log_path
        env[SCENARIO_VARIABLE] = self.scenario_path
        return env

    def log(self):
        """The entries of the log so far (a call may be writing one)."""
        return [json.loads(line) for line in program.complete_lines(self.log_path)]

    def calls(self):
        return [entry for entry in self.log() if "argv" in entry]

    def pids(self):
        """Every process this fake has been: calls and the children they started."""
        return [entry.get("pid", entry.get("child")) for entry in self.log()]


_clip = None


def finished_clip(name):
    """The download steps that make `name` in the folder of the `-o` template, a second of
    real media (made once per test process) that the back end's check passes, and report it
    finished: a download that ends well delivers a file."""
    global _clip
    if _clip is None:
        import atexit
        import media
        folder = tempfile.mkdtemp(prefix="mirelune-fake-clip-")
        atexit.register(shutil.rmtree, folder, True)
        _clip = os.path.join(folder, "clip.mp4")
        media.make_clip(_clip, 1)
    return [{"file": name, "copy": _clip}, {"finished": name}]


def run(args, env, cwd=None, timeout=60):
    """Runs the back end with `args` under `env`, no standard input, a home folder of its
    own; a program.Run."""
    with tempfile.TemporaryDirectory(prefix="mirelune-home-") as home:
        env = dict(env, HOME=home, USERPROFILE=home)
        result = subprocess.run([program.binary()] + list(args), cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
    return program.Run(result.returncode, result.stdout.decode("utf-8", "replace"),
                       result.stderr.decode("utf-8", "replace"))


def _append_log(entry):
    # One write of the whole line: the calls and their children append to the same log.
    descriptor = os.open(os.environ[LOG_VARIABLE], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(descriptor, (json.dumps(entry) + "\n").encode())
    finally:
        os.close(descriptor)


def _value_after(argv, option):
    for i, argument in enumerate(argv[:-1]):
        if argument == "--":
            break
        if argument == option:
            return argv[i + 1]
    return None


def _template_folder(argv):
    template = _value_after(argv, "-o") or "%(title)s.%(ext)s"
    # yt-dlp's reading of the template: %% is a percent sign, %(name|default)s a field.
    folder = os.path.dirname(template)
    folder = re.sub(r"%\((\w+)\|([^)]*)\)s", lambda m: m.group(2), folder)
    return folder.replace("%%", "%")


def _finished_mark(argv):
    """What the caller's "after_move:" --print template puts before its JSON."""
    for i, arg in enumerate(argv[:-1]):
        if arg == "--print" and argv[i + 1].startswith("after_move:"):
            template = argv[i + 1][len("after_move:"):]
            return template[:template.index("{")]
    return ""


def _progress_mark(argv):
    template = _value_after(argv, "--progress-template") or ""
    if template.startswith("download:"):
        template = template[len("download:"):]
    return template.replace("%(progress)j", "")


def _write(stream, data):
    stream.buffer.write(data)
    stream.buffer.flush()


def _run(steps, argv):
    for step in steps:
        if "json" in step:
            _write(sys.stdout, (json.dumps(step["json"]) + "\n").encode())
        elif "stdout" in step:
            _write(sys.stdout, step["stdout"].encode())
        elif "stdout_bytes" in step:
            _write(sys.stdout, step["stdout_bytes"].encode("latin-1"))
        elif "stdout_repeat" in step:
            chunk = step["stdout_repeat"].encode()
            for _ in range(step["times"]):
                sys.stdout.buffer.write(chunk)
            sys.stdout.buffer.flush()
        elif "stderr" in step:
            chunk = step["stderr"].encode()
            for _ in range(step.get("times", 1)):
                sys.stderr.buffer.write(chunk)
            sys.stderr.buffer.flush()
        elif "progress" in step:
            report = step["progress"]
            text = report if isinstance(report, str) else json.dumps(report)
            _write(sys.stdout, (_progress_mark(argv) + text + "\n").encode())
        elif "file" in step:
            path = os.path.join(_template_folder(argv), step["file"])
            if "copy" in step:
                shutil.copyfile(step["copy"], path)
                continue
            with open(path, "wb") as f:
                if "content" in step:
                    f.write(step["content"].encode())
                else:
                    f.write(b"\0" * step.get("size", 0))
        elif "finished" in step:
            path = os.path.join(_template_folder(argv), step["finished"])
            line = _finished_mark(argv) + json.dumps({"finished": path,
                                                      "duration": step.get("duration")})
            _write(sys.stdout, (line + "\n").encode())
        elif "child" in step:
            child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)"])
            _append_log({"child": child.pid})
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "hang" in step:
            while True:
                time.sleep(60)
        elif "signal" in step:
            sys.stdout.flush()
            os.kill(os.getpid(), step["signal"])
            time.sleep(60)
        elif "exit" in step:
            sys.stdout.flush()
            os._exit(step["exit"])
        else:
            raise SystemExit("fake yt-dlp: unknown step %r" % (step,))


def main():
    argv = sys.argv[1:]
    stdin = sys.stdin.buffer.read().decode("utf-8", "replace") if sys.stdin else ""
    _append_log({"argv": argv, "cwd": os.getcwd(), "stdin": stdin, "pid": os.getpid()})
    with open(os.environ[SCENARIO_VARIABLE]) as f:
        scenario = json.load(f)
    options = argv[:argv.index("--")] if "--" in argv else argv
    if "-J" in options:
        _run(scenario.get("query", []), argv)
    elif "-j" in options and "--no-simulate" in options:
        _run(scenario.get("query", []) + scenario.get("download", []), argv)
    else:
        _run(scenario.get("download", []), argv)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
