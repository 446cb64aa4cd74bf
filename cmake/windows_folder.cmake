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

file(STRINGS "${programs}/versions" versions)
set(version_lines "")
foreach(line IN LISTS versions)
  string(APPEND version_lines "  ${line}\n")
endforeach()
set(readme "Mirelune back end ${version}, the application folder for Windows (x86-64)

Every program here runs from this folder: the back end runs the yt-dlp.exe beside itself,
yt-dlp runs the deno.exe, ffmpeg.exe and ffprobe.exe beside it, and the back end checks a
finished download with the ffprobe.exe beside it. Keep them together.

mirelune-backend.exe  the back end, which the front end starts once per request.
${yt_dlp_line}
                      It does all the network and site work; sites change every few
                      weeks, so it must be current.
deno.exe              the JavaScript runtime that yt-dlp needs for YouTube's challenges.
ffmpeg.exe            FFmpeg, which yt-dlp runs to merge video and audio, convert, make MP3.
ffprobe.exe           reads a finished file as media, with its playing time.
licences\\             the licences of deno.exe (MIT) and the FFmpeg builds (GPL version 3).

Where the programs come from (npm packages: name, version, licence, build):
${version_lines}
yt-dlp.exe: the official one is the standalone Windows build that the yt-dlp project
publishes with each of its releases (the project yt-dlp/yt-dlp: the latest release, the file
yt-dlp.exe). A standalone yt-dlp.exe updates itself: run \"yt-dlp.exe -U\" in this folder.
A newer deno.exe is the one of the npm package deno for win32-x64; newer FFmpeg builds
replace ffmpeg.exe and ffprobe.exe.
")
# Windows line ends, for Notepad.
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "$ENV{DESTDIR}${folder}/README.txt" "${readme}")
