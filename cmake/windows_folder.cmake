# Run when the .zip is packaged (install(CODE) in packaging.cmake), after the program went
# into the application folder: puts beside it deno.exe, ffmpeg.exe and ffprobe.exe with
# their licences ($programs, fetched by scripts/setup --windows) and yt-dlp.exe from the
# path that MIRELUNE_YT_DLP_EXE names; without one, the folder is packaged without it and one
# line says so. README.txt says what belongs where.
# file(INSTALL) adds DESTDIR itself; file(WRITE) gets it here.
set(folder "${CMAKE_INSTALL_PREFIX}")
foreach(needed deno.exe ffmpeg.exe ffprobe.exe versions licences)
  if(NOT EXISTS "${programs}/${needed}")
    message(FATAL_ERROR "The .zip carries the programs that scripts/setup --windows fetches; "
      "${programs}/${needed} is missing")
  endif()
endforeach()
file(INSTALL "${programs}/deno.exe" "${programs}/ffmpeg.exe" "${programs}/ffprobe.exe"
     "${programs}/licences" DESTINATION "${folder}")
# The licences of what mirelune-backend.exe is made of: the project's own code, and what the
# static program compiles in, as the Debian packages that the cross build takes it from
# state them (nlohmann/json; GCC's runtime, with its runtime library exception; mingw-w64's
# C runtime and winpthreads).
set(compiled_in
    "${licence}" mirelune-backend-LICENSE.txt
    /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json-copyright.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime-copyright.txt
    /usr/share/doc/mingw-w64-common/copyright mingw-w64-runtime-copyright.txt)
while(compiled_in)
  list(POP_FRONT compiled_in source name)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "The .zip carries the licence of what its program is made of; ${source} "
      "is missing (scripts/setup --windows installs it)")
  endif()
  file(INSTALL "${source}" DESTINATION "${folder}/licences" RENAME "${name}")
endwhile()

set(yt_dlp "$ENV{MIRELUNE_YT_DLP_EXE}")
if(yt_dlp)
  if(NOT EXISTS "${yt_dlp}" OR IS_DIRECTORY "${yt_dlp}")
    message(FATAL_ERROR "MIRELUNE_YT_DLP_EXE names no file: ${yt_dlp}")
  endif()
  file(INSTALL "${yt_dlp}" DESTINATION "${folder}" RENAME yt-dlp.exe)
  set(yt_dlp_line "yt-dlp.exe            yt-dlp, as the packager gave it.")
else()
  message(NOTICE "mirelune-backend: the .zip is packaged without yt-dlp.exe "
    "(MIRELUNE_YT_DLP_EXE names none); its README.txt says where it comes from")
  set(yt_dlp_line "yt-dlp.exe            NOT IN THIS FOLDER: put the official yt-dlp.exe here (below).")
endif()

# "name version licence build published", one line per program (scripts/setup --windows).
file(STRINGS "${programs}/versions" versions)
set(version_lines "")
foreach(line IN LISTS versions)
  string(REPLACE " " ";" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 5)
    string(APPEND version_lines "  ${line}\n")
    continue()
  endif()
  list(GET fields 0 package)
  list(GET fields 1 package_version)
  list(GET fields 2 licence)
  list(GET fields 3 build)
  list(GET fields 4 published)
  string(SUBSTRING "${published}" 0 10 published)
  string(APPEND version_lines "  ${package} ${package_version} (${licence}): build ${build}, "
         "published ${published}\n")
