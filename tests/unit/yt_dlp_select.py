"""What a real yt-dlp selects with a format expression from a format list.

usage: yt_dlp_select.py SOURCE < cases.json

SOURCE names the yt-dlp to load: a folder holding the yt_dlp package (a dist-packages
folder), or a yt-dlp program, whose module is found by running it once. The input is a
list of cases {"expression": ..., "formats": [...], "process": bool}. The output is one
JSON record {"version": ..., "results": [...]}, each result {"selected": format_id or
null} or {"error": text}.

Without "process", the list stands for the "formats" of a record as yt-dlp prints it:
yt-dlp selects from that very list in that order, so it is not sorted again. With it,
the list runs through yt-dlp's whole processing (checks, sorting, selection) and the
result also carries the printed list's "formats", reduced to the keys the planner reads.
"""
import json
import os
import re
import subprocess
import sys

PLANNER_KEYS = ('format_id', 'ext', 'vcodec', 'acodec', 'height')


def module_folder(source):
    if os.path.isdir(source):
        return source
    # A launcher or script: ask its Python where it imports the package from.
    run = subprocess.run([source, '--version'], env=dict(os.environ, PYTHONVERBOSE='1'),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    found = re.search(r'(/\S*)/yt_dlp/__init__\.py', run.stderr)
    if not found:
        # A launcher that runs Python in isolated mode reads no PYTHONVERBOSE: the tree's
        # __main__.py that it names.
        with open(source, 'rb') as launcher:
            found = re.search(r'(/[^\s"\']*)/yt_dlp/__main__\.py',
                              launcher.read(65536).decode('utf-8', 'replace'))
    if not found:
        sys.exit(f'cannot find the yt_dlp module that {source} runs')
    return found.group(1)


class Quiet:
    def debug(self, msg):
        pass

    warning = info = error = debug


def select(YoutubeDL, case):
    formats = [dict(f) for f in case['formats']]
    for i, f in enumerate(formats):
        f.setdefault('url', f'http://127.0.0.1/{i}')  # yt-dlp drops formats without one
    if case.get('process'):
        ydl = YoutubeDL({'format': case['expression'], 'quiet': True, 'logger': Quiet()})
        info = ydl.process_ie_result({'id': 'clip', 'title': 'clip', 'extractor': 'generic',
                                      'extractor_key': 'Generic', 'webpage_url': 'http://127.0.0.1/',
                                      'formats': formats}, download=False)
        printed = [{k: f[k] for k in PLANNER_KEYS if k in f} for f in info['formats']]
        return {'selected': info.get('format_id'), 'formats': printed}
    ydl = YoutubeDL({'quiet': True, 'logger': Quiet()})
    selector = ydl.build_format_selector(case['expression'])
    if hasattr(ydl, '_select_formats'):
        chosen = ydl._select_formats(formats, selector)
    else:  # 2023.03.04 builds this record inline in process_video_result
        chosen = list(selector({
            'formats': formats,
            'has_merged_format': any('none' not in (f.get('acodec'), f.get('vcodec')) for f in formats),
            'incomplete_formats': (
                all(f.get('vcodec') != 'none' and f.get('acodec') == 'none' for f in formats)
                or all(f.get('vcodec') == 'none' and f.get('acodec') != 'none' for f in formats)),
        }))
    return {'selected': chosen[0]['format_id'] if chosen else None}


def main():
    sys.path.insert(0, module_folder(sys.argv[1]))
    import yt_dlp
    from yt_dlp.version import __version__
    if not os.path.abspath(yt_dlp.__file__).startswith(os.path.abspath(sys.path[0])):
        sys.exit(f'yt_dlp was loaded from {yt_dlp.__file__}, not from {sys.path[0]}')
    results = []
    for case in json.load(sys.stdin):
        try:
            results.append(select(yt_dlp.YoutubeDL, case))
        except Exception as error:  # a bad expression or list is a result, not a crash
            results.append({'error': f'{type(error).__name__}: {error}'})
    json.dump({'version': __version__, 'results': results}, sys.stdout)


main()
