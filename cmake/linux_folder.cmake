# Run when the .deb is packaged (install(CODE) in packaging.cmake), after the program went to
# /usr/lib/mirelune-backend: puts beside it what scripts/setup fetched into the build folder,
# the current yt-dlp ($yt_dlp) as its module tree with a launcher and deno with the npm
# packages of yt-dlp's deno solver in its cache ($deno); links /usr/bin/mirelune-backend to
# the program (which runs the yt-dlp beside its real executable); writes the copyright and
# the changelog. The module tree, not a zip application: it starts about four times faster
# (a zip's bytecode is not cached), and the package's postinst compiles it for whatever
# Python 3 the system has, and its rtupdate hook again when that Python changes.
# file(INSTALL) adds DESTDIR itself; the other file() calls get it here.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(app "${root}/lib/mirelune-backend")
set(app_to_install "${CMAKE_INSTALL_PREFIX}/lib/mirelune-backend")
set(modules "${yt_dlp}/root/usr/lib/python3/dist-packages/yt_dlp")
foreach(needed "${modules}/__main__.py" "${yt_dlp}/version" "${deno}/bin/deno" "${deno}/LICENSE"
               "${deno}/registry" "${deno}/solver" "${deno}/cache/npm")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "The .deb carries the yt-dlp and deno that scripts/setup fetches, with "
      "the solver's npm packages cached; ${needed} is missing (scripts/setup --update-yt-dlp "
      "fetches them again)")
  endif()
endforeach()

# Stripped as Debian's dh_strip strips an executable: its symbols, .comment and .note.
execute_process(COMMAND "${strip}" --remove-section=.comment --remove-section=.note
                        "${app}/mirelune-backend" RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "${strip} could not strip ${app}/mirelune-backend")
endif()

