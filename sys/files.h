// Files of the system's: a handle that closes itself, and the calls on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "sys/error.h"

namespace veltrona {

// An open file of the system's (a descriptor, or a Windows handle). It closes itself
// when it goes; close_file closes it earlier and tells whether the close failed.
class file {
   public:
    using native_type = std::intptr_t;
    static constexpr native_type none = -1;

    file() = default;
    explicit file(native_type number) : handle(number) {}
    file(file&& other) noexcept : handle(std::exchange(other.handle, none)) {}
    file& operator=(file&& other) noexcept {
        if (this != &other) {
            discard();
            handle = std::exchange(other.handle, none);
        }
        return *this;
    }
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file() { discard(); }

    bool is_open() const { return handle != none; }
    native_type native() const { return handle; }
    // Gives the handle up without closing it.
    native_type release() { return std::exchange(handle, none); }

   private:
    // A close whose failure nobody asked about: a file that was only read, or one whose
    // failure is already being reported.
    void discard();
    native_type handle = none;
};

// Closes `f` (if open) and tells whether the system reports a failure; `name` goes in
// the error. The file is closed either way and never closed twice.
status close_file(file& f, const std::string& name = {});

// Opens a regular file for reading; a name that leads to anything else is not_regular.
result<file> open_for_reading(const std::string& name);

// The file's length in bytes.
result<std::uint64_t> file_length(const file& f, const std::string& name);

// Reads into `bytes` from the file's position on, stopping early only at the end of the
// file, and returns the count.
result<std::size_t> read_fully(const file& f, std::span<unsigned char> bytes,
                               const std::string& name);

// What a signal that interrupts a write does: nothing (the write goes on), or it ends the
// write with the system's "interrupted" error, as where output can be held up for ever;
// so does any write that moves only part of the bytes, as one cut short by a signal does.
enum class on_signal : unsigned char { go_on, stop };

// The one write loop: writes `bytes` at `target`'s position, removing from the front of
// `bytes` what has been written. A write that moves nothing is an I/O error.
status write_all(file::native_type target, std::string_view& bytes, const std::string& name,
                 on_signal signal = on_signal::go_on);

// Writes all of `bytes` at `offset`, adding the bytes written to `*written` if given.
status write_all_at(const file& f, std::string_view bytes, std::uint64_t offset,
                    const std::string& name, std::size_t* written = nullptr);

}  // namespace veltrona
