// For the POSIX terminal alone: a write that never waits past a moment.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "sys/files.h"

namespace veltrona {

// Writes what `target`, opened without waiting (O_NONBLOCK), takes of `bytes` until
// `deadline`, removing from the front of `bytes` what has been written. What is left at
// the deadline, or once the other end no longer takes output, stays in `bytes`; only a
// failed write is an error.
status write_until(file::native_type target, std::string_view& bytes,
                   std::chrono::steady_clock::time_point deadline, const std::string& name);

}  // namespace veltrona
