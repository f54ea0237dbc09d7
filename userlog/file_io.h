// Thin helpers over the system's file calls: they retry interrupted calls and report a
// failure as the system's error number together with the file it concerns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrona {

struct io_failure {
    int error_number = 0;
    std::string file;
    std::string cause;  // empty: the system's text for error_number
};

// "Error N: cause (FILE)".
std::string describe(const io_failure& failure);

// The cause alone: `cause` or the system's text for the error number.
std::string cause_text(const io_failure& failure);

// An open file of the system's; no_file when none is open.
using file_handle = std::intptr_t;
inline constexpr file_handle no_file = -1;

// True when `name` is, or leads by a link to, a regular file.
bool is_regular_file(const std::string& name);

// The name to use for `wanted` in the current directory: `wanted` itself when an entry
// of exactly that name exists, otherwise the byte-wise smallest entry whose name equals
// it but for ASCII letter case, otherwise `wanted`. When `regular_only`, only entries
// that are (or lead by a link to) regular files count. Where the file system ignores
// letter case, that is always `wanted`. When a name cannot be looked up or the directory
// cannot be listed, returns an empty name and sets `failure`: a name guessed without the
// listing could miss the file and put a second report beside it.
std::string find_in_any_case(std::string_view wanted, bool regular_only, io_failure& failure);

// Opens a regular file for reading and takes its length; no_file and `failure` when it
// cannot be opened or is not a regular file (anymore).
file_handle open_for_reading(const std::string& name, std::uint64_t& length, io_failure& failure);

// Reads up to `size` bytes, stopping early only at the end of the file. Returns the
// count, or -1 with `error` set.
long long read_fully(file_handle file, unsigned char* data, std::size_t size, int& error);

void close_file(file_handle file);

}  // namespace veltrona
