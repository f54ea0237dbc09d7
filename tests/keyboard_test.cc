#include "console/keyboard.h"

#include <algorithm>
#include <chrono>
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
        // urxvt, pterm and PuTTY send Alt with a cursor or function key as ESC before
        // the key's own sequence.
        {"\x1B\x1B[A", {special('A')}, {escape, escape, ch('['), ch('A')}},
        {"\x1B\x1B[11~", {special('~')}, {escape, escape, ch('['), ch('1'), ch('1'), ch('~')}},
        {"\x1B\x1B[3~", {special('~')}, {escape, escape, ch('['), ch('3'), ch('~')}},
        {"\x1B\x1BOA", {special('A')}, {escape, escape, ch('O'), ch('A')}},
        {"\x1B\x1Bx", {escape, special('x')}, {escape, escape, ch('x')}},
        {"\x1B\x1B[", {escape, special('[')}, {escape, escape, ch('[')}},
        {"\x1B\x1B\x1B[B", {escape, special('B')}, {escape, escape, escape, ch('['), ch('B')}},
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

TEST(DecodeKey, ATerminalThatEditsLinesCountsEscapeBeforeTheEndOfTheLine) {
    const std::vector<std::pair<std::string, std::vector<key>>> cases = {
        {"\x1B\n", {escape, ch('\n')}},
        {"ab\x1B\n", {ch('a'), ch('b'), escape, ch('\n')}},
        {"\x1B", {escape}},  // a line ended with Ctrl+D
        {"\x1B[A\n", {special('A'), ch('\n')}},
        {"\x1Bx\n", {special('x'), ch('\n')}},
    };
    for (const auto& [bytes, keys] : cases)
        EXPECT_EQ(decode_all(bytes, key_encoding::lines), keys) << ::testing::PrintToString(bytes);
    // Raw, ESC before LF is Alt with Enter.
    EXPECT_EQ(decode_all("\x1B\n", key_encoding::sequences), std::vector<key>{special('\n')});
}

TEST(DecodeKey, WhatMoreBytesCouldMakeAnotherKeyWaitsWhileTheyMayCome) {
    const auto waits = [](std::string_view bytes) {
        const std::span<const unsigned char> pending(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return decode_key(pending, key_encoding::sequences, true).length == 0;
    };
    for (const std::string_view bytes :
         {"\x1B", "\x1B[", "\x1B[1;", "\x1BO", "\x1B\x1B", "\x1B\x1B[", "\x1B\x1B[1", "\x1B\x1BO"})
        EXPECT_TRUE(waits(bytes)) << ::testing::PrintToString(bytes);
    for (const std::string_view bytes :
         {"a", "\x1Bx", "\x1B[A", "\x1BOP", "\x1B\x1Bx", "\x1B\x1B[A", "\x1B[1\x1B", "\x1BO\x1B"})
        EXPECT_FALSE(waits(bytes)) << ::testing::PrintToString(bytes);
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
        type(bytes);
    }

    // The far end types `bytes`; returns once they have all arrived at the near end,
    // where nothing else is waiting to be read.
    void type(std::string_view bytes) const {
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
            // Looked at once they have come, and again once nothing more has come for
            // a while.
            keyboard kb;
            typed_terminal t(c.bytes);
            open_keyboard(kb, t.near_end);
            const key_clock::time_point typed = key_clock::now();
            look_for_keys(kb, typed);
            look_for_keys(kb, typed + escape_wait);
            EXPECT_EQ(poll_all(kb), c.by_terminal) << "terminal";
        }
    }
}

// A terminal's key typed a piece at a time, `gap` apart, with a look just before and
// just after each piece comes: the keys found, up to the first look a moment after the
// last piece.
std::vector<key> keys_typed_apart(const std::vector<std::string>& pieces,
                                  std::chrono::milliseconds gap) {
    keyboard kb;
    typed_terminal t("");
    open_keyboard(kb, t.near_end);
    std::vector<key> keys;
    const auto take = [&](key_clock::time_point at) {
        look_for_keys(kb, at);
        for (key k = poll_keyboard(kb); k != key{}; k = poll_keyboard(kb)) keys.push_back(k);
    };
    key_clock::time_point at = key_clock::now();
    for (const std::string& piece : pieces) {
        take(at);
        t.type(piece);
        take(at);
        at += gap;
    }
    at -= gap;
    // Just short of the wait, an ESC is still the start of a key; then it is decided.
    const std::size_t found = keys.size();
    take(at + escape_wait - std::chrono::milliseconds(1));
    if (std::find(keys.begin() + static_cast<std::ptrdiff_t>(found), keys.end(), escape) !=
        keys.end())
        keys.emplace_back();  // Escape came too soon: no such key is expected
    take(at + escape_wait);
    EXPECT_EQ(kb.head, kb.tail);
    return keys;
}

TEST(PollKeyboard, AKeyWhoseBytesComeApartIsOneKeyAndALoneEscapeWaitsAMoment) {
    struct split_case {
        std::vector<std::string> pieces;
        std::vector<key> keys;      // with the pieces 1, 5 or 50 ms apart
        std::vector<key> too_slow;  // with them further apart than the wait
    };
    const std::vector<split_case> cases = {
        {{"\x1B", "[", "A"}, {special('A')}, {escape, ch('['), ch('A')}},
        {{"\x1B", "[1", ";5", "C"},
         {special('C')},
         {escape, ch('['), ch('1'), ch(';'), ch('5'), ch('C')}},
        {{"\x1B", "x"}, {special('x')}, {escape, ch('x')}},
        {{"\x1B", "O", "P"}, {special('P')}, {escape, ch('O'), ch('P')}},
        {{"\x1B", "\x1B", "[", "A"}, {special('A')}, {escape, escape, ch('['), ch('A')}},
        {{"\x1B\x1B", "[11~"},
         {special('~')},
         {escape, escape, ch('['), ch('1'), ch('1'), ch('~')}},
        {{"\x1B"}, {escape}, {escape}},
        {{"\x1B", "\x1B"}, {escape, escape}, {escape, escape}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pieces));
        for (const int gap : {1, 5, 50})
            EXPECT_EQ(keys_typed_apart(c.pieces, std::chrono::milliseconds(gap)), c.keys) << gap;
        EXPECT_EQ(keys_typed_apart(c.pieces, escape_wait + std::chrono::milliseconds(50)),
                  c.too_slow);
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
        look_for_keys(kb, key_clock::now());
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
    // From a pipe ESC is Escape at once, whatever may follow.
    ASSERT_EQ(write(fds[1], "\x1B", 1), 1);
    look_for_keys(kb, key_clock::now());
    EXPECT_EQ(quiet_polls(kb), 0u);
    EXPECT_EQ(poll_keyboard(kb), escape);
    close(fds[1]);
    look_for_keys(kb, key_clock::now());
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
