/*
 * Gives tests a private directory on disk, a way to feed bytes through descriptor 0, and user
 * records laid out byte by byte. The standard input fixture keeps its bytes in a scratch directory
 * of its own. Records go from field values through make_record to as_bytes, whose result a test
 * can store with write. screen_rows cuts plain output back into lines for comparison.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace veltrona::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    const fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = parent / ("veltrona-test-" + std::to_string(entropy()));
        // False means the directory was already there, so another number is drawn; other failures
        // throw from here.
        if (!fs::create_directory(candidate)) continue;
        // An unprivileged run must be able to work in it.
        fs::permissions(candidate, fs::perms::all);
        path = candidate.generic_string();
        return;
    }
    throw std::runtime_error("cannot make a scratch directory");
}

standard_input_from::standard_input_from(std::string_view bytes) {
    // dir is a member, so it is ready before this body runs and is removed only after the
    // destructor's body has dealt with descriptor 0.
    dir.write("keys", bytes);
    const int file = open(dir.file("keys").c_str(), O_RDONLY);
    if (file < 0) throw std::runtime_error("cannot open the key file");
    saved = dup(0);
    const bool moved = dup2(file, 0) == 0;
    close(file);
    if (!moved) throw std::runtime_error("cannot make the key file standard input");
}

standard_input_from::~standard_input_from() {
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    } else {
        close(0);
    }
}

scratch_dir::~scratch_dir() {
    // A test may have taken write permission away; links are removed, never followed.
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        // Rights are added to a directory before the next increment opens it; the other way round,
        // a locked one could not be entered.
        if (!it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
}

void scratch_dir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::string scratch_dir::read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    s << in.rdbuf();
    return s.str();
}

bool scratch_dir::exists(std::string_view name) const {
    std::error_code error;
    // Looks at a link itself, so a dangling one exists; an error counts as absent.
    return fs::symlink_status(file(name), error).type() != fs::file_type::not_found && !error;
}

std::vector<std::string> scratch_dir::names() const {
    std::vector<std::string> result;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        result.push_back(it->path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

user_record make_record(const record_fields& fields) {
    user_record r{};
    // Copies at most name_field_size bytes: a shorter name leaves zeros after it, a longer one is
    // cut.
    std::memcpy(r.data(), fields.name.data(), std::min(fields.name.size(), name_field_size));
    r[58] = fields.level;
    r[59] = fields.a1;
    r[60] = fields.a2;
    r[128] = fields.a3;
    r[129] = fields.a4;
    // Entry k takes three bytes from 386 + 6k: entry 0 fills 386 to 388, entry 1 fills 392 to 394.
    // The three bytes after each stay zero.
    for (std::size_t k = 0; k < fields.billing.size(); ++k)
        std::memcpy(r.data() + 386 + 6 * k, fields.billing[k].data(), 3);
    return r;
}

std::vector<user_record> worked_example_records() {
    record_fields alice{.name = "ALICE", .level = 10, .a2 = 0x81, .a4 = 0x01};
    alice.billing[0] = {9, 0, 0};
    record_fields sysop{.name = "SYSOP", .level = 255, .a2 = 0x81, .a3 = 0x04};
    sysop.billing[0] = {10, 0, 0};
    sysop.billing[1] = {0, 0, 5};
    record_fields co{.name = "CO-SYSOP", .level = 254, .a2 = 0x01, .a4 = 0x01};
    return {make_record(alice), make_record(sysop), make_record(co)};
}

std::string as_bytes(const std::vector<user_record>& records) {
    std::string bytes;
    for (const user_record& r : records)
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    return bytes;
}

std::vector<std::string> screen_rows(const std::string& out) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        // Text after the last newline is a row too, while a final newline adds none: "a\n\nb" and
        // "a\n\nb\n" both give a, an empty row and b.
        if (end == std::string::npos) {
            rows.push_back(out.substr(start));
            break;
        }
        rows.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

}  // namespace veltrona::testing
