"""The measurements behind bench/run: the back end against yt-dlp run directly, on a DASH
clip served on 127.0.0.1 with a site's costs (each manifest answered after a delay, media
at a line's rate) and on playlists (RSS feeds of direct clips, which yt-dlp's generic
extractor reads as playlists), the extractions and yt-dlp processes per command, and the
record micro-benchmark. Prints one table, headed by the version of the yt-dlp measured (the one
named by MIRELUNE_YT_DLP, else the one on the search path) and its start-up time, beside
that of Debian 12's yt-dlp."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import media  # noqa: E402  (puts the yt-dlp named by MIRELUNE_YT_DLP first on the path)
import media_server  # noqa: E402
import program  # noqa: E402

SECONDS = 60
MANIFEST_DELAY = 2.0  # the several requests and seconds of a YouTube extraction
RATE = 6_000_000  # bytes per second: a 50 Mbit/s line
MANIFEST = "dash/manifest.mpd"
FIXTURE_STAMP = "60s 640x360+1280x720@4M+aac v1"
TARGET = 1.02
# A download's check of its finished file runs beside yt-dlp's own end; what shows of it, and
# for a height the run of its query, stays within 3 % of yt-dlp alone.
DOWNLOAD_TARGET = 1.03
# Many small entries: a check per entry, each beside the next entry's download.
SMALL_ENTRIES_TARGET = 1.10
PLAYLIST = "playlist"
PLAYLIST_STAMP = "10s 1280x720@4M+aac, 4s 320x240@300k+aac v1"
CLIP_720 = PLAYLIST + "/clip720.mp4"
CLIP_240 = PLAYLIST + "/clip240.mp4"
# name, feed, clip of every entry, entries, target
FEEDS = [
    ("playlist of 1: 10 s 720p", "feed1.rss", CLIP_720, 1, DOWNLOAD_TARGET),
    ("playlist of 10: 10 s 720p", "feed10.rss", CLIP_720, 10, DOWNLOAD_TARGET),
    ("playlist of 50: 4 s 320x240", "feed50.rss", CLIP_240, 50, SMALL_ENTRIES_TARGET),
]
COUNTED_FEED = ("feed3.rss", CLIP_240, 3)
BEST = "bestvideo[height<=4320]+bestaudio/best"


def made_once(root, stamp_text, what, make):
    """`root`, made by `make(work)` into a folder beside it that then takes its place, and
    reused while its stamp matches `stamp_text`."""
    stamp = os.path.join(root, "stamp")
    if os.path.exists(stamp) and open(stamp).read() == stamp_text:
        return
    shutil.rmtree(root, ignore_errors=True)
    work = root + ".new"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("Making %s in %s ..." % (what, root), file=sys.stderr)
    make(work)
    with open(os.path.join(work, "stamp"), "w") as f:
        f.write(stamp_text)
    os.replace(work, root)


def make_fixture(folder):
    """The DASH clip in `folder`, made once."""
    def make(work):
        dash = os.path.join(work, os.path.dirname(MANIFEST))
        os.makedirs(dash)
        subprocess.run([
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=%d" % SECONDS,
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % SECONDS,
            "-filter_complex", "[0:v]split=2[a][b];[a]scale=640:360[lo];[b]null[hi]",
            "-map", "[lo]", "-map", "[hi]", "-map", "1:a",
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
            "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-x264-params", "nal-hrd=cbr",
            "-b:v:0", "1M", "-minrate:v:0", "1M", "-maxrate:v:0", "1M", "-bufsize:v:0", "2M",
            "-b:v:1", "4M", "-minrate:v:1", "4M", "-maxrate:v:1", "4M", "-bufsize:v:1", "8M",
            "-c:a", "aac", "-b:a", "128k",
            "-adaptation_sets", "id=0,streams=v id=1,streams=a",
            "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0",
            "-f", "dash", os.path.basename(MANIFEST),
        ], cwd=dash, check=True, stdin=subprocess.DEVNULL)

    made_once(folder, FIXTURE_STAMP, "the %d s DASH fixture" % SECONDS, make)


def make_playlist_fixture(folder):
    """The playlists' clips in `folder`/playlist, made once."""
    def make(work):
        for clip, size, seconds, rate in ((CLIP_720, "1280x720", 10, "4M"),
                                          (CLIP_240, "320x240", 4, "300k")):
            subprocess.run([
                "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                "-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:duration=%d" % (size, seconds),
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % seconds,
                "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", rate,
                "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
                os.path.basename(clip)], cwd=work, check=True, stdin=subprocess.DEVNULL)

    made_once(os.path.join(folder, PLAYLIST), PLAYLIST_STAMP, "the playlists' clips", make)


