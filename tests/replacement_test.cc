// The report's replacement as one algorithm for every platform, run on a stand-in for
// the system that keeps the report's bytes in memory, records each operation in order
// and fails the one it is told to.

#include "report/replacement.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "sys/files.h"

namespace veltrona {
namespace {

const std::string report_name = "VELTRONA.TXT";
const std::string log_name = "USERLOG.BBS";
const std::string earlier_bytes = "the earlier report, long enough to be written over\r\n";
const std::string new_bytes = "the new report\r\n";
const std::string longer_bytes = std::string(200, 'n') + "\r\n";
constexpr int refused = 1;  // the error that rewriting in place may get past
constexpr int broken = 5;   // any other

struct fake_files {
    // What the stand-in's file system holds: the bytes under the report's name, and the
    // new file beside it while it exists.
    std::optional<std::string> report = earlier_bytes;
    file_identity report_identity{1, 10};
    std::uint64_t report_links = 1;
    std::optional<file_identity> user_log = file_identity{1, 20};
    file_identity found_when_opened{1, 10};  // what open_in_place finds under the name
    std::optional<std::string> temporary;
    bool directory_opens = true;
    bool create_refused = false;
    bool rename_refused = false;
    bool changed_over_earlier = false;  // a byte of the earlier report was written over
    int signals_held = 0;

    std::size_t fail_at = 0;  // the call, counted from 1, that fails with `failure`
    int failure = broken;
    std::vector<std::string> calls;
    testing::scratch_dir handles;  // real files, so that each handle closes as one does

    status step(const std::string& call) {
        calls.push_back(call);
        if (calls.size() == fail_at) return sys_error{failure, report_name};
        return {};
    }

    file handle() const {
        handles.write("handle", "");
        result<file> f = open_for_reading(handles.file("handle"));
        EXPECT_TRUE(f);
        return f ? std::move(*f) : file{};
    }

    bool is_temporary(const file& f) const { return f.native() == temporary_handle; }
    file::native_type temporary_handle = file::none;

    void hold_signals() {
        calls.emplace_back("hold signals");
        ++signals_held;
    }
    void release_signals() {
        calls.emplace_back("release signals");
        --signals_held;
    }

    struct earlier_kept {};
    result<earlier_report<earlier_kept>> look_up(const std::string& /*unused*/) {
        if (status s = step("look up"); !s) return std::move(s).error();
        return earlier_report<earlier_kept>{report.has_value(), report_identity};
    }

    std::optional<file_identity> identity_of(const std::string& /*unused*/) {
        calls.emplace_back("identify the user log");
        return user_log;
    }

    result<file> open_directory(const std::string& /*unused*/) {
        calls.emplace_back("open directory");
        if (!directory_opens) return sys_error{refused, report_name};
        return handle();
    }

    result<temporary_report> create_temporary(const std::string& /*unused*/) {
        if (status s = step("create temporary"); !s) return std::move(s).error();
        if (create_refused) return sys_error{refused, report_name};
        temporary = "";
        temporary_report made{handle(), ".VELTRONA.TXT.1"};
        temporary_handle = made.handle.native();
        return made;
    }

    static bool may_rewrite_instead(const sys_error& error) { return error.number == refused; }

    // A write that fails has written half of its bytes, as a short write before an error.
    status write_at(const file& f, std::string_view bytes, std::uint64_t offset,
                    const std::string& /*unused*/, std::size_t* written) {
        const bool to_temporary = is_temporary(f);
        std::string call = to_temporary ? "write temporary at " : "write report at ";
        call += std::to_string(offset);
        status s = step(call);
        const std::string_view put = s ? bytes : bytes.substr(0, bytes.size() / 2);
        std::string& target = to_temporary ? *temporary : *report;
        if (!to_temporary && offset < earlier_bytes.size() && !put.empty())
            changed_over_earlier = true;
        if (target.size() < offset + put.size()) target.resize(offset + put.size(), '\0');
        target.replace(offset, put.size(), put);
        if (written != nullptr) *written += put.size();
        return s;
    }

    status give_access(temporary_report& /*unused*/, const earlier_report<earlier_kept>& /*unused*/,
                       const std::string& /*unused*/) {
        return step("give access");
    }
    status sync(const file& f, const std::string& /*unused*/) {
        return step(is_temporary(f) ? "sync temporary" : "sync report");
    }
    status close_handle(file& f, const std::string& name) {
        const bool was_temporary = is_temporary(f);
        if (was_temporary) temporary_handle = file::none;  // its number may come again
        const status closed = close_file(f, name);
        EXPECT_TRUE(closed);
        return step(was_temporary ? "close temporary" : "close report");
    }

