// The contract of the replacement's file operations (report/replacement.h) as one set of
// cases on real files, run against each platform's own operations: posix_files on Linux
// (replacement_contract_posix_test.cc) and windows_files under Wine
// (replacement_contract_windows_test.cc). The stand-in of replacement_test.cc follows the
// same contract in memory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "report/replacement.h"
#include "sys/directory.h"
#include "sys/files.h"

namespace veltrona {

namespace contract {

namespace fs = std::filesystem;

inline const std::string new_bytes = "the new report\r\n";
inline const std::string earlier_bytes = "the earlier report, longer than the new one\r\n";

// What stands under the report's name before a case.
enum class standing : unsigned char { nothing, file, folder };

inline void put(const testing::scratch_dir& dir, const std::string& name, standing what) {
    if (what == standing::file) dir.write(name, earlier_bytes);
    if (what == standing::folder) fs::create_directory(dir.file(name));
}

// The current directory for as long as this lives.
struct working_in {
    fs::path before = fs::current_path();
    explicit working_in(const std::string& path) { fs::current_path(path); }
    ~working_in() { fs::current_path(before); }
    working_in(const working_in&) = delete;
    working_in& operator=(const working_in&) = delete;
};

}  // namespace contract

template <typename System>
class ReplacementContract : public ::testing::Test {
    static_assert(replacement_files<System>);
};
TYPED_TEST_SUITE_P(ReplacementContract);

// Only a regular file is an earlier report; the lookup tells the same file as any other
// name for it does.
TYPED_TEST_P(ReplacementContract, LooksUpOnlyARegularFileAsTheEarlierReport) {
    using contract::standing;
    for (const standing what : {standing::nothing, standing::file, standing::folder}) {
        SCOPED_TRACE(static_cast<int>(what));
        testing::scratch_dir dir;
        contract::put(dir, "VELTRONA.TXT", what);
        const std::string name = dir.file("VELTRONA.TXT");
        const auto earlier = TypeParam::look_up(name);
        ASSERT_TRUE(earlier);
        EXPECT_EQ((*earlier).exists, what == standing::file);
        if (what == standing::file) {
            EXPECT_EQ(TypeParam::identity_of(name), (*earlier).identity);
            std::filesystem::create_hard_link(name, dir.file("other name"));
            EXPECT_EQ(TypeParam::identity_of(dir.file("other name")), (*earlier).identity);
        }
    }
}

// The new file stands beside the report under a name of its own, and takes the report's
// name, over an earlier report or none, in one rename that leaves nothing else.
TYPED_TEST_P(ReplacementContract, TheNewFileTakesTheReportsNameAndLeavesNothingElse) {
    using contract::standing;
    for (const standing what : {standing::nothing, standing::file}) {
        SCOPED_TRACE(static_cast<int>(what));
        testing::scratch_dir dir;
        contract::put(dir, "VELTRONA.TXT", what);
        const std::string name = dir.file("VELTRONA.TXT");
        const auto earlier = TypeParam::look_up(name);
        ASSERT_TRUE(earlier);
        result<temporary_report> made = TypeParam::create_temporary(name);
        ASSERT_TRUE(made);
        temporary_report& temporary = *made;
        EXPECT_EQ(std::filesystem::path(temporary.name).parent_path(),
                  std::filesystem::path(name).parent_path());
        EXPECT_TRUE(std::filesystem::path(temporary.name)
                        .filename()
                        .string()
                        .starts_with(".VELTRONA.TXT."));
        const std::optional<file_identity> made_identity = TypeParam::identity_of(temporary.name);
        ASSERT_TRUE(made_identity);
        ASSERT_TRUE(TypeParam::write_at(temporary.handle, contract::new_bytes, 0, name, nullptr));
        ASSERT_TRUE(TypeParam::give_access(temporary, *earlier, name));
        ASSERT_TRUE(TypeParam::sync(temporary.handle, name));
        ASSERT_TRUE(TypeParam::rename(temporary, name));
        ASSERT_TRUE(TypeParam::close_handle(temporary.handle, name));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), contract::new_bytes);
        EXPECT_EQ(TypeParam::identity_of(name), made_identity);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
    }
}

// A new file given up goes, whether its handle is still open or not.
TYPED_TEST_P(ReplacementContract, ARemovedNewFileIsGone) {
    for (const bool closed_first : {false, true}) {
        testing::scratch_dir dir;
        dir.write("VELTRONA.TXT", contract::earlier_bytes);
        const std::string name = dir.file("VELTRONA.TXT");
        result<temporary_report> made = TypeParam::create_temporary(name);
        ASSERT_TRUE(made);
        ASSERT_TRUE(TypeParam::write_at((*made).handle, contract::new_bytes, 0, name, nullptr));
        if (closed_first) {
            ASSERT_TRUE(TypeParam::close_handle((*made).handle, name));
        }
        TypeParam::remove_temporary(*made);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"}) << closed_first;
        EXPECT_EQ(dir.read("VELTRONA.TXT"), contract::earlier_bytes);
    }
}