file(INSTALL "${modules}" DESTINATION "${app_to_install}/python" PATTERN __pycache__ EXCLUDE)
file(INSTALL "${deno}/bin/deno" DESTINATION "${app_to_install}" USE_SOURCE_PERMISSIONS)
# Read-only for its users: yt-dlp runs the solver with --cached-only. deno keeps its npm
# cache per registry, so the launcher names the one it was filled from.
file(INSTALL "${deno}/cache/npm" DESTINATION "${app_to_install}/deno-cache")
file(READ "${deno}/registry" registry)
string(STRIP "${registry}" registry)
# Python in isolated mode (-I: -E -s -P): neither the current folder (a yt_dlp/ there) nor
# the user's Python variables (PYTHONPATH, PYTHONHOME) or site folder change what runs;
# __main__.py puts its own tree first. deno trusts the system's certificates, as npm does.
file(WRITE "${app}/yt-dlp" "#!/bin/sh
# The yt-dlp that this package carries, on the system's Python 3, with the deno beside it
# first on the search path and its solver's npm packages read from deno-cache.
here=$(dirname \"$(readlink -f \"$0\")\")
PATH=\"$here:$PATH\" DENO_DIR=\"$here/deno-cache\" DENO_NO_UPDATE_CHECK=1 \\
  DENO_TLS_CA_STORE=system NPM_CONFIG_REGISTRY=\"${registry}\" \\
  exec /usr/bin/python3 -I \"$here/python/yt_dlp/__main__.py\" \"$@\"
")
file(CHMOD "${app}/yt-dlp" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# When the system's default Python changes (3.11 to 3.13 in an upgrade to Debian 13), python3's
# postinst runs each rtupdate hook: the modules' bytecode is made again for the new Python, as
# dh_python3 has it done for a package's private modules.
set(hooks "${root}/share/python3/runtime.d")
file(MAKE_DIRECTORY "${hooks}")
file(WRITE "${hooks}/mirelune-backend.rtupdate" "#!/bin/sh
set -e
if [ \"$1\" = rtupdate ]; then
  py3clean -p mirelune-backend ${app_to_install}/python
  py3compile -p mirelune-backend ${app_to_install}/python
fi
")
file(CHMOD "${hooks}/mirelune-backend.rtupdate" PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK ../lib/mirelune-backend/mirelune-backend "${root}/bin/mirelune-backend"
     SYMBOLIC)

# /usr/share/doc/mirelune-backend/copyright, in Debian's machine-readable form: the project's
# own code and what the program compiles in (cmake/debian/copyright), then one paragraph for
# each part carried beside it (yt-dlp, deno, each npm package in deno's cache), with its
# licence as its authors ship it.
file(READ "${yt_dlp}/version" yt_dlp_version)
string(STRIP "${yt_dlp_version}" yt_dlp_version)
file(READ "${deno}/version" deno_version)
string(STRIP "${deno_version}" deno_version)
# A text as the body of a field: each line indented, an empty line as " .".
function(dep5_body out text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
# The "Copyright ..." lines of a licence text, without the word, for the Copyright field.
function(copyright_lines out text fallback)
  string(REGEX MATCHALL "(^|\n)[ \t]*Copyright[^\n]*" lines "${text}")
  set(holders "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[\n \t]*Copyright[ \t]*(\\([cC]\\)|©)?[ \t]*" "" line "${line}")
    if(line)
      if(holders)
        string(APPEND holders "\n           ")
      endif()
      string(APPEND holders "${line}")
    endif()
  endforeach()
  if(NOT holders)
    set(holders "${fallback}")
  endif()
  set(${out} "${holders}" PARENT_SCOPE)
endfunction()

set(bundled "Files: usr/lib/mirelune-backend/python/yt_dlp/*
Copyright: none: released into the public domain by its authors
License: Unlicense
Comment: yt-dlp ${yt_dlp_version}, the modules of Debian's package yt-dlp.
")
file(READ "${deno}/LICENSE" licence)
copyright_lines(holders "${licence}" "the Deno authors")
dep5_body(body "${licence}")
string(APPEND bundled "
Files: usr/lib/mirelune-backend/deno
Copyright: ${holders}
License: Expat
${body}
Comment: ${deno_version}, the binary of the npm package deno.
")
# npm/REGISTRY/[@SCOPE/]NAME/VERSION/{package.json,LICENSE*}
file(GLOB manifests "${deno}/cache/npm/*/*/*/package.json" "${deno}/cache/npm/*/@*/*/*/package.json")
foreach(manifest IN LISTS manifests)
  get_filename_component(folder "${manifest}" DIRECTORY)
  file(RELATIVE_PATH installed "${deno}/cache" "${folder}")
  file(READ "${manifest}" fields)
  string(JSON name GET "${fields}" name)
  string(JSON package_version GET "${fields}" version)
  string(JSON spdx ERROR_VARIABLE no_licence GET "${fields}" license)
  if(no_licence OR NOT spdx)
    message(FATAL_ERROR "The npm package ${name} in ${folder} names no licence")
  endif()
  # Debian's name for the MIT licence is Expat.
  if(spdx STREQUAL "MIT")
    set(spdx Expat)
  endif()
  file(GLOB licence_files "${folder}/LICENSE*" "${folder}/LICENCE*")
  if(NOT licence_files)
    message(FATAL_ERROR "The npm package ${name} in ${folder} carries no licence text")
  endif()
  list(GET licence_files 0 licence_file)
  file(READ "${licence_file}" licence)
  copyright_lines(holders "${licence}" "the authors of ${name}")
  dep5_body(body "${licence}")
  string(APPEND bundled "
Files: usr/lib/mirelune-backend/deno-cache/${installed}/*
Copyright: ${holders}
License: ${spdx}
${body}
Comment: The npm package ${name} ${package_version}, which yt-dlp's deno solver imports.
")
endforeach()
# The years and holder that nlohmann/json states of itself.
set(json_copyright "Niels Lohmann")
file(STRINGS "${json_header}" json_line REGEX "SPDX-FileCopyrightText: .*Niels Lohmann" LIMIT_COUNT 1)
if(json_line MATCHES "SPDX-FileCopyrightText: ([^<]*[^ <])")
  set(json_copyright "${CMAKE_MATCH_1}")
endif()
file(READ "${debian}/copyright" copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
set(doc "${root}/share/doc/mirelune-backend")
file(MAKE_DIRECTORY "${root}/share/man/man1" "${root}/share/lintian/overrides")
include("${CMAKE_CURRENT_LIST_DIR}/man_page.cmake")
# Tags on what the package carries as its authors ship it, each with its reason.
file(COPY_FILE "${debian}/lintian-overrides" "${root}/share/lintian/overrides/mirelune-backend")
file(WRITE "${doc}/copyright" "${copyright}")
execute_process(COMMAND gzip -9 -n -c "${debian}/changelog" OUTPUT_FILE "${doc}/changelog.gz"
                RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${debian}/changelog")
endif()