    status rename(temporary_report& /*unused*/, const std::string& /*unused*/) {
        if (status s = step("rename"); !s) return s;
        if (rename_refused) return sys_error{refused, report_name};
        report = std::move(temporary);
        temporary.reset();
        return {};
    }

    void remove_temporary(temporary_report& /*unused*/) {
        calls.emplace_back("remove temporary");
        temporary.reset();
        temporary_handle = file::none;
    }

    status sync_directory(const file& /*unused*/, const std::string& /*unused*/) {
        return step("sync directory");
    }

    result<file> open_in_place(const std::string& /*unused*/) {
        if (status s = step("open report"); !s) return std::move(s).error();
        return handle();
    }

    result<report_in_place> read_in_place(const file& /*unused*/, const std::string& /*unused*/) {
        if (status s = step("read report"); !s) return std::move(s).error();
        return report_in_place{found_when_opened, report_links, report->size()};
    }

    // The folder's names, and those of them no live run holds.
    std::vector<std::string> folder_names = {"USERLOG.BBS", "VELTRONA.TXT"};
    std::vector<std::string> abandoned;

    folder_listing list_folder(const std::string& /*unused*/) {
        calls.emplace_back("list folder");
        return {"", folder_names};
    }

    std::optional<file> take_if_abandoned(const std::string& path) {
        calls.push_back("take " + path);
        if (std::find(abandoned.begin(), abandoned.end(), path) == abandoned.end())
            return std::nullopt;
        return handle();
    }

    void remove_taken(const file& /*unused*/, const std::string& path) {
        calls.push_back("remove " + path);
    }

    status lock(const file& /*unused*/, const std::string& /*unused*/) {
        return step("lock report");
    }
    status check_length(std::uint64_t /*unused*/, const std::string& /*unused*/) {
        return step("check length");
    }
    status reserve(const file& /*unused*/, std::uint64_t /*unused*/,
                   const std::string& /*unused*/) {
        return step("reserve");
    }

    status set_length(const file& /*unused*/, std::uint64_t length, const std::string& /*unused*/) {
        std::string call = "set length to ";
        call += std::to_string(length);
        if (status s = step(call); !s) return s;
        report->resize(length);
        return {};
    }

    std::size_t position(const std::string& call) const {
        return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) -
                                        calls.begin());
    }
    bool called(const std::string& call) const { return position(call) < calls.size(); }
};

static_assert(replacement_files<fake_files>);

result<replacement> replace(fake_files& files, const std::string& text = new_bytes) {
    return replace_report(files, report_name, text, log_name);
}

// The new file is on disk before it takes the report's name, and the name is on disk
// before the run says it is done: a power loss leaves the earlier report or the new one.
TEST(Replacement, NewFileIsSyncedBeforeTheRenameAndTheDirectoryAfterIt) {
    fake_files files;
    ASSERT_TRUE(replace(files));
    EXPECT_EQ(files.report, new_bytes);
    ASSERT_TRUE(files.called("rename"));
    EXPECT_LT(files.position("write temporary at 0"), files.position("sync temporary"));
    EXPECT_LT(files.position("give access"), files.position("sync temporary"));
    EXPECT_LT(files.position("sync temporary"), files.position("rename"));
    // Held open until it has the report's name, so that no later run takes it for one
    // left behind.
    EXPECT_GT(files.position("close temporary"), files.position("rename"));
    EXPECT_GT(files.position("sync directory"), files.position("rename"));
    EXPECT_LT(files.position("sync directory"), files.calls.size());
    // The directory is opened before the new file exists.
    EXPECT_LT(files.position("open directory"), files.position("create temporary"));
}

TEST(Replacement, SignalsAreHeldFromTheLookupUntilTheReportIsComplete) {
    for (const bool in_place : {false, true}) {
        fake_files files;
        files.create_refused = in_place;
        ASSERT_TRUE(replace(files));
        EXPECT_EQ(files.calls.front(), "hold signals");
        EXPECT_EQ(files.calls.back(), "release signals");
        EXPECT_EQ(files.signals_held, 0);
    }
}

