// Thin helpers over the system's file calls: they retry EINTR and report a failure as
// the error number together with the file it concerns.
#pragma once

#include <cstddef>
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

// Reads up to `size` bytes, stopping early only at end of file. Returns the count, or
// -1 with errno set.
long long read_fully(int fd, unsigned char* data, std::size_t size);

// Writes all of `data`; returns 0 or an error number.
int write_all(int fd, std::string_view data);

// Closes `fd`; returns 0 or an error number. EINTR counts as closed.
int close_file(int fd);

// True when `name` is, or leads by a link to, a regular file.
bool is_regular_file(const std::string& name);

// The name to use for `wanted` in the current directory: `wanted` itself when an entry
// of exactly that name exists, otherwise the byte-wise smallest entry whose name equals
// it but for ASCII letter case, otherwise `wanted`. When `regular_only`, only entries
// that are (or lead by a link to) regular files count.
std::string find_in_any_case(std::string_view wanted, bool regular_only);

}  // namespace veltrona
