// How the report takes the place of the earlier one, written once for every platform.
// `System` is the platform's handful of file operations (files_posix.h, files_windows.h),
// or a test's stand-in that records them; `replacement_files` below is what each must
// provide.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sys/error.h"
#include "sys/files.h"

namespace veltrona {

// A file as the system knows it, whatever names lead to it.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The regular file under the report's name before the run, if any; a link, a FIFO or
// another name is replaced, never written through. `Kept` is what the platform's lookup
// saw of it for the new report to take over: its mode and owners, or its attributes and
// access list.
template <typename Kept>
struct earlier_report {
    bool exists = false;
    file_identity identity;
    Kept kept{};
};

// The report opened to be rewritten where it stands.
struct report_in_place {
    file handle;
    file_identity identity;
    std::uint64_t links = 0;
    std::uint64_t length = 0;
};

// The new file beside the report, under a name of its own.
struct temporary_report {
    file handle;
    std::string name;
};

// A replacement that put the new report in place. If the directory could not be synced
// after the rename, the new report is in place all the same, and either report survives
// a crash complete: a warning, not a failure.
struct replacement {
    std::optional<sys_error> directory_not_synced;
};

// The file operations the replacement is made of, one contract for every platform and
// the tests' stand-in. `earlier_kept` is what the lookup keeps of an earlier report.
template <typename System>
concept replacement_files = requires(System& system, const std::string& name,
                                     std::string_view bytes, std::uint64_t length, file& handle,
                                     const file& open, temporary_report& temporary,
                                     const earlier_report<typename System::earlier_kept>& earlier,
                                     const sys_error& error, std::size_t* written) {
    system.hold_signals();
    system.release_signals();
    { system.look_up(name) } -> std::same_as<result<earlier_report<typename System::earlier_kept>>>;
    { system.identity_of(name) } -> std::same_as<std::optional<file_identity>>;
    { system.open_directory(name) } -> std::same_as<file>;
    { system.create_temporary(name) } -> std::same_as<result<temporary_report>>;
    { system.may_rewrite_instead(error) } -> std::same_as<bool>;
    { system.write_at(open, bytes, length, name, written) } -> std::same_as<status>;
    { system.give_access(temporary, earlier, name) } -> std::same_as<status>;
    { system.sync(open, name) } -> std::same_as<status>;
    { system.close_handle(handle, name) } -> std::same_as<status>;
    { system.rename(temporary, name) } -> std::same_as<status>;
    system.remove_temporary(temporary);
    { system.sync_directory(open, name) } -> std::same_as<status>;
    { system.open_in_place(name) } -> std::same_as<result<report_in_place>>;
    { system.lock(open, name) } -> std::same_as<status>;
    { system.check_length(length, name) } -> std::same_as<status>;
    { system.reserve(open, length, name) } -> std::same_as<status>;
    { system.set_length(open, length, name) } -> std::same_as<status>;
};

namespace replacement_steps {

// Holds the signals that would end the run until the report is complete, and on Windows
// keeps a closing console waiting for it.
template <typename System>
struct signals_held {
    System& system;
    explicit signals_held(System& s) : system(s) { system.hold_signals(); }
    ~signals_held() { system.release_signals(); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

// Removes the new file unless it took the report's name, or was removed already.
template <typename System>
struct temporary_removed_unless_renamed {
    System& system;
    temporary_report& temporary;
    bool settled = false;
    temporary_removed_unless_renamed(System& s, temporary_report& t) : system(s), temporary(t) {}
    ~temporary_removed_unless_renamed() {
        if (!settled) system.remove_temporary(temporary);
    }
    temporary_removed_unless_renamed(const temporary_removed_unless_renamed&) = delete;
    temporary_removed_unless_renamed& operator=(const temporary_removed_unless_renamed&) = delete;
};

// The report rewritten where it stands, for a directory that takes no new file or a
// rename that is refused. Only the file the lookup saw is rewritten, and only while it
// has no other name and is not the user log. The new length is reserved without changing
// the size, and the bytes past the earlier end go before those over it, so that a full
// disk or a file-size limit fails while every byte of the earlier report is in place;
// the cut back to the earlier length then leaves it exactly as it was. Only a failure
// after the first byte over the earlier report leaves neither.
template <replacement_files System>
result<replacement> rewrite_in_place(System& system, const std::string& name, std::string_view text,
                                     const earlier_report<typename System::earlier_kept>& earlier,
                                     const std::optional<file_identity>& user_log) {
    result<report_in_place> opened = system.open_in_place(name);
    if (!opened) return std::move(opened).error();
    report_in_place& report = *opened;
    if (report.identity != earlier.identity)
        return sys_error{0, name, failure_kind::replaced_meanwhile};
    if (user_log && report.identity == *user_log) return sys_error{0, name, failure_kind::user_log};
    if (report.links != 1) return sys_error{0, name, failure_kind::other_links};

    const std::uint64_t length = text.size();
    const std::uint64_t over = std::min(length, report.length);
    std::size_t written_over = 0;
    status done = system.lock(report.handle, name);
    if (done) done = system.check_length(length, name);
    if (done) done = system.reserve(report.handle, length, name);
    if (done) done = system.write_at(report.handle, text.substr(over), over, name, nullptr);
    if (done) done = system.write_at(report.handle, text.substr(0, over), 0, name, &written_over);
    if (done && length < report.length) done = system.set_length(report.handle, length, name);
    if (done) done = system.sync(report.handle, name);
    // Nothing written over the earlier report: what grew goes again. Should that fail as
    // well, the failure that stopped the rewrite is the one to tell.
    if (!done && written_over == 0) (void)system.set_length(report.handle, report.length, name);
    const status closed = system.close_handle(report.handle, name);
    if (!done) return std::move(done).error();
    if (!closed) return closed.error();
    return replacement{};
}

}  // namespace replacement_steps

// Puts a report of `text` in place of `name`, so that a reader, or a crash, finds the
// earlier report or the complete new one: a new file is written beside it, given the
// earlier report's access, synced, and renamed over it; then the directory is synced. Where
// no new file can be made, or the rename is refused, the report is rewritten in place.
// The report is never the file of the user log `user_log_name`.
template <replacement_files System>
result<replacement> replace_report(System& system, const std::string& name, std::string_view text,
                                   const std::string& user_log_name) {
    using namespace replacement_steps;
    const signals_held<System> held(system);
    const auto looked_up = system.look_up(name);
    if (!looked_up) return looked_up.error();
    const earlier_report<typename System::earlier_kept>& earlier = *looked_up;
    const std::optional<file_identity> user_log = system.identity_of(user_log_name);
    if (earlier.exists && user_log && earlier.identity == *user_log)
        return sys_error{0, name, failure_kind::user_log};

    // Opened first: a directory that cannot be opened for its sync must not stop the run
    // after the report is in place.
    file directory = system.open_directory(name);
    result<temporary_report> made = system.create_temporary(name);
    if (!made) {
        if (earlier.exists && system.may_rewrite_instead(made.error()))
            return rewrite_in_place(system, name, text, earlier, user_log);
        return std::move(made).error();
    }
    temporary_report& temporary = *made;
    temporary_removed_unless_renamed<System> kept{system, temporary};
    status done = system.write_at(temporary.handle, text, 0, name, nullptr);
    if (done) done = system.give_access(temporary, earlier, name);
    if (done) done = system.sync(temporary.handle, name);
    if (!done) return std::move(done).error();
    // Renamed while still open: a file that no run holds open is one a run left behind,
    // which a later run may remove.
    if (status renamed = system.rename(temporary, name); !renamed) {
        if (!earlier.exists || !system.may_rewrite_instead(renamed.error()))
            return std::move(renamed).error();
        system.remove_temporary(temporary);
        kept.settled = true;
        return rewrite_in_place(system, name, text, earlier, user_log);
    }
    kept.settled = true;
    // The new report is in place and on disk; a close that fails is told all the same.
    if (status closed = system.close_handle(temporary.handle, name); !closed)
        return std::move(closed).error();

    replacement replaced;
    if (directory.is_open()) {
        if (status synced = system.sync_directory(directory, name); !synced)
            replaced.directory_not_synced = std::move(synced).error();
    }
    return replaced;
}

}  // namespace veltrona
