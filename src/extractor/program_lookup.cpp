// Finding a program beside our executable, in given folders or on the search path.
#include "extractor/program_lookup.h"

#include <exception>

namespace mirelune {

std::string find_program(const platform::FileSystem& files, const std::string& stem,
                         const std::vector<std::string>& also_in) {
  const std::string name = files.executable_name(stem);
  const PathStyle style = files.path_style();
  try {
    std::string beside = join_path(style, files.executable_folder(), name);
    if (files.is_regular_file(beside)) return beside;
  } catch (const std::exception&) {
    // No executable folder: look further.
  }
  for (const std::string& folder : also_in) {
    std::string path = join_path(style, folder, name);
    if (files.is_regular_file(path)) return path;
  }
  return files.find_on_search_path(name);
}

}  // namespace mirelune
