# Debian's hardening flags, as dpkg-buildflags hands them to a package build (with
# hardening=+all: bindnow too), on every target of an optimised native Linux build: the
# program that the .deb carries is built in build/ like this, and its tests run on it.
# Only the hardening: the build type keeps its own optimisation and debug flags, and the
# sanitized and fuzz builds theirs. Included before any target is defined.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT MIRELUNE_SANITIZE AND NOT MIRELUNE_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  find_program(MIRELUNE_DPKG_BUILDFLAGS dpkg-buildflags)
  if(MIRELUNE_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
                ${MIRELUNE_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
      if(kind STREQUAL LDFLAGS)
        add_link_options(${flags})
      else()
        add_compile_options(${flags})
      endif()
      message(STATUS "dpkg-buildflags ${kind}: ${flags}")
    endforeach()
  endif()
endif()
