#include "sys/files.h"

#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"

namespace veltrona {
namespace {

using testing::scratch_dir;

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

file open_file(const std::string& name) {
    result<file> opened = open_for_reading(name);
    EXPECT_TRUE(opened) << name;
    return opened ? std::move(*opened) : file{};
}

TEST(File, AFailedCloseIsToldAndTheFileIsClosedOnce) {
    scratch_dir dir;
    dir.write("log", "bytes");
    file f = open_file(dir.file("log"));
    // Closed behind the handle's back: its own close now fails.
    ASSERT_EQ(close(static_cast<int>(f.native())), 0);
    const status closed = close_file(f, "log");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().number, EBADF);
    EXPECT_EQ(describe(closed.error()), "Error 9: Bad file descriptor (log)");
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(close_file(f, "log"));  // nothing left to close
}

TEST(File, OnlyItsLastOwnerClosesIt) {
    scratch_dir dir;
    dir.write("log", "bytes");
    file first = open_file(dir.file("log"));
    const int fd = static_cast<int>(first.native());
    {
        file second(std::move(first));
        // What a move leaves behind is asked on purpose.
        EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move,clang-analyzer-*)
        file third = open_file(dir.file("log"));
        const int other = static_cast<int>(third.native());
        third = std::move(second);  // the file it held is closed
        EXPECT_FALSE(descriptor_open(other));
        EXPECT_TRUE(descriptor_open(fd));
    }
    EXPECT_FALSE(descriptor_open(fd));
}

TEST(File, OnlyARegularFileOpensForReading) {
    scratch_dir dir;
    dir.write("log", "bytes");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // opening must not wait for a writer
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    for (const char* name : {"fifo", "folder"}) {
        const result<file> opened = open_for_reading(dir.file(name));
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(describe(opened.error()), "Error 2: Not a regular file (" + dir.file(name) + ")");
    }
    file f = open_file(dir.file("log"));
    unsigned char bytes[8] = {};
    const result<std::size_t> got = read_fully(f, bytes, "log");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 5U);  // up to the end, and no further
    // A descriptor that blocks again: the scan's reads wait for the disk, never fail.
    EXPECT_EQ(fcntl(static_cast<int>(f.native()), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace veltrona
