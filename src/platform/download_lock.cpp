// The platform-neutral half of the download lock: its name.
#include "platform/download_lock.h"

#include <cstdint>

#include "core/hex.h"
#include "core/text_hash.h"

namespace mirelune::platform {

std::string download_lock_name(const std::string& resolved_folder,
                               const std::string& working_folder) {
  // Folder, a separator no path holds, and the working folder's name. Two keys that meet in the
  // hash only make two downloads wait for each other, or a forsaken folder wait for a later
  // download.
  std::string key = resolved_folder;
  key += '\0';
  key += working_folder;
  std::string name = "mirelune-download-";
  append_hex(name, text_hash(key), 16);
  return name;
}

}  // namespace mirelune::platform
