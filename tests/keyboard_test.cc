#include "console/keyboard.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

std::vector<key> decode_all(std::string_view bytes, key_encoding rule) {
    std::vector<key> keys;
    std::span<const unsigned char> rest(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size());
    while (!rest.empty()) {
        const decoded_key next = decode_key(rest, rule);
        if (next.length == 0) break;
        keys.push_back(next.value);
        rest = rest.subspan(next.length);
    }
    return keys;
}

constexpr key escape{key_kind::character, 27};
key ch(unsigned char c) { return {key_kind::character, c}; }
key special(unsigned char c) { return {key_kind::special, c}; }

// Bytes as they arrive, and the keys they are by each rule.
struct rule_case {
    std::string bytes;
    std::vector<key> by_terminal;
    std::vector<key> one_per_byte;
};

const std::vector<rule_case>& rule_cases() {
    static const std::vector<rule_case> cases = {
        {"", {}, {}},
        {"a", {ch('a')}, {ch('a')}},
        {"\x1B", {escape}, {escape}},
        {"\x1B\x1B", {escape, escape}, {escape, escape}},
        {"\x1B[A", {special('A')}, {escape, ch('['), ch('A')}},                      // cursor up
        {"\x1B[15~", {special('~')}, {escape, ch('['), ch('1'), ch('5'), ch('~')}},  // F5
        {"\x1B[1;5C", {special('C')}, {escape, ch('['), ch('1'), ch(';'), ch('5'), ch('C')}},
        {"\x1BOP", {special('P')}, {escape, ch('O'), ch('P')}},  // F1
        {"\x1Bx", {special('x')}, {escape, ch('x')}},            // Alt+x
        {"\x1Bq", {special('q')}, {escape, ch('q')}},
        {"\x1B[", {special('[')}, {escape, ch('[')}},  // Alt+[ when nothing follows
        {"\x1B[1\x1B", {special('['), ch('1'), escape}, {escape, ch('['), ch('1'), escape}},
        {"\x1BO\x1B", {special('O'), escape}, {escape, ch('O'), escape}},
        {std::string("\0", 1), {special(0)}, {special(0)}},
        {"ab\x1B", {ch('a'), ch('b'), escape}, {ch('a'), ch('b'), escape}},
        {"\xFF\x80", {ch(0xFF), ch(0x80)}, {ch(0xFF), ch(0x80)}},
    };
    return cases;
}

TEST(DecodeKey, SplitsBytesIntoKeysByEachRule) {
    for (const rule_case& c : rule_cases()) {
        EXPECT_EQ(decode_all(c.bytes, key_encoding::sequences), c.by_terminal) << c.bytes;
        EXPECT_EQ(decode_all(c.bytes, key_encoding::one_per_byte), c.one_per_byte) << c.bytes;
    }
}

// Every key `kb` gives until it gives none.
std::vector<key> poll_all(keyboard& kb) {
    std::vector<key> keys;
    for (key k = poll_keyboard(kb); k != key{}; k = poll_keyboard(kb)) keys.push_back(k);
    return keys;
}

// A pipe that holds `bytes` and is then closed at its writing end.
int pipe_holding(std::string_view bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    return fds[0];
}

// A file that holds `bytes`, opened for reading.
int file_holding(std::string_view bytes) {
    char name[] = "/tmp/veltrona-keys-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

// A pseudo-terminal whose far end has typed `bytes`: its near end, read without line
// editing, once every byte has arrived there.
struct typed_terminal {
    int master = -1;
    int near_end = -1;

    explicit typed_terminal(std::string_view bytes) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        near_end = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(near_end, 0);
        termios raw{};
        EXPECT_EQ(tcgetattr(near_end, &raw), 0);
        cfmakeraw(&raw);
        EXPECT_EQ(tcsetattr(near_end, TCSANOW, &raw), 0);
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The line discipline takes them up on its own time.
        int waiting = 0;
        for (int tries = 0; tries < 1000 && ioctl(near_end, FIONREAD, &waiting) == 0 &&
                            static_cast<std::size_t>(waiting) < bytes.size();
             ++tries) {
            pollfd p{near_end, POLLIN, 0};
            (void)poll(&p, 1, 10);
        }
    }
    ~typed_terminal() {
        close(near_end);
        close(master);
    }
    typed_terminal(const typed_terminal&) = delete;
    typed_terminal& operator=(const typed_terminal&) = delete;
};