// A directory that cannot be opened for its sync does not stop the run, nor does a sync
// that fails once the report is in place: either is a warning, the report being the new
// one.
TEST(Replacement, DirectoryThatCannotBeSyncedIsAWarningOnceTheReportIsInPlace) {
    fake_files unopened;
    unopened.directory_opens = false;
    const result<replacement> without = replace(unopened);
    ASSERT_TRUE(without);
    ASSERT_TRUE((*without).directory_not_synced);
    EXPECT_EQ((*without).directory_not_synced->number, refused);
    EXPECT_FALSE(unopened.called("sync directory"));
    EXPECT_EQ(unopened.report, new_bytes);

    fake_files failing;
    failing.fail_at = [] {
        fake_files undisturbed;
        EXPECT_TRUE(replace(undisturbed));
        return undisturbed.position("sync directory") + 1;
    }();
    const result<replacement> warned = replace(failing);
    ASSERT_TRUE(warned);
    ASSERT_TRUE((*warned).directory_not_synced);
    EXPECT_EQ((*warned).directory_not_synced->number, broken);
    EXPECT_EQ(failing.report, new_bytes);
}

// Where no new file can be made, or the rename is refused, the report is rewritten where
// it stands: past the earlier end first, then over it, then cut to length and synced.
TEST(Replacement, RefusalsFallBackToTheRewriteInPlace) {
    struct refusal {
        const char* name;
        bool create_refused;
        bool rename_refused;
        std::string text;
    };
    const refusal cases[] = {
        {"no new file, a shorter report", true, false, new_bytes},
        {"no new file, a longer report", true, false, longer_bytes},
        {"the rename refused", false, true, new_bytes},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        fake_files files;
        files.create_refused = c.create_refused;
        files.rename_refused = c.rename_refused;
        ASSERT_TRUE(replace(files, c.text));
        EXPECT_EQ(files.report, c.text);
        EXPECT_FALSE(files.temporary) << "the new file is left";
        const std::size_t over = std::min(c.text.size(), earlier_bytes.size());
        EXPECT_LT(files.position("lock report"), files.position("reserve"));
        EXPECT_LT(files.position("check length"), files.position("reserve"));
        EXPECT_LT(files.position("reserve"),
                  files.position("write report at " + std::to_string(over)));
        EXPECT_LT(files.position("write report at " + std::to_string(over)),
                  files.position("write report at 0"));
        EXPECT_LT(files.position("write report at 0"), files.position("sync report"));
        EXPECT_LT(files.position("sync report"), files.position("close report"));
    }
}

// Only the file the lookup saw is rewritten in place, and only while it has no other
// name and is not the user log; the user log's file is not replaced by the rename either.
TEST(Replacement, ReportThatIsNotOnlyTheReportIsLeftAlone) {
    struct trap {
        const char* name;
        file_identity found_when_opened;
        file_identity user_log;
        std::uint64_t links;
        failure_kind kind;
        bool in_place;
    };
    const trap cases[] = {
        {"the user log's file, renamed over", {1, 10}, {1, 10}, 1, failure_kind::user_log, false},
        {"the user log's file, in place", {1, 10}, {1, 10}, 1, failure_kind::user_log, true},
        {"a second name elsewhere", {1, 10}, {1, 20}, 2, failure_kind::other_links, true},
        {"another file by the time it is opened",
         {1, 11},
         {1, 20},
         1,
         failure_kind::replaced_meanwhile,
         true},
        {"the user log by the time it is opened",
         {1, 20},
         {1, 20},
         1,
         failure_kind::replaced_meanwhile,
         true},
    };
    for (const trap& c : cases) {
        SCOPED_TRACE(c.name);
        fake_files files;
        files.create_refused = c.in_place;
        files.found_when_opened = c.found_when_opened;
        files.report_links = c.links;
        files.user_log = c.user_log;
        const result<replacement> replaced = replace(files);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().kind, c.kind);
        EXPECT_EQ(files.report, earlier_bytes);
        EXPECT_FALSE(files.temporary);
        EXPECT_FALSE(files.called("write report at 0"));
        EXPECT_FALSE(files.called("reserve"));
    }
}

