# Instrumented builds with clang. MIRELUNE_SANITIZE builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer, and its tests fail on any report. MIRELUNE_FUZZ adds
# libFuzzer coverage to everything and the fuzz targets of fuzz/.
# Included before any target is defined, so that the flags reach every target.
option(MIRELUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)
option(MIRELUNE_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)

if(MIRELUNE_SANITIZE OR MIRELUNE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MIRELUNE_SANITIZE and MIRELUNE_FUZZ need clang: configure with CXX=clang++")
  endif()
  set(mirelune_sanitizers address,undefined)
  if(MIRELUNE_FUZZ)
    # Only the fuzz targets link libFuzzer's main.
    set(mirelune_sanitizers fuzzer-no-link,${mirelune_sanitizers})
  endif()
  add_compile_options(-fsanitize=${mirelune_sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MIRELUNE_SANITIZE)
  # ctest loads this file before it runs a test, so every test process and the program
  # it starts inherit options that turn any report into a failed run.
  set(mirelune_sanitizer_environment ${CMAKE_BINARY_DIR}/sanitizer_environment.cmake)
  file(WRITE ${mirelune_sanitizer_environment}
       "set(ENV{ASAN_OPTIONS} \"detect_leaks=1:abort_on_error=1\")\n"
       "set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${mirelune_sanitizer_environment})
endif()

if(MIRELUNE_FUZZ)
  # The targets link the library, which is defined later; CMake resolves it at generation.
  add_subdirectory(fuzz)
endif()
