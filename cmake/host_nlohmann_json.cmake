# nlohmann_json::nlohmann_json for a cross build, from the build host's headers. The headers
# are linked into a folder of their own so that no other host header enters the target build.
set(MIRELUNE_HOST_INCLUDE /usr/include CACHE PATH "Host folder that holds nlohmann/json.hpp")
if(NOT EXISTS ${MIRELUNE_HOST_INCLUDE}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${MIRELUNE_HOST_INCLUDE} (install nlohmann-json3-dev)")
endif()
set(_mirelune_json_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${_mirelune_json_include})
if(NOT EXISTS ${_mirelune_json_include}/nlohmann)
  file(CREATE_LINK ${MIRELUNE_HOST_INCLUDE}/nlohmann ${_mirelune_json_include}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_mirelune_json_include})
