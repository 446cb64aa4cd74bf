"""Runs the end-to-end test classes that need no real yt-dlp, those that hold the line
"SCRIPTED = True" (they run the scripted extractor, or none), each class in a process of
its own and up to JOBS at once; `scripts/test --fast` runs it. The built program is
MIRELUNE_BINARY, as for every end-to-end test.
Usage: python3 tests/e2e/scripted.py [JOBS]"""

import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = re.compile(r"^class (\w+)\(.*\n    SCRIPTED = True\b", re.MULTILINE)


def scripted_classes():
    """"module.Class" for each marked class, read from the sources."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            module = os.path.basename(path)[:-3]
            found += [module + "." + name for name in MARK.findall(f.read())]
    return found


def run(name):
    started = time.monotonic()
    result = subprocess.run([sys.executable, "-m", "unittest", name], cwd=HERE,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return name, result, time.monotonic() - started


def main():
    jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    names = scripted_classes()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, result, seconds in pool.map(run, names):
            last = (result.stderr.strip().splitlines() or [""])[-1]
            print("%-60s %s (%.1f s)" % (name, last, seconds), flush=True)
            if result.returncode != 0:
                failed.append(name)
                print(result.stdout + result.stderr, flush=True)
    print("%d of %d scripted end-to-end test classes passed" % (len(names) - len(failed),
                                                                 len(names)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
