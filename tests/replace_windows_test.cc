#include "report/writer.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fixtures.h"

namespace veltrona {
namespace {

namespace fs = std::filesystem;
using testing::scratch_dir;

const std::string new_report = "new report\r\n";
const std::string earlier_report = "earlier report\r\n";

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReportReplacement, PutsTheWholeTextInPlaceAndLeavesNothingElse) {
    struct replace_case {
        const char* name;
        std::string earlier;  // empty: no earlier file
        const char* folder;   // where the report is, inside the scratch directory
    };
    const replace_case cases[] = {
        {"no earlier report", "", ""},
        {"a longer earlier report", std::string(100'000, 'x'), ""},
        {"a shorter earlier report", "x", ""},
        {"a report in another folder", earlier_report, "reports"},
    };
    for (const replace_case& c : cases) {
        scratch_dir dir;
        const std::string folder = dir.file(c.folder);
        fs::create_directories(folder);
        const std::string name = folder + "/VELTRONA.TXT";
        if (!c.earlier.empty()) dir.write(std::string(c.folder) + "/VELTRONA.TXT", c.earlier);
        EXPECT_TRUE(replace_file(name, new_report, dir.file("USERLOG.BBS"))) << c.name;
        EXPECT_TRUE(dir.read(std::string(c.folder) + "/VELTRONA.TXT") == new_report) << c.name;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"VELTRONA.TXT"}) << c.name;
    }
}

// Each failure leaves the earlier report as it was, and no new file beside it.
TEST(ReportReplacement, AFailureLeavesWhatStoodThereAndNoNewFile) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    fs::permissions(dir.file("VELTRONA.TXT"), fs::perms::all, fs::perm_options::remove);
    fs::permissions(dir.file("VELTRONA.TXT"), fs::perms::owner_read, fs::perm_options::add);
    const result<replacement> refused =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS"));
    ASSERT_FALSE(refused) << "a read-only report";
    constexpr int access_denied = ERROR_ACCESS_DENIED;  // 5L, spelled outside the macro
    EXPECT_EQ(refused.error().number, access_denied);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});

    scratch_dir other;
    fs::create_directory(other.file("VELTRONA.TXT"));
    other.write("VELTRONA.TXT/inside", "kept");
    EXPECT_FALSE(replace_file(other.file("VELTRONA.TXT"), new_report, other.file("USERLOG.BBS")))
        << "a folder";
    EXPECT_TRUE(fs::is_directory(other.file("VELTRONA.TXT")));
    EXPECT_EQ(other.read("VELTRONA.TXT/inside"), "kept");
    EXPECT_EQ(other.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

TEST(ReportReplacement, AReportHeldOpenWithoutSharingIsKept) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    const std::wstring name = fs::path(dir.file("VELTRONA.TXT")).wstring();
    const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    CloseHandle(held);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
}

HANDLE open_as_viewer(const std::string& name, DWORD share) {
    return CreateFileW(fs::path(name).wstring().c_str(), GENERIC_READ, share, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A viewer or an editor that keeps the report open and shares writing, but not deleting,
// refuses the move: the report is rewritten where it stands, as emptying it would be.
TEST(ReportReplacement, AReportHeldOpenByAProgramThatSharesWritingIsRewrittenInPlace) {
    for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                              DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        SCOPED_TRACE(share);
        scratch_dir dir;
        dir.write("VELTRONA.TXT", earlier_report);
        const HANDLE held = open_as_viewer(dir.file("VELTRONA.TXT"), share);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
        CloseHandle(held);
        EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"VELTRONA.TXT"});
    }
}

// The earlier report's attributes stay with the report: a hidden one stays hidden.
TEST(ReportReplacement, AHiddenReportStaysHidden) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    const std::wstring name = fs::path(dir.file("VELTRONA.TXT")).wstring();
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
    EXPECT_NE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // And a new report is not hidden, as the file it was written to was.
    scratch_dir fresh;
    EXPECT_TRUE(replace_file(fresh.file("VELTRONA.TXT"), new_report, fresh.file("USERLOG.BBS")));
    EXPECT_EQ(GetFileAttributesW(fs::path(fresh.file("VELTRONA.TXT")).wstring().c_str()) &
                  FILE_ATTRIBUTE_HIDDEN,
              0u);
}

// In place, a report with a second name elsewhere is not written through, and neither
// is the user log's own file.
TEST(ReportReplacement, AReportThatIsAlsoAnotherFileIsNotRewrittenInPlace) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    ASSERT_TRUE(CreateHardLinkW(fs::path(dir.file("snapshot")).wstring().c_str(),
                                fs::path(dir.file("VELTRONA.TXT")).wstring().c_str(), nullptr));
    // Held by a viewer that shares writing but not deleting: the move is refused.
    const HANDLE held =
        open_as_viewer(dir.file("VELTRONA.TXT"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const result<replacement> linked =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind, failure_kind::other_links);
    const result<replacement> log =
        replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("snapshot"));
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().kind, failure_kind::user_log);
    CloseHandle(held);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), earlier_report);
    EXPECT_EQ(dir.read("snapshot"), earlier_report);
}

// A new file that a killed run left beside the report goes with the next run; one that a
// live run holds open, without sharing it, stays, and so do a folder of the same pattern
// and other names.
TEST(ReportReplacement, LeftOversOfKilledRunsGoAndThoseOfLiveRunsStay) {
    scratch_dir dir;
    dir.write("VELTRONA.TXT", earlier_report);
    dir.write(".VELTRONA.TXT.5", "left by a killed run");
    dir.write(".veltrona.txt.6", "left by a killed run");
    dir.write(".VELTRONA.TXT.7", "held by a live run");
    dir.write(".VELTRONA.TXT.bak", "a copy");
    fs::create_directory(dir.file(".VELTRONA.TXT.8"));
    const HANDLE live =
        CreateFileW(fs::path(dir.file(".VELTRONA.TXT.7")).wstring().c_str(), GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(replace_file(dir.file("VELTRONA.TXT"), new_report, dir.file("USERLOG.BBS")));
    CloseHandle(live);
    EXPECT_EQ(dir.read("VELTRONA.TXT"), new_report);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".VELTRONA.TXT.7", ".VELTRONA.TXT.8",
                                                     ".VELTRONA.TXT.bak", "VELTRONA.TXT"}));
}

}  // namespace
}  // namespace veltrona
