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
#include <vector>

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

// The report to be rewritten where it stands, as it is once this run holds its lock.
struct report_in_place {
    file_identity identity;
    std::uint64_t links = 0;
    std::uint64_t length = 0;
};

// The new file beside the report, under a name of its own. `claim`, where the platform
// needs one, marks the file as a live run's from its creation until it takes the report's
// name or is removed, the handle's close included.
struct temporary_report {
    file handle;
    std::string name;
    file claim = {};
};

// The names in the report's folder, and that folder as the start of the report's name
// ("" for the current folder).
struct folder_listing {
    std::string folder;
    std::vector<std::string> names;
};

// The name of the new file beside a report named `report` in `folder`: the report's own
// name with a dot before it and the decimal `number` after it.
inline std::string temporary_name(std::string_view folder, std::string_view report,
                                  std::uint64_t number) {
    std::string name(folder);
    name += '.';
    name += report;
    name += '.';
    name += std::to_string(number);
    return name;
}

// True when `entry`, a name in the report's folder, is one that temporary_name gives for
// the report `report` in any ASCII letter case, as the report may be found in any: a dot,
// the report's name, a dot and one to eight digits without a leading zero.
inline bool is_temporary_name(std::string_view entry, std::string_view report) {
    const auto upper = [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (entry.size() < report.size() + 3 || entry[0] != '.' || entry[report.size() + 1] != '.')
        return false;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (upper(entry[i + 1]) != upper(report[i])) return false;
    }
    const std::string_view number = entry.substr(report.size() + 2);
    if (number.size() > 8 || (number.size() > 1 && number[0] == '0')) return false;
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A replacement that put the new report in place. If the directory could not be opened
// or synced after the rename, the new report is in place all the same, and either report
// survives a crash complete: a warning, not a failure.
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
    { system.open_directory(name) } -> std::same_as<result<file>>;
    { system.create_temporary(name) } -> std::same_as<result<temporary_report>>;
    { system.may_rewrite_instead(error) } -> std::same_as<bool>;
    { system.write_at(open, bytes, length, name, written) } -> std::same_as<status>;
    { system.give_access(temporary, earlier, name) } -> std::same_as<status>;
    { system.sync(open, name) } -> std::same_as<status>;
    { system.close_handle(handle, name) } -> std::same_as<status>;
    { system.rename(temporary, name) } -> std::same_as<status>;
    system.remove_temporary(temporary);
    { system.sync_directory(open, name) } -> std::same_as<status>;
    { system.list_folder(name) } -> std::same_as<folder_listing>;
    { system.take_if_abandoned(name) } -> std::same_as<std::optional<file>>;
    system.remove_taken(open, name);
    { system.open_in_place(name) } -> std::same_as<result<file>>;
    { system.read_in_place(open, name) } -> std::same_as<result<report_in_place>>;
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
// rename that is refused. A run that does not hold the report's lock changes nothing, and
// everything the rewrite decides from is read while it holds it: a second run at the same
// time would otherwise cut or grow the first one's report to a length it read before.
// Only the file the lookup saw is rewritten, and only while it has no other name and is
// not the user log. The new length is reserved without changing the size, and the bytes
// past the earlier end go before those over it, so that a full disk or a file-size limit
// fails while every byte of the earlier report is in place; the cut back to the earlier
// length then leaves it exactly as it was. Only a failure after the first byte over the
// earlier report leaves neither.
template <replacement_files System>
result<replacement> rewrite_in_place(System& system, const std::string& name, std::string_view text,
                                     const earlier_report<typename System::earlier_kept>& earlier,
                                     const std::optional<file_identity>& user_log) {
    result<file> opened = system.open_in_place(name);
    if (!opened) return std::move(opened).error();
    file& handle = *opened;
    if (status locked = system.lock(handle, name); !locked) return std::move(locked).error();
    const result<report_in_place> held = system.read_in_place(handle, name);
    if (!held) return held.error();
    const report_in_place& report = *held;
    if (report.identity != earlier.identity)
        return sys_error{0, name, failure_kind::replaced_meanwhile, failed_step::opening};
    if (user_log && report.identity == *user_log)
        return sys_error{0, name, failure_kind::user_log, failed_step::opening};
    if (report.links != 1)
        return sys_error{0, name, failure_kind::other_links, failed_step::opening};

    const std::uint64_t length = text.size();
    const std::uint64_t over = std::min(length, report.length);
    std::size_t written_over = 0;
    status done = system.check_length(length, name);
    if (done) done = system.reserve(handle, length, name);
    if (done) done = system.write_at(handle, text.substr(over), over, name, nullptr);
    if (done) done = system.write_at(handle, text.substr(0, over), 0, name, &written_over);
    if (done && length < report.length) done = system.set_length(handle, length, name);
    if (done) done = system.sync(handle, name);
    // Nothing written over the earlier report: what grew goes again. Should that fail as
    // well, the failure that stopped the rewrite is the one to tell.
    if (!done && written_over == 0) (void)system.set_length(handle, report.length, name);
    const status closed = system.close_handle(handle, name);
    if (!done) return std::move(done).error();
    if (!closed) return closed.error();
    return replacement{};
}

// Left-overs of runs that could not clean up after themselves (killed, or the power
// lost) are removed: each file of the temporary name pattern beside the report, if it is
// a regular file of this user's that no live run holds. Nothing here stops the run; what
// cannot be listed or removed stays for a later one.
template <replacement_files System>
void remove_abandoned_temporaries(System& system, const std::string& name) {
    const folder_listing listed = system.list_folder(name);
    const std::string_view report = std::string_view(name).substr(listed.folder.size());
    for (const std::string& entry : listed.names) {
        if (!is_temporary_name(entry, report)) continue;
        const std::string path = listed.folder + entry;
        // Held from here on, so that no other run takes it up before it goes.
        if (std::optional<file> taken = system.take_if_abandoned(path))
            system.remove_taken(*taken, path);
    }
}

}  // namespace replacement_steps

// Puts a report of `text` in place of `name`, so that a reader, or a crash, finds the
// earlier report or the complete new one: a new file is written beside it, given the
// earlier report's access, synced, and renamed over it; then the directory is synced. Where
// no new file can be made, or the rename is refused, the report is rewritten in place.
// The report is never the file of the user log `user_log_name`. New files that killed
// runs left beside the report are removed first.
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
        return sys_error{0, name, failure_kind::user_log, failed_step::opening};

    // Opened first: a directory that cannot be opened for its sync, as one that may be
    // written and searched but not read, must not stop the run after the report is in
    // place; it is told as a warning then.
    result<file> directory = system.open_directory(name);
    remove_abandoned_temporaries(system, name);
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
    if (!directory) {
        replaced.directory_not_synced = std::move(directory).error();
    } else if ((*directory).is_open()) {
        if (status synced = system.sync_directory(*directory, name); !synced)
            replaced.directory_not_synced = std::move(synced).error();
    }
    return replaced;
}

}  // namespace veltrona
