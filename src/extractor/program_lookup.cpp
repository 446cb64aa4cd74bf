// Finding a program beside our executable, in given folders or on the search path.
#include "extractor/program_lookup.h"

#include <optional>

namespace mirelune {

std::string find_program(const platform::FileSystem& files, const std::string& stem,
                         const std::vector<std::string>& also_in) {
  if (std::optional<std::string> beside = platform::program_beside_executable(files, stem))
    return *beside;
  const std::string name = files.executable_name(stem);
  const PathStyle style = files.path_style();
  for (const std::string& folder : also_in) {
    std::string path = join_path(style, folder, name);
    if (files.is_regular_file(path)) return path;
  }
  return files.find_on_search_path(name);
}

}  // namespace mirelune