// In place: the report, once opened and locked, tells its identity, its names and its
// length; a reservation leaves the length alone, whether the file system can reserve or
// not; writes land at their offsets, and the length is set as asked.
TYPED_TEST_P(ReplacementContract, TheReportOpenedInPlaceIsWrittenAtItsOffsets) {
    for (const std::size_t length : {std::size_t{4}, std::size_t{200'000}}) {
        SCOPED_TRACE(length);
        testing::scratch_dir dir;
        dir.write("VELTRONA.TXT", contract::earlier_bytes);
        const std::string name = dir.file("VELTRONA.TXT");
        const auto earlier = TypeParam::look_up(name);
        ASSERT_TRUE(earlier);
        result<file> opened = TypeParam::open_in_place(name);
        ASSERT_TRUE(opened);
        file& handle = *opened;
        ASSERT_TRUE(TypeParam::lock(handle, name));
        const result<report_in_place> report = TypeParam::read_in_place(handle, name);
        ASSERT_TRUE(report);
        EXPECT_EQ((*report).identity, (*earlier).identity);
        EXPECT_EQ((*report).links, 1u);
        EXPECT_EQ((*report).length, contract::earlier_bytes.size());
        ASSERT_TRUE(TypeParam::check_length(length, name));
        ASSERT_TRUE(TypeParam::reserve(handle, length, name));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), contract::earlier_bytes);
        const std::string text(length, 'n');
        ASSERT_TRUE(TypeParam::write_at(handle, text, 0, name, nullptr));
        ASSERT_TRUE(TypeParam::set_length(handle, length, name));
        ASSERT_TRUE(TypeParam::sync(handle, name));
        ASSERT_TRUE(TypeParam::close_handle(handle, name));
        EXPECT_EQ(dir.read("VELTRONA.TXT"), text);
    }
    testing::scratch_dir linked;
    linked.write("VELTRONA.TXT", contract::earlier_bytes);
    std::filesystem::create_hard_link(linked.file("VELTRONA.TXT"), linked.file("snapshot"));
    result<file> opened = TypeParam::open_in_place(linked.file("VELTRONA.TXT"));
    ASSERT_TRUE(opened);
    const result<report_in_place> report =
        TypeParam::read_in_place(*opened, linked.file("VELTRONA.TXT"));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report).links, 2u);
}

// A new file that this run's operations hold while it is written is never taken for a
// left-over; once given up without its name, by a run that ended, it is taken and goes.
// A folder of the same pattern is never taken.
TYPED_TEST_P(ReplacementContract, OnlyANewFileThatNoRunHoldsIsTakenForALeftOver) {
    testing::scratch_dir dir;
    const std::string name = dir.file("VELTRONA.TXT");
    result<temporary_report> live = TypeParam::create_temporary(name);
    ASSERT_TRUE(live);
    EXPECT_FALSE(TypeParam::take_if_abandoned((*live).name));
    std::filesystem::create_directory(dir.file(".VELTRONA.TXT.9"));
    EXPECT_FALSE(TypeParam::take_if_abandoned(dir.file(".VELTRONA.TXT.9")));
    const folder_listing listed = TypeParam::list_folder(name);
    EXPECT_EQ(listed.folder + "VELTRONA.TXT", name);
    const std::string left_over = std::filesystem::path((*live).name).filename().string();
    EXPECT_NE(std::find(listed.names.begin(), listed.names.end(), left_over), listed.names.end());

    // The run ends without cleaning up: as a kill leaves it.
    const std::string path = (*live).name;
    (*live).claim = file{};
    ASSERT_TRUE(TypeParam::close_handle((*live).handle, name));
    std::optional<file> taken = TypeParam::take_if_abandoned(path);
    ASSERT_TRUE(taken);
    TypeParam::remove_taken(*taken, path);
    taken.reset();
    EXPECT_EQ(dir.names(), std::vector<std::string>{".VELTRONA.TXT.9"});
}

// The report's name in other letter case counts only as a regular file: a folder of
// that name is never taken for the report, nor for the user log.
TYPED_TEST_P(ReplacementContract, ANameInOtherLetterCaseCountsOnlyAsARegularFile) {
    using contract::standing;
    struct lookup_case {
        const char* entry;  // the one entry in the folder, if any
        standing what;
        bool regular_only;
        const char* expected;
    };
    const lookup_case cases[] = {
        {nullptr, standing::nothing, false, "VELTRONA.TXT"},
        {"VELTRONA.TXT", standing::file, false, "VELTRONA.TXT"},
        {"VELTRONA.TXT", standing::folder, false, "VELTRONA.TXT"},
        {"veltrona.txt", standing::file, false, "veltrona.txt"},
        {"veltrona.txt", standing::file, true, "veltrona.txt"},
        {"Veltrona.Txt", standing::folder, false, "VELTRONA.TXT"},
        {"veltrona.txt", standing::folder, true, "VELTRONA.TXT"},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(std::string(c.entry != nullptr ? c.entry : "nothing") +
                     (c.what == standing::folder ? " (a folder)" : "") +
                     (c.regular_only ? ", regular only" : ""));
        testing::scratch_dir dir;
        if (c.entry != nullptr) contract::put(dir, c.entry, c.what);
        const contract::working_in here(dir.path);
        const result<std::string> found = find_in_any_case("VELTRONA.TXT", c.regular_only);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.expected);
    }
}

REGISTER_TYPED_TEST_SUITE_P(ReplacementContract, LooksUpOnlyARegularFileAsTheEarlierReport,
                            TheNewFileTakesTheReportsNameAndLeavesNothingElse,
                            ARemovedNewFileIsGone, TheReportOpenedInPlaceIsWrittenAtItsOffsets,
                            OnlyANewFileThatNoRunHoldsIsTakenForALeftOver,
                            ANameInOtherLetterCaseCountsOnlyAsARegularFile);

}  // namespace veltrona
