# Run by cmake/linux_folder.cmake when the .deb is packaged: the manual page
# mirelune-backend(1), with the sections a user looks for (synopsis, description, options,
# exit status, output, files, examples); its options are the packaged program's own --help
# (${app}, ${root}, ${version}), so the two never disagree. Gzipped into ${root}/share/man/man1.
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
.B \\-\\-command info
.B \\-\\-url
.I URL
.br
.B mirelune\\-backend
.B \\-\\-command download
.B \\-\\-url
.I URL
.RB [ \\-\\-quality
.IR QUALITY ]
.RB [ \\-\\-format
.IR FORMAT ]
.RB [ \\-\\-path
.IR PATH ]
.br
.B mirelune\\-backend \\-\\-help
.SH DESCRIPTION
A front end starts it once per request, reads the lines it prints on standard output and
looks at its exit status. It does no network or media work itself: it runs the yt\\-dlp in
/usr/lib/mirelune\\-backend, which runs FFmpeg, and checks each finished file with ffprobe.
.PP
\\fBinfo\\fR prints one JSON record about the video at \\fIURL\\fR.
\\fBdownload\\fR downloads it into \\fIPATH\\fR (made when missing; by default the folder
Downloads in the home folder), printing its progress lines as it goes and, last, one JSON
record with the result. A download works in a hidden folder of its own inside \\fIPATH\\fR
(\\fI.mrl\\-\\fR and 12 hexadecimal digits) and moves the finished file out of it, never
over another file: a name that is taken gets a number (\\fIclip (1).mp4\\fR). An interrupted
download leaves its partial files there, and the same download run again resumes them.
.SH OPTIONS
.TP
.BI \\-\\-command \" COMMAND\"
\\fBinfo\\fR or \\fBdownload\\fR; required.
.TP
.BI \\-\\-url \" URL\"
the video's address; needed by both commands.
.TP
.BI \\-\\-quality \" QUALITY\"
\\fBbest\\fR (the default), \\fBworst\\fR, a height (\\fB720\\fR) or a frame size
(\\fB1280x720\\fR); download only.
.TP
.BI \\-\\-format \" FORMAT\"
\\fBmp3\\fR for audio, else the video container: \\fBmp4\\fR (the default), \\fBwebm\\fR and
\\fBmkv\\fR are converted to, any other name is passed through; download only.
.TP
.BI \\-\\-path \" PATH\"
the download folder, made at once whatever the command; by default ~/Downloads.
.TP
.BR \\-h \", \" \\-\\-help
the help text, below, and exit status 0.
.PP
Long options may be shortened to any unambiguous prefix (\\fB\\-\\-com\\fR) and take their
value as the next argument or after \\fB=\\fR; a value that begins with \\fB\\-\\fR must be
attached with \\fB=\\fR (\\fB\\-\\-url=\\-x\\fR). The help text:
.PP
.nf
${help}
.fi
.SH EXIT STATUS
.TP
.B 0
a command ran and its record was written (also an error record of \\fBinfo\\fR, or a failed
download); or \\fB\\-\\-help\\fR.
.TP
.B 1
the back end's own error record: a missing \\fB\\-\\-url\\fR or an unknown command.
.TP
.B 2
a usage error: a message and the synopsis on standard error, nothing on standard output.
.TP
.B 3
an unexpected failure, such as a \\fB\\-\\-path\\fR that cannot be made: a diagnostic on
standard error, nothing on standard output.
.PP
Interrupted (Ctrl\\-C, SIGTERM), it prints nothing more and ends by that signal, with yt\\-dlp
and the FFmpeg it started; a standard output that cannot be written ends it by SIGPIPE.
.SH OUTPUT
Every line is one line (line breaks and control characters from outside text are written as
\\fB\\en\\fR, \\fB\\er\\fR or \\fB\\euXXXX\\fR), and only a record begins a line with \\fB{\\fR.
.TP
.B info
one JSON line: {\"title\": ..., \"duration\": ..., \"uploader\": ..., \"view_count\": ...,
\"thumbnail\": ..., \"formats\": [{\"format_id\": ..., \"ext\": ..., \"resolution\": ...,
\"filesize\": ..., \"quality\": ...}, ...]}, or {\"error\": \"TEXT\"}.
.TP
.B download
lines as it goes, such as \"Downloading with quality: 720, format: mp4\" and
\"Progress: 45.3% \\- Speed: 1250000.0 \\- ETA: 2\", and yt\\-dlp's warnings and errors on
standard error; then, always last, one JSON line: {\"success\": true, \"message\":
\"Download completed successfully as mp4\"} or {\"success\": false, \"error\": \"TEXT\"}.
A download is reported completed only when each finished file reads as media to its end.
.SH FILES
.TP
/usr/lib/mirelune\\-backend/mirelune\\-backend
the program (/usr/bin/mirelune\\-backend links to it).
.TP
/usr/lib/mirelune\\-backend/yt\\-dlp
the yt\\-dlp that it runs: the modules in /usr/lib/mirelune\\-backend/python on the system's
Python 3, with the deno beside it first on the search path.
.TP
/usr/lib/mirelune\\-backend/deno, /usr/lib/mirelune\\-backend/deno\\-cache
the JavaScript runtime that yt\\-dlp needs for YouTube, and the npm packages of yt\\-dlp's
challenge solver, read from there.
.TP
\\fIPATH\\fR/.mrl\\-*
a download's working folder, removed when the download ends, kept with its partial files
when it is interrupted.
.TP
/usr/share/doc/mirelune\\-backend/copyright
each part's licence.
.SH EXAMPLES
.nf
mirelune\\-backend \\-\\-command info \\-\\-url https://www.youtube.com/watch?v=VIDEO
mirelune\\-backend \\-\\-command download \\-\\-url https://www.youtube.com/watch?v=VIDEO \\e
    \\-\\-quality 1280x720 \\-\\-format mp4 \\-\\-path ~/Videos
mirelune\\-backend \\-\\-command download \\-\\-url https://www.youtube.com/watch?v=VIDEO \\e
    \\-\\-format mp3
.fi
.SH SEE ALSO
.BR yt\\-dlp (1),
.BR ffmpeg (1)
")
execute_process(COMMAND gzip -9 -n -f "${root}/share/man/man1/mirelune-backend.1"
                RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the manual page")
endif()