TEST(PollKeyboard, EachSourceHasItsRule) {
    for (const rule_case& c : rule_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        for (const auto& [source, holding] :
             {std::pair{"pipe", &pipe_holding}, std::pair{"file", &file_holding}}) {
            keyboard kb;
            const int fd = holding(c.bytes);
            open_keyboard(kb, fd);
            EXPECT_EQ(poll_all(kb), c.one_per_byte) << source;
            close(fd);
        }
        {
            keyboard kb;
            typed_terminal t(c.bytes);
            open_keyboard(kb, t.near_end);
            EXPECT_EQ(poll_all(kb), c.by_terminal) << "terminal";
        }
    }
}

TEST(PollKeyboard, ASequenceSplitByAFullReadIsStillOneKey) {
    // The first read fills the queue up to the ESC; the rest of the cursor key is still
    // waiting and must be looked for before the ESC is called Escape.
    keyboard kb;
    const std::string bytes = std::string(kb.queue.size() - 1, 'a') + "\x1B[A";
    const int fd = pipe_holding(bytes);
    open_keyboard(kb, fd, key_encoding::sequences);
    std::vector<key> expected(kb.queue.size() - 1, ch('a'));
    expected.push_back(special('A'));
    EXPECT_EQ(poll_all(kb), expected);
    close(fd);
}

TEST(PollKeyboard, ReturnsNothingAtEndOfInputAndFromDevNull) {
    keyboard empty;
    const int fd = pipe_holding("");
    open_keyboard(empty, fd);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(poll_keyboard(empty), key{});
    EXPECT_FALSE(keys_may_come(empty));
    EXPECT_EQ(quiet_polls(empty), SIZE_MAX);
    close(fd);

    keyboard null_kb;
    open_keyboard(null_kb, open("/dev/null", O_RDONLY));
    EXPECT_EQ(poll_keyboard(null_kb), key{});
    close(null_kb.stream);
}

TEST(PollKeyboard, NeverWaitsOnAnOpenPipeWithNothingInIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    keyboard kb;
    open_keyboard(kb, fds[0]);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(poll_keyboard(kb), key{});
        look_for_keys(kb);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(QuietPolls, NoneWhileAKeyMayBeFoundAndAKeyTypedLaterIsFoundOnceLookedFor) {
    // Before the first read, and while a key waits, the next poll may find one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    keyboard kb;
    open_keyboard(kb, fds[0]);
    EXPECT_EQ(quiet_polls(kb), 0u);
    EXPECT_EQ(poll_keyboard(kb), ch('a'));
    EXPECT_EQ(quiet_polls(kb), 0u);
    EXPECT_EQ(poll_keyboard(kb), ch('b'));
    // Nothing is waiting now: no poll can find a key until the system is asked again.
    EXPECT_NE(quiet_polls(kb), 0u);
    EXPECT_TRUE(keys_may_come(kb));
    ASSERT_EQ(write(fds[1], "\x1B", 1), 1);
    look_for_keys(kb);
    EXPECT_EQ(quiet_polls(kb), 0u);
    EXPECT_EQ(poll_keyboard(kb), escape);
    close(fds[1]);
    look_for_keys(kb);
    EXPECT_FALSE(keys_may_come(kb));
    close(fds[0]);
}

TEST(PollKeyboard, TakesNoKeysFromAClosedDescriptor) {
    keyboard kb;
    open_keyboard(kb, 1000);
    EXPECT_EQ(poll_keyboard(kb), key{});
}

}  // namespace
}  // namespace veltrona
