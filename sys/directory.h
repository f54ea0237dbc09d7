// Names in a directory.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace veltrona {

// True when `name` is, or leads by a link to, a regular file.
bool is_regular_file(const std::string& name);

// The name to use for `wanted` in the current directory: `wanted` itself when an entry
// of exactly that name exists, otherwise the byte-wise smallest entry whose name equals
// it but for ASCII letter case and is (or leads by a link to) a regular file, otherwise
// `wanted`. When `regular_only`, the exact name too counts only as a regular file. Where
// the file system ignores letter case, that is always `wanted`. A name that cannot be
// looked up, or a listing that fails, is an error: a name guessed without the listing
// could miss the file and put a second report beside it. A directory that may be searched
// but not listed gives `wanted`, as creating the file there would.
result<std::string> find_in_any_case(std::string_view wanted, bool regular_only);

}  // namespace veltrona
