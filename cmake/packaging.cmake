# Packages of the installed program, by `cpack` in the build folder: a .deb on Linux that
# depends on the system's yt-dlp and FFmpeg, a .zip with the static .exe on Windows.
set(CPACK_PACKAGE_NAME mirelune-backend)
set(CPACK_PACKAGE_VENDOR Mirelune)
set(CPACK_PACKAGE_CONTACT "Mirelune developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Console back end of the Mirelune video downloader, driving yt-dlp and FFmpeg")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, ffmpeg")
  # Adds the C and C++ libraries the program links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