endforeach()
# What the npm packages and the programs of these builds say about their sources (checked
# for these versions only; another version gets the general sentence).
set(sources_lines "The sources of ffmpeg.exe and ffprobe.exe (GPL version 3): their npm packages carry the
programs alone, neither the source nor a licence text. \"ffmpeg.exe -version\" and
\"ffprobe.exe -version\" name the FFmpeg source each was built from (its git commit), and
\"-buildconf\" how it was configured, with the libraries linked into it.
")
if(versions MATCHES "@ffmpeg-installer/win32-x64 4\\.1\\.0 GPLv3 20181217-f22fcd4" AND
   versions MATCHES "@ffprobe-installer/win32-x64 5\\.1\\.0 ")
  set(sources_lines "The sources of ffmpeg.exe and ffprobe.exe (GPL version 3): their npm packages carry the
programs alone (with a package.json and a README.md), neither the source nor a licence
text. What they and the programs say:
- ffmpeg.exe (@ffmpeg-installer/win32-x64 4.1.0) calls itself FFmpeg N-92722-gf22fcd4483,
  that is FFmpeg's own source at its git commit f22fcd4483; its package names the build
  \"20181217-f22fcd4\" and as its home page the Zeranoe FFmpeg builds,
  https://ffmpeg.zeranoe.com/builds/win64/static/; the program names its build
  ffmpeg-20181217-f22fcd4-win64-static.
- ffprobe.exe (@ffprobe-installer/win32-x64 5.1.0) calls itself FFmpeg
  2023-02-13-git-2296078397-essentials_build-www.gyan.dev, that is FFmpeg's own source at
  its git commit 2296078397, built as gyan.dev's \"essentials\" build; its package names as
  its home page https://www.gyan.dev/ffmpeg/builds/.
\"ffmpeg.exe -buildconf\" and \"ffprobe.exe -buildconf\" print how each was configured,
with the libraries linked into it (x264, x265, libvpx, ...), whose sources are those of
the same builds.
")
endif()
set(readme "Mirelune back end ${version}, the application folder for Windows (x86-64)

Every program here runs from this folder: the back end runs the yt-dlp.exe beside itself,
yt-dlp runs the deno.exe, ffmpeg.exe and ffprobe.exe beside it, and the back end checks a
finished download with the ffprobe.exe beside it. Keep them together. Without yt-dlp.exe
here (or on the search path) every command answers \"extractor program yt-dlp not found
beside the executable or on the search path\".

HOW IT IS RUN

The front end starts mirelune-backend.exe once per request, with the command and its
options, reads the lines that it prints on standard output (UTF-8, each ended by CR LF)
and looks at its exit status. A person runs it the same way, in a Command Prompt opened in
this folder. One example per command:

  mirelune-backend.exe --command info --url \"https://www.youtube.com/watch?v=VIDEO\"

    prints one line, a JSON record: the title, duration, uploader, view count, thumbnail
    and one entry per video stream; or {\"error\": \"...\"}.

  mirelune-backend.exe --command download --url \"https://www.youtube.com/watch?v=VIDEO\" --quality 1280x720 --format mp4 --path \"C:\\Users\\NAME\\Videos\"

    downloads into that folder (created if missing; without --path the folder Downloads
    in the user's home folder), prints its progress lines as it goes and, last, one JSON
    line: {\"success\": true, \"message\": \"Download completed successfully as mp4\"}
    or {\"success\": false, \"error\": \"...\"}.

--quality is best (the default), worst, a height (720) or a frame size (1280x720);
--format is mp3 for audio, else the container (mp4, the default, webm, mkv).
\"mirelune-backend.exe --help\" lists the options. The exit status is 0 when a command ran
and printed its record (a failed download too), 1 for a missing --url or an unknown
command, 2 for a usage error, 3 for an unexpected failure (such as a --path that cannot
be made).

Each download works in a folder of its own inside the download folder, .mrl- and 12
letters and digits (.mrl-3f0c2a9b1d7e), with a folder for the quality and format in it,
and moves the finished file out into the download folder itself. That folder is hidden:
Explorer shows it with View > Show > Hidden items, a Command Prompt with \"dir /a\".
It goes when the download ends, but for these endings:
- interrupted (Ctrl-C, a front end that has gone): it keeps the partial files, and the
  same download started again resumes there;
- a finished file that could not be moved out (another program held it, as a virus
  scanner does for a moment): the file stays there, and the failure's message names it
  (\"cannot move FOLDER\\.mrl-...\\...\\NAME to ...\"); the same download started again
  moves it;
- a removed file that another program still held open: the folder stays until that
  program closes it, and the clean-up's message names it.
A download into the same folder removes such a folder once nothing in it has changed for
30 days.

WHAT IS HERE

mirelune-backend.exe  the back end, which the front end starts once per request.
${yt_dlp_line}
                      It does all the network and site work; sites change every few
                      weeks, so it must be current.
deno.exe              the JavaScript runtime that yt-dlp needs for YouTube's challenges.
ffmpeg.exe            FFmpeg, which yt-dlp runs to merge video and audio, convert, make MP3.
ffprobe.exe           reads a finished file as media, with its playing time.
licences\\             the licences of every program here (LICENCES below).

Where the programs come from (npm packages: name, version, licence, the build the program
is, and the day the npm registry published it, which each program carries as its date):
${version_lines}
${sources_lines}
yt-dlp.exe: the official one is the standalone Windows build that the yt-dlp project
publishes with each of its releases, the file yt-dlp.exe of its latest release:

  https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp.exe

Put it in this folder, beside mirelune-backend.exe, under that name. A standalone
yt-dlp.exe updates itself: run \"yt-dlp.exe -U\" in this folder.
A newer deno.exe is the one of the npm package deno for win32-x64; newer FFmpeg builds
replace ffmpeg.exe and ffprobe.exe.

LICENCES

Each program here is under its own licence; the texts are in the folder licences\\.
mirelune-backend.exe  the MIT licence (mirelune-backend-LICENSE.txt). It is a static
                      program, and compiles in nlohmann/json (MIT,
                      nlohmann-json-copyright.txt), GCC's runtime (the GPL version 3 with
                      the GCC Runtime Library Exception, gcc-runtime-copyright.txt) and
                      mingw-w64's C runtime and winpthreads (the ZPL 2.1, MIT and other
                      permissive licences, mingw-w64-runtime-copyright.txt).
yt-dlp.exe            the Unlicense (public domain); the licences of what its standalone
                      build holds (Python and libraries) come with each yt-dlp release.
deno.exe              the MIT licence (deno-LICENSE.txt).
ffmpeg.exe            the GPL version 3 (ffmpeg-GPL-3.txt); its source: see above.
ffprobe.exe           the GPL version 3 (ffmpeg-GPL-3.txt); its source: see above.
")
# Windows line ends, for Notepad.
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "$ENV{DESTDIR}${folder}/README.txt" "${readme}")
