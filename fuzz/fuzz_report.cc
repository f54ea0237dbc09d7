// Arbitrary bytes as a user log. A whole number of records is written to a file and
// read by the program's own scan, which shows every record and fills the statistics;
// other lengths must be rejected by the scan, and their whole records then go through
// the values, the record block and the statistics directly. The report made from the
// statistics must hold its own invariants, and the screen's transcript must hold no
// control byte.
//
// The report's invariants, as checked here:
// - It is a sequence of lines, each ended by CR LF, with nothing after the last CR LF.
// - CR and LF appear nowhere else, except inside the name of a top user line: such a
//   line is "    - " and the user's name text without its trailing spaces, and a name
//   may hold any byte but zero, CR LF included. So those lines are matched by the names
//   the records hold (taken here directly from the bytes), never found by searching
//   for CR LF; every other line is cut at the first CR LF and must hold neither byte.
// - The header, then the headings "Privilage levels in use:", "Billing classes in
//   use:", "System authorization flag use mask:" and "Unique authorization flags in
//   system:" in this order, each section but the first after an empty line.
// - Level lines " Priv LLL: N users" in ascending level order, one per level in use,
//   whose counts add up to the number of records; the names of the first 1000 users at
//   levels 254 and 255 under their level's line, in record order.
// - Nine billing lines, class 1 to 9, each "In Use" or "not used".
// - One use mask line of exactly 52 characters: the OR of each flag byte.
// - As many unique flag rows as the longest list, none empty and none ending in a
//   space, made of 13-character columns.
//
// A short tail after the whole records, when there is one, also makes its first byte say
// how many passes over the records are made (1 to 32); pass p adds p to the four flag
// bytes, so that the lists reach their limits (1000 top users, 255 distinct values)
// with inputs of modest size.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/progress.h"
#include "app/scan.h"
#include "console/console.h"
#include "console/transcript.h"
#include "report/sections.h"
#include "userlog/decode.h"
#include "userlog/record.h"
#include "userlog/statistics.h"

namespace {

using veltrona::user_record;

[[noreturn]] void violated(const char* what, std::string_view report, std::size_t at) {
    std::fprintf(stderr, "invariant broken: %s at byte %zu of %zu\n", what, at, report.size());
    std::abort();
}

// What the records say, taken straight from their bytes.
struct expected_report {
    std::uint64_t records = 0;
    std::array<std::uint64_t, 256> level_counts{};
    std::vector<std::pair<unsigned, std::string>> top_users;  // level, trimmed name
    std::array<bool, 9> billing_in_use{};
    std::array<unsigned char, 4> flag_or{};
    std::array<std::vector<unsigned char>, 4> distinct;  // non-zero, first appearance
};

void expect_record(expected_report& e, const user_record& r) {
    ++e.records;
    const unsigned level = r[58];
    ++e.level_counts[level];
    if (level >= 254 && e.top_users.size() < 1000) {
        std::size_t length = 0;
        while (length < 50 && r[length] != 0) ++length;
        while (length > 0 && r[length - 1] == ' ') --length;
        e.top_users.emplace_back(level,
                                 std::string(reinterpret_cast<const char*>(r.data()), length));
    }
    for (std::size_t k = 0; k < 9; ++k) {
        const unsigned char* f = r.data() + 386 + 6 * k;
        if (f[0] != 0 || f[1] != 0 || f[2] % 100 != 0) e.billing_in_use[k] = true;
    }
    constexpr std::array<std::size_t, 4> flag_offsets{59, 60, 128, 129};
    for (std::size_t k = 0; k < 4; ++k) {
        const unsigned char b = r[flag_offsets[k]];
        e.flag_or[k] |= b;
        auto& d = e.distinct[k];
        if (b != 0 && std::find(d.begin(), d.end(), b) == d.end()) d.push_back(b);
    }
}

std::string mask_of(unsigned char b) {
    std::string m;
    for (int bit = 7; bit >= 0; --bit) m += (b >> bit) & 1 ? 'X' : '.';
    return m;
}

struct report_reader {
    std::string_view text;
    std::size_t at = 0;

