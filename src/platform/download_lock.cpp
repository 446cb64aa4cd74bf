// The platform-neutral half of the download lock: its name.
#include "platform/download_lock.h"

#include <cstdint>

#include "core/hex.h"
#include "core/text_hash.h"

namespace mirelune::platform {

std::string download_lock_name(const std::string& resolved_folder, const std::string& address) {
  // Folder, a separator no path holds, and address. Two keys that meet in the hash only
  // make two downloads wait for each other.
  std::string key = resolved_folder;
  key += '\0';
  key += address;
  std::string name = "mirelune-download-";
  append_hex(name, text_hash(key), 16);
  return name;
}

}  // namespace mirelune::platform