// A run that does not hold the report's lock changes nothing, and the rewrite decides
// from what it reads once it holds it: a rival run's rewrite may be under way.
TEST(Replacement, RewriteInPlaceWithoutTheLockChangesNothing) {
    fake_files files;
    files.create_refused = true;
    files.fail_at = [] {
        fake_files undisturbed;
        undisturbed.create_refused = true;
        EXPECT_TRUE(replace(undisturbed));
        EXPECT_LT(undisturbed.position("lock report"), undisturbed.position("read report"));
        return undisturbed.position("lock report") + 1;
    }();
    ASSERT_FALSE(replace(files));
    EXPECT_EQ(files.report, earlier_bytes);
    EXPECT_EQ(
        std::vector<std::string>(files.calls.begin() + static_cast<std::ptrdiff_t>(files.fail_at),
                                 files.calls.end()),
        std::vector<std::string>{"release signals"});
}

// Before the new file is made, every file of the temporary name pattern beside the report
// that no live run holds is removed; no other name is touched.
TEST(Replacement, LeftOversOfTheTemporaryPatternAreRemovedFirst) {
    fake_files files;
    files.folder_names = {"USERLOG.BBS",      "VELTRONA.TXT",      ".VELTRONA.TXT.7",
                          ".veltrona.txt.12", ".VELTRONA.TXT.bak", ".VELTRONA.TXT.01",
                          ".USERLOG.BBS.3",   "VELTRONA.TXT.4",    ".VELTRONA.TXT.4.old"};
    files.abandoned = {".VELTRONA.TXT.7", ".VELTRONA.TXT.bak"};
    ASSERT_TRUE(replace(files));
    std::vector<std::string> cleanup;
    for (const std::string& call : files.calls) {
        if (call.starts_with("take ") || call.starts_with("remove ")) cleanup.push_back(call);
    }
    EXPECT_EQ(cleanup, (std::vector<std::string>{"take .VELTRONA.TXT.7", "remove .VELTRONA.TXT.7",
                                                 "take .veltrona.txt.12"}));
    EXPECT_LT(files.position("remove .VELTRONA.TXT.7"), files.position("create temporary"));
}

TEST(Replacement, TemporaryNamePatternIsTheOneTheNewFileIsGiven) {
    struct name_case {
        std::string entry;
        bool matches;
    };
    const name_case cases[] = {
        {temporary_name("", "VELTRONA.TXT", 0), true},
        {temporary_name("", "VELTRONA.TXT", 16777215), true},
        {".veltrona.txt.42", true},
        {".Veltrona.Txt.42", true},
        {".VELTRONA.TXT.", false},
        {".VELTRONA.TXT.042", false},
        {".VELTRONA.TXT.123456789", false},
        {".VELTRONA.TXT.4x", false},
        {".VELTRONA.TXT.-4", false},
        {"VELTRONA.TXT.42", false},
        {".VELTRONA.TXT", false},
        {".VELTRONA.TXTX.42", false},
        {"..VELTRONA.TXT.42", false},
        {".VELTRONA_TXT.42", false},
        {".USERLOG.BBS.42", false},
        {"", false},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(is_temporary_name(c.entry, "VELTRONA.TXT"), c.matches) << c.entry;
    EXPECT_EQ(temporary_name("reports/", "veltrona.txt", 9), "reports/.veltrona.txt.9");
}

// Every call fails in turn, on both roads: the report is then the earlier one, or the new
// one only when the run succeeds; in place, only a failure after a byte over the earlier
// report leaves neither. The new file never stays, and the signals are given back.
TEST(Replacement, EachFailingCallLeavesTheEarlierReportOrTheNewOne) {
    for (const bool in_place : {false, true}) {
        for (const std::string& text : {new_bytes, longer_bytes}) {
            fake_files undisturbed;
            undisturbed.create_refused = in_place;
            ASSERT_TRUE(replace(undisturbed, text));
            for (std::size_t call = 1; call <= undisturbed.calls.size(); ++call) {
                fake_files files;
                files.create_refused = in_place;
                files.fail_at = call;
                SCOPED_TRACE(std::string(in_place ? "in place" : "new file") + ", " +
                             std::to_string(text.size()) + " bytes, failing " +
                             undisturbed.calls[call - 1]);
                const result<replacement> replaced = replace(files, text);
                EXPECT_FALSE(files.temporary) << "the new file is left";
                EXPECT_EQ(files.signals_held, 0);
                if (replaced || files.position("rename") < call - 1) {
                    // Past the rename only the close can fail: the report is the new one.
                    EXPECT_EQ(files.report, text);
                } else if (!files.changed_over_earlier) {
                    EXPECT_EQ(files.report, earlier_bytes);
                }
            }
        }
    }
}

}  // namespace
}  // namespace veltrona
