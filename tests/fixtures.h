// Fixtures for tests: scratch directories, and user records built field by field.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "userlog/record.h"

namespace veltrona::testing {

// A fresh directory, removed with everything in it at the end of the test.
struct scratch_dir {
    std::string path;

    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    // The names in the directory, sorted.
    std::vector<std::string> names() const;
};

// Standard input read from a file that holds `bytes`, for as long as this lives: a
// source of keys for the keyboard, as `veltrona < FILE` gives it.
struct standard_input_from {
    scratch_dir dir;
    int saved = -1;  // the standard input before

    explicit standard_input_from(std::string_view bytes);
    ~standard_input_from();
    standard_input_from(const standard_input_from&) = delete;
    standard_input_from& operator=(const standard_input_from&) = delete;
};

// A record builder for fixtures: a zero record with the given fields set.
struct record_fields {
    std::string name{};
    unsigned char level = 0;
    unsigned char a1 = 0, a2 = 0, a3 = 0, a4 = 0;
    std::array<std::array<unsigned char, 3>, 9> billing{};
};
user_record make_record(const record_fields& fields);

// The three users of the worked example, in log order: ALICE (level 10), SYSOP (255)
// and CO-SYSOP (254), with flags in A2 to A4 and time in billing classes 1 and 2.
std::vector<user_record> worked_example_records();

// Row 1 of every screen, with the project's version as CMake gives it to the tests.
inline const std::string title_row =
    " VELTRONA " VELTRONA_VERSION "  QELM Userlog Reporting Utility";
std::string as_bytes(const std::vector<user_record>& records);

// The screen's rows as the plain-text screen shows them (index 0 is row 1).
std::vector<std::string> screen_rows(const std::string& out);

}  // namespace veltrona::testing
