// A 64-bit hash of a text (FNV-1a), for the names we make from a key: the download lock's
// and the working folder's. Not for security: two keys that meet only share a name.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirelune {

/// FNV-1a of the bytes of `text`.
inline std::uint64_t text_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace mirelune
