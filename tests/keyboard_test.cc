#include "console/keyboard.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace veltrona {
namespace {

std::vector<key> decode_all(std::string_view bytes) {
    std::vector<key> keys;
    std::span<const unsigned char> rest(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size());
    while (!rest.empty()) {
        const decoded_key next = decode_key(rest);
        if (next.length == 0) break;
        keys.push_back(next.value);
        rest = rest.subspan(next.length);
    }
    return keys;
}

constexpr key escape{key_kind::character, 27};
key ch(unsigned char c) { return {key_kind::character, c}; }
key special(unsigned char c) { return {key_kind::special, c}; }

TEST(DecodeKey, SplitsBytesIntoKeys) {
    const std::pair<std::string, std::vector<key>> cases[] = {
        {"", {}},
        {"a", {ch('a')}},
        {"\x1B", {escape}},
        {"\x1B\x1B", {escape, escape}},
        {"\x1B[A", {special('A')}},                       // cursor up
        {"\x1B[15~", {special('~')}},                     // F5
        {"\x1B[1;5C", {special('C')}},                    // Ctrl+Right
        {"\x1BOP", {special('P')}},                       // F1
        {"\x1Bx", {special('x')}},                        // Alt+x
        {"\x1B[", {special('[')}},                        // Alt+[ when nothing follows
        {"\x1B[1\x1B", {special('['), ch('1'), escape}},  // a broken sequence is not one key
        {"\x1BO\x1B", {special('O'), escape}},
        {std::string("\0", 1), {special(0)}},
        {"ab\x1B", {ch('a'), ch('b'), escape}},
        {"\xFF\x80", {ch(0xFF), ch(0x80)}},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(decode_all(bytes), expected) << bytes;
}

// A keyboard reading from a pipe that holds `bytes` and is then closed.
struct piped_keyboard {
    keyboard kb;
    explicit piped_keyboard(std::string_view bytes) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
        open_keyboard(kb, fds[0]);
    }
    ~piped_keyboard() { close(kb.stream); }
};

TEST(PollKeyboard, ServesQueuedKeysOneAtATime) {
    piped_keyboard p("abc\x1B");
    EXPECT_EQ(poll_keyboard(p.kb), ch('a'));
    EXPECT_EQ(poll_keyboard(p.kb), ch('b'));
    EXPECT_EQ(poll_keyboard(p.kb), ch('c'));
    EXPECT_EQ(poll_keyboard(p.kb), escape);
    EXPECT_EQ(poll_keyboard(p.kb), key{});
}

TEST(PollKeyboard, ReturnsNothingAtEndOfInputAndFromDevNull) {
    piped_keyboard empty("");
    for (int i = 0; i < 200; ++i) EXPECT_EQ(poll_keyboard(empty.kb), key{});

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
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(poll_keyboard(kb), key{});
    close(fds[0]);
    close(fds[1]);
}

TEST(QuietPolls, CountOnlyPollsThatCannotFindAKey) {
    // Before the first read, and while a key waits, the next poll may find one.
    piped_keyboard typed("ab");
    EXPECT_EQ(quiet_polls(typed.kb), 0u);
    EXPECT_EQ(poll_keyboard(typed.kb), ch('a'));
    EXPECT_EQ(quiet_polls(typed.kb), 0u);
    EXPECT_EQ(poll_keyboard(typed.kb), ch('b'));
    EXPECT_GT(quiet_polls(typed.kb), 0u);  // the end of input is not seen yet

    // On an open pipe with nothing in it, the polls until the system is asked again.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    keyboard kb;
    open_keyboard(kb, fds[0]);
    EXPECT_EQ(quiet_polls(kb), 0u);
    EXPECT_EQ(poll_keyboard(kb), key{});
    const std::size_t quiet = quiet_polls(kb);
    ASSERT_GT(quiet, 0u);
    pass_quiet_polls(kb, quiet - 1);
    EXPECT_EQ(quiet_polls(kb), 1u);
    pass_quiet_polls(kb, 1);
    EXPECT_EQ(quiet_polls(kb), 0u);
    // A key typed meanwhile is found when only the quiet polls are passed over: the
    // system is asked again once its interval is over. (The bound only stops a fault
    // from hanging the test; it is far more polls than the interval takes.)
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    key found{};
    for (long i = 0; i < 100'000'000 && (found = poll_keyboard(kb)) == key{}; ++i) {
        if (std::size_t q = quiet_polls(kb); q != 0 && q != SIZE_MAX) pass_quiet_polls(kb, q);
    }
    EXPECT_EQ(found, ch('x'));
    close(fds[0]);
    close(fds[1]);

    piped_keyboard ended("");
    EXPECT_EQ(poll_keyboard(ended.kb), key{});
    EXPECT_EQ(quiet_polls(ended.kb), SIZE_MAX);  // no key can come any more
}

TEST(PollKeyboard, TakesNoKeysFromAClosedDescriptor) {
    keyboard kb;
    open_keyboard(kb, 1000);
    EXPECT_EQ(poll_keyboard(kb), key{});
}

}  // namespace
}  // namespace veltrona
