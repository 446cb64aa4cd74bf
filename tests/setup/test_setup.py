"""The set-up that scripts/setup leaves in the build folder (MIRELUNE_BUILD_DIR, default
build), seen through scripts/env, the environment that scripts/run runs the back end in:
the current yt-dlp compiled, deno found by it, and yt-dlp's deno challenge solver running
from the cache alone. Solving YouTube's challenges needs YouTube, which no test reaches.

What set-up could not install is skipped with the reason it recorded; what it recorded as
installed must work. Also the reading of the machine's apt sources (scripts/debian-mirror).
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("MIRELUNE_BUILD_DIR") or "build")
CURRENT = os.path.join(BUILD, "yt-dlp-current")
DENO = os.path.join(BUILD, "deno")
PACKAGES = os.path.join(CURRENT, "root", "usr", "lib", "python3", "dist-packages")
SOLVER = os.path.join(PACKAGES, "yt_dlp", "extractor", "youtube", "jsc", "_builtin", "vendor",
                      "yt.solver.deno.lib.js")
# How yt-dlp's deno provider checks that the solver's npm packages are cached.
SOLVER_CHECK = ["run", "--ext=js", "--no-code-cache", "--no-prompt", "--no-remote", "--no-lock",
                "--node-modules-dir=none", "--no-config", "--cached-only", "-"]
# Nothing may be fetched: a request through this proxy fails at once.
OFFLINE = {"HTTP_PROXY": "http://127.0.0.1:1", "HTTPS_PROXY": "http://127.0.0.1:1",
           "NO_PROXY": "", "http_proxy": "http://127.0.0.1:1", "https_proxy": "http://127.0.0.1:1"}


def in_run_environment(command, stdin_text=None):
    """`command` run through scripts/env, as scripts/run runs the back end."""
    env = dict(os.environ, **OFFLINE)
    return subprocess.run([os.path.join(ROOT, "scripts", "env")] + command, input=stdin_text,
                          capture_output=True, text=True, env=env, timeout=120,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL)


def require_current_yt_dlp():
    if os.path.exists(CURRENT + ".failed"):
        raise unittest.SkipTest("set-up could not fetch the current yt-dlp (see %s)"
                                % os.path.join(BUILD, "yt-dlp-fetch.log"))
    if not os.access(os.path.join(CURRENT, "bin", "yt-dlp"), os.X_OK):
        raise AssertionError("set-up recorded neither the current yt-dlp nor a failed fetch in "
                             + BUILD)


def require_deno():
    if os.path.exists(DENO + ".failed"):
        raise unittest.SkipTest("set-up could not install deno (see %s)"
                                % os.path.join(BUILD, "deno-install.log"))
    if not os.access(os.path.join(DENO, "bin", "deno"), os.X_OK):
        raise AssertionError("set-up recorded neither deno nor a failed install in " + BUILD)


class CurrentYtDlpTest(unittest.TestCase):
    def test_every_module_is_compiled(self):
        require_current_yt_dlp()
        sources = []
        for folder, _, files in os.walk(os.path.join(PACKAGES, "yt_dlp")):
            sources += [os.path.join(folder, name) for name in files if name.endswith(".py")]
        self.assertGreater(len(sources), 100)
        uncompiled = [path for path in sources
                      if not os.path.exists(importlib.util.cache_from_source(path))]
        self.assertEqual(uncompiled, [], "modules without bytecode for this Python")


    def test_the_current_folder_and_python_variables_change_nothing(self):
        # A yt_dlp package in the current folder and on PYTHONPATH, and a PYTHONHOME that
        # would break any Python that read it.
        require_current_yt_dlp()
        with open(os.path.join(CURRENT, "version")) as version_file:
            upstream = version_file.read().strip().split("-")[0]
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "yt_dlp"))
            for name in ("__init__.py", "__main__.py"):
                with open(os.path.join(folder, "yt_dlp", name), "w") as planted:
                    planted.write("print('planted')\n")
            cases = [
                ("a yt_dlp/ in the current folder", {}),
                ("PYTHONPATH", {"PYTHONPATH": folder}),
                ("PYTHONHOME", {"PYTHONHOME": "/nonexistent"}),
                ("PYTHONSTARTUP, PYTHONUSERBASE", {"PYTHONSTARTUP": os.path.join(
                    folder, "yt_dlp", "__init__.py"), "PYTHONUSERBASE": folder}),
            ]
            for name, variables in cases:
                with self.subTest(name):
                    run = subprocess.run([os.path.join(CURRENT, "bin", "yt-dlp"), "--version"],
                                         cwd=folder, env=dict(os.environ, **variables),
                                         capture_output=True, text=True, timeout=60,
                                         stdin=subprocess.DEVNULL)
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (0, upstream + "\n", ""))


class DenoTest(unittest.TestCase):
    def setUp(self):
        require_current_yt_dlp()
        require_deno()

    def test_current_yt_dlp_finds_deno(self):
        with open(os.path.join(CURRENT, "version")) as version_file:
            version = version_file.read().strip()
        run = in_run_environment(["yt-dlp", "-v"])
        debug = run.stderr.splitlines()
        # yt-dlp reports its version without Debian's revision.
        upstream = version.split("-")[0]
        self.assertTrue(any(line.startswith("[debug] yt-dlp version") and upstream in line
                            for line in debug), run.stderr)
        runtimes = [line for line in debug if line.startswith("[debug] JS runtimes:")]
        self.assertEqual(len(runtimes), 1, run.stderr)
        self.assertRegex(runtimes[0], r"\bdeno-\d", run.stderr)

    def test_deno_trusts_the_system_certificates(self):
        # As npm does: behind a proxy that re-signs TLS, the solver's packages still come.
        run = in_run_environment(["sh", "-c", 'echo "$DENO_TLS_CA_STORE"'])
        self.assertEqual(run.stdout, "system\n", run.stderr)

    def test_solver_runs_from_the_cache_alone(self):
        if os.path.exists(os.path.join(DENO, "solver.failed")):
            self.skipTest("set-up could not cache the npm packages of the deno solver (see %s)"
                          % os.path.join(BUILD, "deno-install.log"))
        if not os.path.exists(SOLVER):
            self.skipTest("this yt-dlp has no deno solver script: " + SOLVER)
        with open(SOLVER, encoding="utf-8") as solver_file:
            solver = solver_file.read()
        # yt-dlp counts any output on the error stream as a failure, too.
        run = in_run_environment(["deno"] + SOLVER_CHECK, solver)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        # The same check against an empty cache fails: the packages come from set-up's cache.
        with tempfile.TemporaryDirectory() as empty:
            run = in_run_environment(["env", "DENO_DIR=" + empty, "deno"] + SOLVER_CHECK, solver)
            if "npm:" in solver:
                self.assertNotEqual(run.returncode, 0, run.stderr)


class InstallPackagesTest(unittest.TestCase):
    def test_without_root_and_sudo_one_line_names_the_packages(self):
        with tempfile.TemporaryDirectory() as bin_folder:
            # A search path with no sudo, on which the user is not root.
            for tool in ("bash", "dpkg-query", "grep"):
                os.symlink(shutil.which(tool), os.path.join(bin_folder, tool))
            with open(os.path.join(bin_folder, "id"), "w") as fake_id:
                fake_id.write("#!/bin/sh\necho 1000\n")
            os.chmod(os.path.join(bin_folder, "id"), 0o755)
            run = subprocess.run(
                [os.path.join(ROOT, "scripts", "install-packages"), "--no-install-recommends",
                 "bash", "mirelune-no-such-package"],
                env=dict(os.environ, PATH=bin_folder), capture_output=True, text=True,
                stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((1, "", "Missing Debian packages; as root, install them with: apt-get "
                          "install --no-install-recommends mirelune-no-such-package\n"),
                         (run.returncode, run.stdout, run.stderr))

    def test_apt_words_stay_when_the_error_stream_is_a_file(self):
        # The caller's error stream is a file that it writes on after the failure: apt's
        # message must stay there, not be written over.
        with tempfile.TemporaryDirectory() as folder:
            for tool in ("bash", "dpkg-query", "grep"):
                os.symlink(shutil.which(tool), os.path.join(folder, tool))
            fakes = {"id": "echo 0",
                     "apt-get": '[ "$1" = update ] && exit 0\n'
                                'echo "E: Unable to locate package mirelune-no-such-package"\n'
                                "exit 100"}
            for name, script in fakes.items():
                with open(os.path.join(folder, name), "w") as fake:
                    fake.write("#!/bin/sh\n" + script + "\n")
                os.chmod(os.path.join(folder, name), 0o755)
            errors = os.path.join(folder, "errors")
            run = subprocess.run(
                ["bash", "-c", '{ "$0" mirelune-no-such-package; echo "next line" >&2; } 2>"$1"',
                 os.path.join(ROOT, "scripts", "install-packages"), errors],
                env=dict(os.environ, PATH=folder), stdin=subprocess.DEVNULL, timeout=60)
            with open(errors) as written:
                self.assertEqual("Installing: mirelune-no-such-package\n"
                                 "E: Unable to locate package mirelune-no-such-package\n"
                                 "next line\n", written.read())
            self.assertEqual(0, run.returncode)


class DebianMirrorTest(unittest.TestCase):
    """scripts/debian-mirror on sources files in both formats."""

    def mirror(self, files):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, text in files:
                paths.append(os.path.join(folder, name))
                with open(paths[-1], "w", encoding="utf-8") as source:
                    source.write(text)
            run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "debian-mirror"),
                                  "--codename", "bookworm"] + paths,
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
            return run.returncode, run.stdout.strip()

    def test_the_release_archive_is_chosen(self):
        security = ("Types: deb\nURIs: http://security.example/debian-security\n"
                    "Suites: bookworm-security\nComponents: main\n\n")
        other = ("Types: deb\nURIs: https://other.example/node\nSuites: nodistro\n"
                 "Components: main\n\n")
        cases = [
            ("deb822 after the security archive and another repository",
             [("a.sources", security + other + "Types: deb deb-src\n# a comment\n"
               "URIs: http://mirror.example/debian/ http://second.example/debian\n"
               "Suites: bookworm bookworm-updates\nComponents: main\n"
               "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")],
             (0, "http://mirror.example/debian")),
            ("a disabled stanza and a deb-src one are passed over",
             [("a.sources", "Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\n"
               "Enabled: no\n\nTypes: deb-src\nURIs: http://src.example/debian\n"
               "Suites: bookworm\n\nTypes: deb\nURIs: http://on.example/debian\n"
               "Suites: bookworm-updates\n")],
             (0, "http://on.example/debian")),
            ("one-line, with options and the security archive first",
             [("sources.list", "# deb http://commented.example/debian bookworm main\n"
               "deb http://security.example/debian-security bookworm-security main\n"
               "deb-src http://src.example/debian bookworm main\n"
               "deb [arch=amd64 signed-by=/k.gpg] http://proxy.example:3142/debian bookworm main\n")],
             (0, "http://proxy.example:3142/debian")),
            ("the first file that has one wins",
             [("a.sources", security), ("sources.list", "deb http://list.example/debian bookworm main\n")],
             (0, "http://list.example/debian")),
            ("none for this release",
             [("a.sources", security + other),
              ("sources.list", "deb http://old.example/debian bullseye main\n")],
             (1, "")),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.mirror(files), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
