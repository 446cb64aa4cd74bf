# Run when the .deb is packaged (install(CODE) in packaging.cmake), after the program went to
# /usr/lib/mirelune-backend: puts beside it what scripts/setup fetched into the build folder,
# the current yt-dlp ($yt_dlp) as its module tree with a launcher and deno with the npm
# packages of yt-dlp's deno solver in its cache ($deno); links /usr/bin/mirelune-backend to
# the program (which runs the yt-dlp beside its real executable); writes the copyright and
# the changelog. The module tree, not a zip application: it starts about four times faster
# (a zip's bytecode is not cached), and the package's postinst compiles it for whatever
# Python 3 the system has.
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
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK ../lib/mirelune-backend/mirelune-backend "${root}/bin/mirelune-backend"
     SYMBOLIC)

# /usr/share/doc/mirelune-backend: the copyright of everything the package holds, each part
# with its licence as its authors ship it, and the changelog.
file(READ "${yt_dlp}/version" yt_dlp_version)
string(STRIP "${yt_dlp_version}" yt_dlp_version)
file(READ "${deno}/version" deno_version)
string(STRIP "${deno_version}" deno_version)
file(READ "${debian}/copyright" copyright)
string(APPEND copyright "
== yt-dlp ${yt_dlp_version}: /usr/lib/mirelune-backend/python/yt_dlp

The modules of Debian's package yt-dlp; its copyright file as Debian ships it:

")
file(READ "${yt_dlp}/root/usr/share/doc/yt-dlp/copyright" part)
string(APPEND copyright "${part}
== ${deno_version}: /usr/lib/mirelune-backend/deno

From the npm package deno; its licence:

")
file(READ "${deno}/LICENSE" part)
string(APPEND copyright "${part}")
# npm/REGISTRY/[@SCOPE/]NAME/VERSION/LICENSE
file(GLOB licences "${deno}/cache/npm/*/*/*/LICENSE*" "${deno}/cache/npm/*/@*/*/*/LICENSE*")
foreach(licence IN LISTS licences)
  file(RELATIVE_PATH package "${deno}/cache/npm" "${licence}")
  get_filename_component(package "${package}" DIRECTORY)
  string(REGEX MATCH "^[^/]*/(.*)$" package "${package}")
  set(package "${CMAKE_MATCH_1}")
  file(READ "${licence}" part)
  string(APPEND copyright "
== npm package ${package}, in /usr/lib/mirelune-backend/deno-cache/npm

An npm package that yt-dlp's deno solver imports; its licence:

${part}")
endforeach()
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
