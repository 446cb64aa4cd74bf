# Run by cmake/linux_folder.cmake when the .deb is packaged: the manual page
# mirelune-backend(1), made from the packaged program's own --help (${app}, ${root},
# ${version}), gzipped into ${root}/share/man/man1.
execute_process(COMMAND "${app}/mirelune-backend" --help OUTPUT_VARIABLE help
                RESULT_VARIABLE helped)
if(NOT helped EQUAL 0)
  message(FATAL_ERROR "${app}/mirelune-backend --help ended with ${helped}")
endif()
# roff: a backslash is written \e, a minus sign \-; a line that starts with a dot or an
# apostrophe starts with \& before it.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(STRIP "${help}" help)
file(WRITE "${root}/share/man/man1/mirelune-backend.1" ".TH MIRELUNE\\-BACKEND 1 \"\" \"mirelune\\-backend ${version}\" \"User Commands\"
.SH NAME
mirelune\\-backend \\- console back end of the Mirelune video downloader
.SH SYNOPSIS
.B mirelune\\-backend
\\-\\-command info|download [\\-\\-url URL] [\\-\\-quality QUALITY] [\\-\\-format FORMAT] [\\-\\-path PATH]
.SH DESCRIPTION
A front end starts it once per request: \\fBinfo\\fR prints one JSON record about the video
at URL, \\fBdownload\\fR downloads it into PATH (by default the folder Downloads in the home
folder) and prints its progress lines and, last, one JSON result record. It runs the yt-dlp
in /usr/lib/mirelune\\-backend and FFmpeg.
.PP
Its \\fB\\-\\-help\\fR:
.PP
.nf
${help}
.fi
.SH FILES
.TP
/usr/lib/mirelune\\-backend/yt\\-dlp
the yt-dlp that it runs, with the deno beside it
")
execute_process(COMMAND gzip -9 -n -f "${root}/share/man/man1/mirelune-backend.1"
                RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the manual page")
endif()
