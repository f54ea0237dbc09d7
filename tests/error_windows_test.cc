// The Windows numbers and texts of failures: the program's own failures are shown with a
// number that means the same to Windows, and the system's texts read as a sentence part.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "sys/error.h"

namespace veltrona {
namespace {

TEST(WindowsErrors, TheProgramsOwnFailuresHaveWindowsNumbersThatMeanThem) {
    const struct {
        failure_kind kind;
        DWORD number;
        std::vector<std::string> meanings;  // one is in the system's text, lower case
    } cases[] = {
        // ERROR_HANDLE_EOF and ERROR_FILE_NOT_FOUND; Windows' texts, then Wine's.
        {failure_kind::cut_short, 38, {"end of the file", "end of file"}},
        {failure_kind::not_regular, 2, {"cannot find the file", "file not found"}},
    };
    for (const auto& c : cases) {
        const sys_error error{0, "USERLOG.BBS", c.kind};
        EXPECT_EQ(shown_number(error), static_cast<int>(c.number));
        std::string text = system_text(static_cast<int>(c.number));
        for (char& letter : text)
            letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        EXPECT_TRUE(std::any_of(c.meanings.begin(), c.meanings.end(), [&](const std::string& m) {
            return text.find(m) != text.npos;
        })) << text;
        EXPECT_EQ(describe(error).rfind("Error " + std::to_string(c.number) + ": ", 0), 0U);
    }
    EXPECT_EQ(describe({0, "USERLOG.BBS", failure_kind::cut_short}),
              "Error 38: File cut short while it was read (USERLOG.BBS)");
}

TEST(WindowsErrors, SystemTextsEndWithoutLineEndOrFullStop) {
    // Access denied, disk full, a sharing violation.
    for (const int number : {5, 112, 32}) {
        const std::string text = system_text(number);
        ASSERT_FALSE(text.empty()) << number;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_NE(text.back(), ' ') << text;
    }
    EXPECT_EQ(describe({5, "VELTRONA.TXT"}).rfind("Error 5: ", 0), 0U);
    EXPECT_EQ(system_text(0x7FFFFFFF), "Unknown error 2147483647");
}

}  // namespace
}  // namespace veltrona
