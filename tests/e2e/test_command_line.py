"""The command line and the front end's own records, run as the front end runs the program.
None of these runs reaches the extractor."""

import os
import subprocess
import tempfile
import unittest

BINARY = os.environ.get("MIRELUNE_BINARY", "")
PROGRAM = os.path.basename(BINARY)
SYNOPSIS = ("usage: %s [-h] --command COMMAND [--url URL] [--quality QUALITY] "
            "[--format FORMAT] [--path PATH]" % PROGRAM)
HELP = [
    SYNOPSIS,
    "",
    "Mirelune Backend",
    "",
    "options:",
    "  -h, --help         show this help message and exit",
    "  --command COMMAND  Command to execute",
    "  --url URL          YouTube URL",
    "  --quality QUALITY  Video quality",
    "  --format FORMAT    Output format",
    "  --path PATH        Download path",
]


def lines(*texts):
    return "".join(text + os.linesep for text in texts).encode("ascii")


class CommandLineTest(unittest.TestCase):
    SCRIPTED = True  # needs no real yt-dlp (tests/e2e/scripted.py)

    def setUp(self):
        self.assertTrue(BINARY, "MIRELUNE_BINARY must name the built program")
        folder = tempfile.TemporaryDirectory(prefix="mirelune-cli-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)

    def run_program(self, *args):
        env = dict(os.environ, HOME=self.home, USERPROFILE=self.home)
        return subprocess.run([BINARY] + list(args), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)

    def test_usage_errors(self):
        cases = [
            ([], "the following arguments are required: --command"),
            (["--command", "info", "stray"], "unrecognized arguments: stray"),
            (["--command", "info", "--url", "-x"], "argument --url: expected one argument"),
            (["--url", "u"], "the following arguments are required: --command"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(2, result.returncode)
                self.assertEqual(b"", result.stdout)
                self.assertEqual(lines(SYNOPSIS, "%s: error: %s" % (PROGRAM, message)),
                                 result.stderr)
        # The downloader is never made, so its default folder is not either.
        self.assertEqual([], os.listdir(self.home))

    def test_help(self):
        for args in (["--help"], ["-h"], ["--he"], ["--url", "u", "-h"]):
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(0, result.returncode)
                self.assertEqual(lines(*HELP), result.stdout)
                self.assertEqual(b"", result.stderr)

    def test_help_read_by_its_first_line_alone_ends_with_status_0(self):
        # The help goes out in one write: the reader gone after one line cuts nothing off,
        # where a line-by-line help ended by SIGPIPE a few times in a hundred.
        script = ('set -o pipefail; for i in $(seq 300); do "$0" --help | head -n 1 >/dev/null '
                  '|| { echo "status $? at run $i"; exit 1; }; done')
        result = subprocess.run(["bash", "-c", script, BINARY], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=300)
        self.assertEqual((0, ""), (result.returncode, result.stdout), result.stderr)

    def test_front_end_error_records(self):
        cases = [
            (["--command", "info"], '{"error": "URL is required for info command"}'),
            (["--command", "info", "--url="], '{"error": "URL is required for info command"}'),
            (["--command", "download", "--format", "mp3"],
             '{"error": "URL is required for download command"}'),
            (["--command", "INFO", "--url", "u"], '{"error": "Unknown command: INFO"}'),
            (["--command="], '{"error": "Unknown command: "}'),
            (["--com", "\u00e9t\u00e9"], '{"error": "Unknown command: \\u00e9t\\u00e9"}'),
        ]
        for args, record in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(1, result.returncode)
                self.assertEqual(lines(record), result.stdout)
                self.assertEqual(b"", result.stderr)

    def test_path_is_created_before_the_error_record(self):
        cases = [
            ("info", '{"error": "URL is required for info command"}'),
            ("nothing", '{"error": "Unknown command: nothing"}'),
        ]
        for command, record in cases:
            with self.subTest(command=command):
                target = os.path.join(self.folder, "new", "for " + command)
                result = self.run_program("--command", command, "--path", target)
                self.assertEqual(1, result.returncode)
                self.assertTrue(os.path.isdir(target))
                self.assertEqual(lines(record), result.stdout)

    def test_path_naming_a_file_is_an_unexpected_failure(self):
        file = os.path.join(self.folder, "file.txt")
        with open(file, "w") as f:
            f.write("keep")
        result = self.run_program("--command", "info", "--url", "u", "--path", file)
        self.assertEqual(3, result.returncode)
        self.assertEqual(b"", result.stdout)
        prefix = ("%s: error: cannot create folder %s: " % (PROGRAM, file)).encode()
        self.assertTrue(result.stderr.startswith(prefix), result.stderr)
        self.assertTrue(result.stderr.endswith(os.linesep.encode()), result.stderr)
        with open(file) as f:
            self.assertEqual("keep", f.read())


if __name__ == "__main__":
    unittest.main()