def entry_titles(entries):
    return ["entry %02d" % (i + 1) for i in range(entries)]


def write_feed(root, server, feed, clip, entries):
    """The RSS feed `feed` of `entries` items, each the clip at `clip`; its URL path."""
    path = PLAYLIST + "/" + feed
    with open(os.path.join(root, path), "w") as f:
        f.write('<?xml version="1.0"?><rss version="2.0"><channel><title>list</title>'
                + "".join("<item><title>%s</title><link>%s</link></item>"
                          % (title, server.url(clip)) for title in entry_titles(entries))
                + "</channel></rss>")
    return path


def stream_sizes(folder):
    """Bytes of each representation's segment files, by representation id."""
    sizes = {}
    dash = os.path.join(folder, os.path.dirname(MANIFEST))
    for name in os.listdir(dash):
        if name.endswith(".m4s"):
            rep = name.split("-")[1].replace("stream", "").split(".")[0]
            sizes[rep] = sizes.get(rep, 0) + os.path.getsize(os.path.join(dash, name))
    return sizes


class Bench:
    def __init__(self, args, server, scratch):
        self.binary = os.path.abspath(args.binary)
        self.yt_dlp = shutil.which("yt-dlp")
        self.server = server
        self.url = server.url(MANIFEST)
        self.scratch = scratch
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home, exist_ok=True)
        self.runs = 0

    def folder(self):
        """A new, empty download folder."""
        self.runs += 1
        path = os.path.join(self.scratch, "run%03d" % self.runs)
        os.makedirs(path)
        return path

    def timed(self, commands):
        """Runs the commands one after another (each: argv, stdin bytes or None) and returns
        the wall time and the last one's standard output."""
        env = dict(os.environ, HOME=self.home)
        began = time.monotonic()
        out = b""
        for argv, stdin in commands:
            result = subprocess.run(argv, input=stdin if stdin is not None else b"",
                                    capture_output=True, env=env)
            if result.returncode != 0:
                raise SystemExit("failed (%d): %s\n%s" % (
                    result.returncode, " ".join(argv[:6]), result.stderr.decode()[-2000:]))
            out = result.stdout
        return time.monotonic() - began, out

    def backend(self, *args):
        return [self.binary] + list(args)

    def yt(self, *args):
        return [self.yt_dlp, "--ignore-config"] + list(args)

    # Each returns the wall time of one run, checking that it did its work.
    def backend_download(self, quality, url=None, names=("manifest.mp4",)):
        folder = self.folder()
        seconds, out = self.timed([(self.backend(
            "--command", "download", "--url", url or self.url, "--quality", quality,
            "--format", "mp4", "--path", folder), None)])
        last = out.decode().splitlines()[-1]
        if not json.loads(last).get("success"):
            raise SystemExit("back end download failed: " + last)
        self.check_file(folder, names)
        return seconds

    def direct_download(self, expression, url=None, names=("manifest.mp4",), quiet=False):
        folder = self.folder()
        seconds, _ = self.timed([(self.yt(
            *(["-q"] if quiet else []), "-f", expression, "--recode-video", "mp4", "-o",
            os.path.join(folder, "%(title)s.%(ext)s"), "--", url or self.url), None)])
        self.check_file(folder, names)
        return seconds

    def two_step_download(self, expression):
        folder = self.folder()
        env = dict(os.environ, HOME=self.home)
        began = time.monotonic()
        record = subprocess.run(self.yt("-J", "--", self.url), capture_output=True, env=env,
                                stdin=subprocess.DEVNULL, check=True).stdout
        subprocess.run(self.yt("--load-info-json", "-", "-f", expression, "--recode-video",
                               "mp4", "-o", os.path.join(folder, "%(title)s.%(ext)s")),
                       input=record, capture_output=True, env=env, check=True)
        seconds = time.monotonic() - began
        self.check_file(folder)
        return seconds

    def backend_info(self):
        seconds, out = self.timed([(self.backend("--command", "info", "--url", self.url), None)])
        if "formats" not in json.loads(out.decode().splitlines()[-1]):
            raise SystemExit("back end info failed: " + out.decode())
        return seconds

    def direct_info(self):
        seconds, out = self.timed([(self.yt("-J", "--", self.url), None)])
        json.loads(out)
        return seconds

    @staticmethod
    def check_file(folder, expected=("manifest.mp4",)):
        names = sorted(os.listdir(folder))
        if names != sorted(expected):
            raise SystemExit("expected %s in %s, found %s" % (sorted(expected), folder, names))

    def height_expression(self):
        """The stream choice that the back end makes for 1280x720 on this clip."""
        folder = self.folder()
        _, out = self.timed([(self.backend(
            "--command", "download", "--url", self.url, "--quality", "1280x720",
            "--format", "mp4", "--path", folder), None)])
        video = audio = None
        for line in out.decode().splitlines():
            if line.startswith("Selected format: "):
                video = line[len("Selected format: "):].split(" - ")[0]
            if line.startswith("Adding audio format: "):
                audio = line[len("Adding audio format: "):]
        if video is None or audio is None:
            raise SystemExit("the back end chose no video and audio stream:\n" + out.decode())
        return video + "+" + audio

    def check_parts(self, expression, runs=5):
        """Median wall times of the two parts that meet where yt-dlp names the finished file
        (`--print after_move:`): yt-dlp from that line to its exit, and the back end's check
        of that file (one ffprobe run that lists its streams, its stated time and every
        packet), which, started ahead of the download and waiting for the file's name on its
        standard input, reads from the line on; and the check's median CPU time (its start
        included)."""
        env = dict(os.environ, HOME=self.home)
        gaps, checks, cpus = [], [], []
        for _ in range(runs):
            folder = self.folder()
            probe = subprocess.Popen(
                ["ffprobe", "-v", "warning", "-protocol_whitelist", "concatf,file,pipe",
                 "-show_entries", "format=nb_streams,duration,start_time:stream=index,"
                 "codec_type,start_time,duration:stream_disposition=attached_pic:packet="
                 "stream_index,pts_time,dts,dts_time,duration_time,flags",
                 "-of", "compact", "concatf:pipe:0"], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            process = subprocess.Popen(self.yt(
                "-f", expression, "--recode-video", "mp4", "-o",
                os.path.join(folder, "%(title)s.%(ext)s"), "--no-simulate", "--print",
                "after_move:filepath", "--", self.url), stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env)
            path = process.stdout.readline().decode().strip()
            named = time.monotonic()
            # The bench's folders hold no backslash, quote or white space to escape.
            probe.stdin.write(("file:" + path + "\n").encode())
            probe.stdin.close()
            probe.stdout.read()
            _, status, used = os.wait4(probe.pid, 0)
            probe.returncode = os.waitstatus_to_exitcode(status)
            checks.append(time.monotonic() - named)
            if probe.returncode != 0:
                raise SystemExit("ffprobe failed on %s" % path)
            cpus.append(used.ru_utime + used.ru_stime)
            process.stdout.read()
            if process.wait() != 0 or not path:
                raise SystemExit("yt-dlp failed to download %s" % self.url)
            gaps.append(time.monotonic() - named)
        return statistics.median(gaps), statistics.median(checks), statistics.median(cpus)

    def own_cost(self, runs=20):
        """Median wall time of `info` around a stand-in yt-dlp that prints the address's
        record at once, and of the stand-in alone: what the back end itself adds."""
        standin = os.path.join(self.scratch, "standin")
        os.makedirs(standin)
        record = os.path.join(standin, "record.json")
        with open(record, "wb") as f:
            f.write(subprocess.run(self.yt("-J", "--", self.url), capture_output=True,
                                   check=True, stdin=subprocess.DEVNULL).stdout)
        script = os.path.join(standin, "yt-dlp")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nexec cat "%s"\n' % record)
        os.chmod(script, 0o755)
        env = dict(os.environ, HOME=self.home, PATH=standin + os.pathsep + os.environ["PATH"])
        ours, alone = [], []
        for _ in range(runs):
            for times, argv in ((ours, [self.binary, "--command", "info", "--url", self.url]),
                                (alone, [script])):
                began = time.monotonic()
                subprocess.run(argv, env=env, capture_output=True, stdin=subprocess.DEVNULL,
                               check=True)
                times.append(time.monotonic() - began)
        return statistics.median(ours), statistics.median(alone)

    def counts(self, args, url=None, counted="/" + MANIFEST):
        """Requests of `counted` (the manifest; None: not counted) and yt-dlp processes of
        one back-end run of `url`, and its outcome."""
        wrappers = os.path.join(self.scratch, "wrappers")
        log = os.path.join(self.scratch, "processes")
        if not os.path.isdir(wrappers):
            os.makedirs(wrappers)
            script = os.path.join(wrappers, "yt-dlp")
            with open(script, "w") as f:
                f.write('#!/bin/sh\necho "$$" >> "%s"\nexec "%s" "$@"\n' % (log, self.yt_dlp))
            os.chmod(script, 0o755)
        open(log, "w").close()
        self.server.clear_log()
        env = dict(os.environ, HOME=self.home, PATH=wrappers + os.pathsep + os.environ["PATH"])
        result = subprocess.run([self.binary] + args + ["--url", url or self.url], env=env,
                                capture_output=True, stdin=subprocess.DEVNULL)
        extractions = self.server.count(counted, "GET") if counted else None
        processes = len(open(log).read().split())
        record = json.loads(result.stdout.decode().splitlines()[-1])
        if record.get("success") or "formats" in record:
            outcome = "ok"
        else:
            outcome = "failed: " + record.get("error", "?")[:60]
        return extractions, processes, outcome


def startup_time(yt_dlp, runs=5):
    """The median wall time of `yt-dlp --version`: what every request pays at least once.
    No bytecode is written, so a yt-dlp whose modules are not compiled pays for it each time."""
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([yt_dlp, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       env=environment, check=True)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def median_ratio(ours, theirs):
    return statistics.median(a / b for a, b in zip(ours, theirs))


def micro(binary):
    result = subprocess.run([binary, "--benchmark_format=json"], capture_output=True,
                            check=True)
    data = json.loads(result.stdout)
    times = {}
    size = None
    for b in data["benchmarks"]:
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        times[b["name"]] = b["real_time"] * unit
        size = b.get("record_bytes", size)
    return times, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--record-bench")
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--pairs", type=int, default=9)
    args = parser.parse_args()

    make_fixture(os.path.abspath(args.fixture))
    make_playlist_fixture(os.path.abspath(args.fixture))
    fixtures = media.Fixtures(os.path.abspath(args.fixture))
    fixtures.content_types["*.rss"] = "application/rss+xml"
    server = media_server.MediaServer(fixtures.root, content_types=fixtures.content_types,
                                      manifest_delay=MANIFEST_DELAY, rate_limit=RATE)
    rows = []
    count_rows = []
    with server, tempfile.TemporaryDirectory(prefix="mirelune-bench-") as scratch:
        bench = Bench(args, server, scratch)
        expression = bench.height_expression()
        best = BEST

        print("1/5 download 1280x720 ...", file=sys.stderr)
        ours, direct, floor = [], [], []
        runs = [(ours, lambda: bench.backend_download("1280x720")),
                (direct, lambda: bench.direct_download(expression)),
                (floor, lambda: bench.two_step_download(expression))]
        for i in range(args.pairs):
            for times, run in runs[i % 3:] + runs[:i % 3]:
                times.append(run())
        rows.append(("download 1280x720 mp4 / yt-dlp alone", ours, direct, DOWNLOAD_TARGET))
        rows.append(("download 1280x720 mp4 / two-step floor", ours, floor, None))

        print("2/5 download best ...", file=sys.stderr)
        ours, direct = [], []
        runs = [(ours, lambda: bench.backend_download("best")),
                (direct, lambda: bench.direct_download(best))]
        for i in range(args.pairs):
            for times, run in runs[i % 2:] + runs[:i % 2]:
                times.append(run())
        rows.append(("download best mp4 / yt-dlp alone", ours, direct, DOWNLOAD_TARGET))
        gap, check, check_cpu = bench.check_parts(best, args.pairs)

        print("3/5 info ...", file=sys.stderr)
        ours, direct = [], []
        runs = [(ours, bench.backend_info), (direct, bench.direct_info)]
        for i in range(args.pairs):
            for times, run in runs[i % 2:] + runs[:i % 2]:
                times.append(run())
        rows.append(("info / yt-dlp -J", ours, direct, TARGET))
        own = bench.own_cost()

        print("4/5 playlists, download best ...", file=sys.stderr)
        for name, feed, clip, entries, target in FEEDS:
            url = server.url(write_feed(fixtures.root, server, feed, clip, entries))
            names = [t + ".mp4" for t in entry_titles(entries)]
            ours, direct = [], []
            runs = [(ours, lambda: bench.backend_download("best", url, names)),
                    (direct, lambda: bench.direct_download(best, url, names, quiet=True))]
            for i in range(args.pairs):
                for times, run in runs[i % 2:] + runs[:i % 2]:
                    times.append(run())
            rows.append(("%s, best mp4 / yt-dlp alone" % name, ours, direct, target))

        print("5/5 extractions and processes ...", file=sys.stderr)
        feed, clip, entries = COUNTED_FEED
        feed_path = write_feed(fixtures.root, server, feed, clip, entries)
        playlist = (server.url(feed_path), "/" + feed_path)
        # A direct clip's one format has no height: the plan falls back.
        single_clip = (server.url(CLIP_720), None)
        for name, command, processes_target, (url, counted) in [
                ("info", ["--command", "info"], 1, (None, "/" + MANIFEST)),
                ("download best", ["--command", "download", "--path", bench.folder()], 1,
                 (None, "/" + MANIFEST)),
                ("download worst", ["--command", "download", "--quality", "worst",
                                    "--path", bench.folder()], 1, (None, "/" + MANIFEST)),
                ("download 1280x720", ["--command", "download", "--quality", "1280x720",
                                       "--path", bench.folder()], 1, (None, "/" + MANIFEST)),
                ("download mp3", ["--command", "download", "--format", "mp3",
                                  "--path", bench.folder()], 1, (None, "/" + MANIFEST)),
                ("720, falls back", ["--command", "download", "--quality", "720",
                                     "--path", bench.folder()], 1, single_clip),
                ("playlist best", ["--command", "download", "--path", bench.folder()], 1,
                 playlist),
                ("playlist worst", ["--command", "download", "--quality", "worst",
                                    "--path", bench.folder()], 1, playlist),
                ("playlist mp3", ["--command", "download", "--format", "mp3",
                                  "--path", bench.folder()], 1, playlist),
                ("playlist 720", ["--command", "download", "--quality", "720",
                                  "--path", bench.folder()], 2, playlist)]:
            count_rows.append((name, processes_target) + bench.counts(command, url, counted))

    micro_times, record_bytes = micro(args.record_bench) if args.record_bench else ({}, None)

    measured = os.path.realpath(os.environ.get(program.YT_DLP_VARIABLE) or shutil.which("yt-dlp"))
    startups = [(measured, program.yt_dlp_version(), startup_time(measured))]
    oldest = "/usr/bin/yt-dlp"
    if os.path.exists(oldest) and os.path.realpath(oldest) != measured:
        version = subprocess.run([oldest, "--version"], capture_output=True, text=True, check=True,
                                 stdin=subprocess.DEVNULL).stdout.strip()
        startups.append((oldest, version, startup_time(oldest)))

    sizes = stream_sizes(fixtures.root)
    print()
    print("yt-dlp %s (%s)" % (startups[0][1], measured))
    for path, version, seconds in startups:
        print("start-up of yt-dlp %s (yt-dlp --version, median of 5, no bytecode written): "
              "%.2f s  %s" % (version, seconds, path))
    print("DASH %d s on 127.0.0.1 (video-only 640x360 %.1f MB and 1280x720 %.1f MB, audio "
          "%.1f MB); manifest answered after %.0f s, media at %.0f MB/s; %d pairs"
          % (SECONDS, sizes.get("0", 0) / 1e6, sizes.get("1", 0) / 1e6, sizes.get("2", 0) / 1e6,
             MANIFEST_DELAY, RATE / 1e6, args.pairs))
    print("playlists: RSS feeds of direct clips (10 s 1280x720 %.1f MB, 4 s 320x240 %.1f MB) "
          "at %.0f MB/s a connection; yt-dlp alone is yt-dlp -q -f \"%s\" --recode-video mp4"
          % (os.path.getsize(os.path.join(fixtures.root, CLIP_720)) / 1e6,
             os.path.getsize(os.path.join(fixtures.root, CLIP_240)) / 1e6, RATE / 1e6, BEST))
    print()
    print("%-54s %10s %10s %8s  %s" % ("pair (median wall time)", "back end", "other",
                                         "ratio", "target"))
    for name, ours, theirs, target in rows:
        ratio = median_ratio(ours, theirs)
        verdict = "reported" if target is None else "<= %.2f %s" % (
            target, "met" if ratio <= target else "MISSED")
        print("%-54s %9.2fs %9.2fs %8.3f  %s" % (name, statistics.median(ours),
                                                 statistics.median(theirs), ratio, verdict))
    print("%-54s %9.1fms %9.1fms %8s  %s" % (
        "check of the file / yt-dlp's end after it", check * 1e3, gap * 1e3,
        "%+.1fms" % ((check - gap) * 1e3),
        "the check, started ahead, reads when yt-dlp names the file; its CPU %.1fms"
        % (check_cpu * 1e3)))
    print("%-54s %9.1fms %9.1fms %8s  %s" % (
        "info around a stand-in yt-dlp (own cost)", own[0] * 1e3, own[1] * 1e3,
        "+%.1fms" % ((own[0] - own[1]) * 1e3), "stand-in prints the record at once"))
    print()
    print("%-20s %12s %10s  %-8s %s" % ("command", "extractions", "processes", "target",
                                         "outcome"))
    # A playlist's extractions are the requests of its feed: one a yt-dlp run.
    for name, processes_target, extractions, processes, outcome in count_rows:
        wanted = None if extractions is None else (
            processes_target if name.startswith("playlist") else 1)
        met = (extractions == wanted or wanted is None) and processes == processes_target
        print("%-20s %12s %10d  %s / %d %-4s %s" % (
            name, "-" if extractions is None else extractions, processes,
            "-" if wanted is None else wanted, processes_target, "met" if met else "MISSED",
            outcome))
    if micro_times:
        print()
        print("record micro-benchmark (%.1f MB, 300 format entries), wall time per run:"
              % ((record_bytes or 0) / 1e6))
        for key, label in [("BM_ReadRecord", "read"), ("BM_SummariseRecord", "summarise"),
                           ("BM_ReadAndSummariseRecord", "read and summarise (info)"),
                           ("BM_WriteRecordBack", "write back (download from the record)")]:
            if key in micro_times:
                print("  %-40s %8.2f ms" % (label, micro_times[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
