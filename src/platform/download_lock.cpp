// The platform-neutral half of the download lock: its name.
#include "platform/download_lock.h"

#include <cstdint>

#include "core/hex.h"

namespace mirelune::platform {

std::string download_lock_name(const std::string& resolved_folder, const std::string& address) {
  // FNV-1a over folder, a separator no path holds, and address. Two keys that meet in
  // the hash only make two downloads wait for each other.
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  for (char c : resolved_folder) mix(static_cast<unsigned char>(c));
  mix(0);
  for (char c : address) mix(static_cast<unsigned char>(c));
  std::string name = "mirelune-download-";
  append_hex(name, hash, 16);
  return name;
}

}  // namespace mirelune::platform
