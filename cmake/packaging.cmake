# Packages of the installed program, by `cpack` in the build folder. Each carries what the
# program needs to download from today's sites (README.md, "What the application ships"):
# - Linux, a .deb: the program in a folder of its own, /usr/lib/mirelune-backend, with
#   beside it the current yt-dlp and the deno that scripts/setup fetched into the build
#   folder, and the npm packages of yt-dlp's deno solver in deno's cache
#   (cmake/linux_folder.cmake); it depends on python3, ffmpeg and what the programs link;
# - Windows, a .zip: the application folder with the static .exe, deno.exe, ffmpeg.exe,
#   ffprobe.exe and, where the packager names one, yt-dlp.exe (cmake/windows_folder.cmake).
set(CPACK_PACKAGE_NAME mirelune-backend)
set(CPACK_PACKAGE_VENDOR Mirelune)
set(CPACK_PACKAGE_CONTACT "Mirelune developers <developers@mirelune.example>")
# Strips the programs we build (install(TARGETS)) alone, never the ones we carry; the .deb's
# as Debian's dh_strip does (cmake/linux_folder.cmake).
if(WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Console back end of the Mirelune video downloader, driving yt-dlp and FFmpeg")
if(WIN32)
  set(MIRELUNE_WINDOWS_PROGRAMS "${CMAKE_BINARY_DIR}/windows-programs" CACHE PATH
      "deno.exe, ffmpeg.exe, ffprobe.exe and their licences for the .zip (scripts/setup --windows)")
  install(TARGETS mirelune-backend RUNTIME DESTINATION .)
  # At packaging time: MIRELUNE_YT_DLP_EXE is read then.
  install(CODE "set(programs \"${MIRELUNE_WINDOWS_PROGRAMS}\")
    set(version \"${PROJECT_VERSION}\")
    set(licence \"${PROJECT_SOURCE_DIR}/LICENSE\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/windows_folder.cmake\")")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(MIRELUNE_PACKAGED_YT_DLP "${CMAKE_BINARY_DIR}/yt-dlp-current" CACHE PATH
      "The yt-dlp that the .deb carries, as scripts/setup fetched it")
  set(MIRELUNE_PACKAGED_DENO "${CMAKE_BINARY_DIR}/deno" CACHE PATH
      "The deno and solver cache that the .deb carries, as scripts/setup installed them")
  include(GNUInstallDirs)
  install(TARGETS mirelune-backend RUNTIME DESTINATION lib/mirelune-backend)
  # The header of nlohmann/json that the program compiles in, for the copyright file.
  get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_file(MIRELUNE_JSON_HEADER nlohmann/json.hpp PATHS ${json_include} NO_DEFAULT_PATH)
  install(CODE "set(yt_dlp \"${MIRELUNE_PACKAGED_YT_DLP}\")
    set(deno \"${MIRELUNE_PACKAGED_DENO}\")
    set(json_header \"${MIRELUNE_JSON_HEADER}\")
    set(json_version \"${nlohmann_json_VERSION}\")
    set(strip \"${CMAKE_STRIP}\")
    set(debian \"${CMAKE_CURRENT_LIST_DIR}/debian\")
    set(version \"${PROJECT_VERSION}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/linux_folder.cmake\")")

  # The Python that yt-dlp needs, as its own start checks it ("sys.version_info < (3, N)").
  set(python_depends python3)
  set(yt_dlp_init "${MIRELUNE_PACKAGED_YT_DLP}/root/usr/lib/python3/dist-packages/yt_dlp/__init__.py")
  if(EXISTS "${yt_dlp_init}")
    file(STRINGS "${yt_dlp_init}" python_check REGEX "sys\\.version_info < \\(3, [0-9]+\\)")
    if(python_check MATCHES "\\(3, ([0-9]+)\\)")
      set(python_depends "python3 (>= 3.${CMAKE_MATCH_1})")
    endif()
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${python_depends}, ffmpeg")
  # The optional modules of yt-dlp that Debian's own yt-dlp package depends on for real
  # sites (compressed answers, certificates, thumbnails and tags, encrypted streams, live
  # chats), by their Debian names; the launcher's Python finds them among the system's.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3-brotli, python3-certifi, python3-mutagen, python3-pycryptodome, python3-websockets")
  # Adds the C and C++ libraries the programs link, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description alone: CPack puts the summary before it as the synopsis.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The front end starts it once per request and reads the lines it prints.
It carries, in /usr/lib/mirelune-backend, the yt-dlp and the deno (the
JavaScript runtime that yt-dlp needs for YouTube) that it runs, so that it
downloads from today's sites.")
  # yt-dlp's modules are compiled for the system's Python when installed.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
