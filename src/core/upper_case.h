// Upper-case folding of names as NTFS and Windows' ordinal comparison without case
// (CompareStringOrdinal with bIgnoreCase) do it: one code unit at a time, by a table.
// Never throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

/// `text` (UTF-8) with each character below U+10000 replaced by its simple upper-case
/// mapping of Unicode 14.0.0 when that is one such character too; characters above U+FFFF,
/// and bytes that are not UTF-8, stay as they are. A non-ASCII letter never becomes an
/// ASCII one (the dotless i and the long s keep apart from "I" and "S"), as on NTFS.
std::string ordinal_upper_case(std::string_view text);

}  // namespace mirelune