    // The next line up to the first CR LF; it may hold no other CR or LF.
    std::string_view plain_line() {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) violated("a line without CR LF", text, at);
        const std::string_view line = text.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            violated("a bare CR or LF", text, at);
        at = end + 2;
        return line;
    }
    void expect(std::string_view line, const char* what) {
        if (text.substr(at, line.size()) != line || text.substr(at + line.size(), 2) != "\r\n")
            violated(what, text, at);
        at += line.size() + 2;
    }
    bool next_starts_with(std::string_view prefix) const {
        return text.substr(at, prefix.size()) == prefix;
    }
};

std::uint64_t parse_count(std::string_view digits, std::string_view report, std::size_t at) {
    if (digits.empty() || digits.size() > 7) violated("a count not written in full", report, at);
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') violated("a count with a non-digit", report, at);
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

void check_privilege_section(report_reader& in, const expected_report& e) {
    in.expect("Privilage levels in use:", "the privilege heading");
    std::uint64_t sum = 0;
    int last_level = -1;
    while (in.next_starts_with(" Priv ")) {
        const std::size_t start = in.at;
        const std::string_view line = in.plain_line();
        // " Priv LLL: N users"
        if (line.size() < 18 || line.substr(9, 2) != ": " || !line.ends_with(" users"))
            violated("a malformed level line", in.text, start);
        std::string_view level_text = line.substr(6, 3);
        while (!level_text.empty() && level_text.front() == ' ') level_text.remove_prefix(1);
        const auto level = static_cast<int>(parse_count(level_text, in.text, start));
        if (level <= last_level || level > 255) violated("levels out of order", in.text, start);
        last_level = level;
        const std::uint64_t count = parse_count(line.substr(11, line.size() - 17), in.text, start);
        if (count == 0 || count != e.level_counts[static_cast<std::size_t>(level)])
            violated("a level count that is not the records'", in.text, start);
        sum += count;
        if (level >= 254) {
            for (const auto& [user_level, name] : e.top_users)
                if (static_cast<int>(user_level) == level)
                    in.expect("    - " + name, "a top user line");
        }
    }
    if (sum != e.records) violated("level counts that do not add up", in.text, in.at);
}

void check_report(std::string_view report, const expected_report& e) {
    report_reader in{report};
    in.expect(" Generated by Tessolix", "the header");
    in.expect("", "the empty line after the header");
    check_privilege_section(in, e);

    in.expect("", "the empty line before the billing section");
    in.expect("Billing classes in use:", "the billing heading");
    for (std::size_t k = 0; k < 9; ++k) {
        const std::string label = " Billing class " + std::to_string(k + 1) + ": ";
        in.expect(label + (e.billing_in_use[k] ? "In Use" : "not used"), "a billing line");
    }

    in.expect("", "the empty line before the use mask section");
    in.expect("System authorization flag use mask:", "the use mask heading");
    const std::size_t mask_start = in.at;
    const std::string_view mask_line = in.plain_line();
    if (mask_line.size() != 52) violated("a use mask line not 52 long", report, mask_start);
    std::string wanted_mask;
    for (std::size_t k = 0; k < 4; ++k)
        wanted_mask += "  A" + std::to_string(k + 1) + ":" + mask_of(e.flag_or[k]);
    if (mask_line != wanted_mask) violated("a use mask that is not the OR", report, mask_start);

    in.expect("", "the empty line before the unique flags section");
    in.expect("Unique authorization flags in system:", "the unique flags heading");
    std::size_t rows = 0;
    for (const auto& d : e.distinct) rows = std::max(rows, d.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t start = in.at;
        const std::string_view row = in.plain_line();
        if (row.empty() || row.back() == ' ')
            violated("a unique row ending in a space", report, start);
        std::string wanted;
        for (std::size_t k = 0; k < 4; ++k) {
            if (i < e.distinct[k].size())
                wanted += "  A" + std::to_string(k + 1) + ":" + mask_of(e.distinct[k][i]);
            else
                wanted += std::string(13, ' ');
        }
        wanted.erase(wanted.find_last_not_of(' ') + 1);
        if (row != wanted) violated("a unique row that is not the lists'", report, start);
    }
    if (in.at != report.size()) violated("something after the last line", report, in.at);
}

void check_transcript(const veltrona::console& con) {
    const std::string transcript = veltrona::plain_text_screen(con);
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const auto c = static_cast<unsigned char>(transcript[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            violated("a control byte in the transcript", transcript, i);
        // A C1 control, U+0080 to U+009F, is C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < transcript.size() &&
            static_cast<unsigned char>(transcript[i + 1]) < 0xA0)
            violated("a C1 control in the transcript", transcript, i);
    }
}

// Row 6 of the block is "  Name: " and the 50-byte name text of the last record.
void check_name_row(const veltrona::console& con, const user_record& last) {
    const veltrona::name_text_bytes name = veltrona::name_text(veltrona::name_field(last));
    const std::string row = veltrona::row_text(con, 6);
    if (row.substr(0, 8) != "  Name: " || row.substr(8, 50) != veltrona::view(name))
        violated("a name row that is not the name text", row, 0);
}

std::string_view trimmed(std::string_view row) {
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    return row;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// The input as a file, written anew for each input.
struct log_file {
    int fd = -1;
    std::string name;
};

// The log is a plain file of its own name in a folder of its own: root's program follows
// no link it cannot check, and /proc/self/fd's links lead to no name. Both go at exit.
const log_file& input_file(const std::uint8_t* data, std::size_t size) {
    static const log_file file = [] {
        const char* base = std::getenv("TMPDIR");
        static std::string folder =
            std::string(base && *base ? base : "/tmp") + "/veltrona-fuzz-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        static const std::string name = folder + "/USERLOG.BBS";
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        std::atexit([] {
            unlink(name.c_str());
            rmdir(folder.c_str());
        });
        return log_file{fd, name};
    }();
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    return file;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t whole = size / veltrona::record_size;
    const std::size_t tail = size % veltrona::record_size;

    static auto stats = std::make_unique<veltrona::scan_statistics>();
    static auto io = std::make_unique<veltrona::console_io>();  // no keyboard
    *stats = {};
    io->screen = veltrona::console{};
    veltrona::console& con = io->screen;
    veltrona::clear_screen(con);
    veltrona::move_cursor(con, 3, 1);
    expected_report expected;
    user_record record{};

    const veltrona::scan_outcome scan =
        veltrona::run_scan(*io, *stats, input_file(data, size).name);
    if (tail != 0) {
        if (scan.end != veltrona::scan_end::bad_length)
            violated("a bad length was not rejected", {}, size);
        if (trimmed(veltrona::row_text(con, 3)) != "Reading USERLOG.BBS: ?" ||
            trimmed(veltrona::row_text(con, 5)) != "ERROR: Invalid file record length.")
            violated("the bad length screen", {}, size);
        check_transcript(con);

        // The whole records, added over `passes` passes without the file.
        const unsigned passes = 1 + data[whole * veltrona::record_size] % 32;
        veltrona::clear_screen(con);
        std::uint64_t number = 0;
        for (unsigned pass = 0; pass < passes; ++pass) {
            for (std::size_t i = 0; i < whole; ++i) {
                std::memcpy(record.data(), data + i * veltrona::record_size, veltrona::record_size);
                for (const std::size_t at : {59, 60, 128, 129})
                    record[at] = static_cast<unsigned char>(record[at] + pass);
                veltrona::show_record_block(con, ++number, record);
                veltrona::add_record(*stats, record);
                expect_record(expected, record);
            }
        }
    } else {
        if (scan.end != veltrona::scan_end::done) violated("the scan did not end", {}, size);
        for (std::size_t i = 0; i < whole; ++i) {
            std::memcpy(record.data(), data + i * veltrona::record_size, veltrona::record_size);
            expect_record(expected, record);
        }
        const std::string count_line = "Reading USERLOG.BBS: " + grouped(whole) + " users found.";
        if (trimmed(veltrona::row_text(con, 3)) != count_line ||
            trimmed(veltrona::row_text(con, 4)) != "Preocessing...")
            violated("the count line", {}, size);
    }
    check_report(veltrona::report_text(*stats), expected);
    if (expected.records > 0) check_name_row(con, record);
    check_transcript(con);
    return 0;
}
