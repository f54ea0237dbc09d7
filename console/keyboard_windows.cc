#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <windows.h>

#include "console/keyboard.h"
#include "sys/file.h"

namespace veltrona {

namespace {

enum class input_kind {
    console,  // key events, turned into a terminal's bytes
    pipe,     // bytes, taken only when the pipe says they are there
    reader,   // bytes of a pipe that cannot say so, read by a thread of their own
    file,     // bytes of a file or a device, which never keep a read waiting
};

// A pipe that cannot be asked what it holds (Wine's, for one) is read by a thread that
// may wait in the read; the run itself only ever takes what has arrived.
struct pipe_reader {
    HANDLE input = nullptr;
    HANDLE first_read = nullptr;  // set once the first read has returned
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;
    std::array<unsigned char, 4096> bytes{};
    std::size_t count = 0;
    bool ended = false;
};

input_kind kind = input_kind::file;
HANDLE input = nullptr;
pipe_reader reader;
bool reader_started = false;

DWORD WINAPI read_pipe(void* /*unused*/) {
    std::array<unsigned char, 4096> chunk{};
    for (;;) {
        AcquireSRWLockExclusive(&reader.lock);
        while (reader.count == reader.bytes.size())
            SleepConditionVariableSRW(&reader.room, &reader.lock, INFINITE, 0);
        const DWORD room = static_cast<DWORD>(reader.bytes.size() - reader.count);
        ReleaseSRWLockExclusive(&reader.lock);
        DWORD got = 0;
        const bool read = ReadFile(reader.input, chunk.data(), room, &got, nullptr) != 0;
        AcquireSRWLockExclusive(&reader.lock);
        std::memcpy(reader.bytes.data() + reader.count, chunk.data(), got);
        reader.count += got;
        reader.ended = !read || got == 0;
        const bool ended = reader.ended;
        ReleaseSRWLockExclusive(&reader.lock);
        SetEvent(reader.first_read);
        if (ended) return 0;
    }
}

void start_reader() {
    if (reader_started) return;
    reader.input = input;
    reader.first_read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, read_pipe, nullptr, 0, nullptr);
    if (thread == nullptr) {
        reader.ended = true;
        SetEvent(reader.first_read);
        return;
    }
    // The thread runs as long as the process; its handle is not needed.
    file thread_handle(reinterpret_cast<file::native_type>(thread));
    (void)close_file(thread_handle);
    reader_started = true;
    // Keys already in the pipe when the run starts count from the first poll, as where
    // the pipe can be asked; a pipe that stays empty holds the start up this long once.
    WaitForSingleObject(reader.first_read, 100);
}

void take_from_reader(keyboard& kb) {
    AcquireSRWLockExclusive(&reader.lock);
    const std::size_t room = kb.queue.size() - kb.tail;
    const std::size_t taken = std::min(room, reader.count);
    std::memcpy(kb.queue.data() + kb.tail, reader.bytes.data(), taken);
    std::memmove(reader.bytes.data(), reader.bytes.data() + taken, reader.count - taken);
    reader.count -= taken;
    kb.tail += taken;
    kb.last_read_filled_queue = taken > 0 && taken == room;
    if (reader.ended && reader.count == 0) kb.at_end = true;
    ReleaseSRWLockExclusive(&reader.lock);
    WakeConditionVariable(&reader.room);
}

void take_bytes(keyboard& kb, DWORD available) {
    const std::size_t room = kb.queue.size() - kb.tail;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(room, available));
    DWORD got = 0;
    if (!ReadFile(input, kb.queue.data() + kb.tail, wanted, &got, nullptr) || got == 0) {
        kb.at_end = true;  // end of input, or input that cannot be read
        return;
    }
    kb.tail += got;
    kb.last_read_filled_queue = got == room;
}

void append(std::string_view bytes, unsigned char* out, std::size_t& length) {
    std::memcpy(out + length, bytes.data(), bytes.size());
    length += bytes.size();
}

struct key_sequence {
    WORD virtual_key;
    std::string_view bytes;
};
// Escape gives no character code under Wine, so it is known by its key as well.
constexpr std::array<key_sequence, 24> key_sequences = {{
    {VK_ESCAPE, "\x1B"},    {VK_BACK, "\x7F"},      {VK_UP, "\x1B[A"},     {VK_DOWN, "\x1B[B"},
    {VK_RIGHT, "\x1B[C"},   {VK_LEFT, "\x1B[D"},    {VK_HOME, "\x1B[H"},   {VK_END, "\x1B[F"},
    {VK_INSERT, "\x1B[2~"}, {VK_DELETE, "\x1B[3~"}, {VK_PRIOR, "\x1B[5~"}, {VK_NEXT, "\x1B[6~"},
    {VK_F1, "\x1BOP"},      {VK_F2, "\x1BOQ"},      {VK_F3, "\x1BOR"},     {VK_F4, "\x1BOS"},
    {VK_F5, "\x1B[15~"},    {VK_F6, "\x1B[17~"},    {VK_F7, "\x1B[18~"},   {VK_F8, "\x1B[19~"},
    {VK_F9, "\x1B[20~"},    {VK_F10, "\x1B[21~"},   {VK_F11, "\x1B[23~"},  {VK_F12, "\x1B[24~"},
}};

// The bytes a terminal sends for the key of one key event: its character in UTF-8,
// after ESC when Alt is held (AltGr, which is right Alt with Ctrl, makes characters);
// cursor, editing and function keys as xterm's sequences; nothing for a key released or
// for a key that makes no character, such as Shift alone.
std::size_t key_event_bytes(const KEY_EVENT_RECORD& event, unsigned char* out) {
    std::size_t length = 0;
    if (!event.bKeyDown) return 0;
    for (const key_sequence& known : key_sequences) {
        if (known.virtual_key == event.wVirtualKeyCode) {
            append(known.bytes, out, length);
            return length;
        }
    }
    const unsigned code = event.uChar.UnicodeChar;
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    const DWORD state = event.dwControlKeyState;
    const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
    if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 && !alt_gr) out[length++] = 0x1B;
    if (code < 0x80) {
        out[length++] = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
        out[length++] = static_cast<unsigned char>(0xC0 | (code >> 6));
        out[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
        out[length++] = static_cast<unsigned char>(0xE0 | (code >> 12));
        out[length++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        out[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
    return length;
}

constexpr std::size_t longest_key = 8;

void take_key_events(keyboard& kb) {
    // Events reach the input buffer only once the handle is waited on; a wait that
    // returns at once is enough.
    (void)WaitForSingleObject(input, 0);
    std::array<INPUT_RECORD, 64> events{};
    for (;;) {
        const std::size_t room = kb.queue.size() - kb.tail;
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(input, &waiting)) {
            kb.at_end = true;
            return;
        }
        if (waiting == 0) return;
        // Each event is taken only when the queue has room for its bytes.
        const std::size_t wanted =
            std::min<std::size_t>({waiting, events.size(), room / longest_key});
        if (wanted == 0) {
            kb.last_read_filled_queue = true;
            return;
        }
        DWORD got = 0;
        if (!ReadConsoleInputW(input, events.data(), static_cast<DWORD>(wanted), &got) || got == 0)
            return;
        for (DWORD i = 0; i < got; ++i) {
            if (events[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& event = events[i].Event.KeyEvent;
            std::array<unsigned char, longest_key> bytes{};
            const std::size_t length = key_event_bytes(event, bytes.data());
            for (WORD repeat = 0; repeat < std::max<WORD>(event.wRepeatCount, 1); ++repeat) {
                if (kb.queue.size() - kb.tail < length) break;
                std::memcpy(kb.queue.data() + kb.tail, bytes.data(), length);
                kb.tail += length;
            }
        }
    }
}

}  // namespace

void open_keyboard(keyboard& kb, int stream) {
    kb = keyboard{};
    input = GetStdHandle(stream == 0   ? STD_INPUT_HANDLE
                         : stream == 1 ? STD_OUTPUT_HANDLE
                                       : STD_ERROR_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    kb.stream = stream;
    DWORD mode = 0;
    kb.is_terminal = GetConsoleMode(input, &mode) != 0;
    DWORD available = 0;
    if (kb.is_terminal) {
        kind = input_kind::console;
    } else if (GetFileType(input) != FILE_TYPE_PIPE) {
        kind = input_kind::file;
    } else if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) ||
               GetLastError() == ERROR_BROKEN_PIPE) {
        kind = input_kind::pipe;
    } else {
        kind = input_kind::reader;
        start_reader();
    }
}

void read_waiting_bytes(keyboard& kb) {
    switch (kind) {
        case input_kind::console:
            take_key_events(kb);
            break;
        case input_kind::pipe: {
            DWORD available = 0;
            if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
                kb.at_end = true;  // the writer has gone and everything is read
            } else if (available > 0) {
                take_bytes(kb, available);
            }
            break;
        }
        case input_kind::reader:
            take_from_reader(kb);
            break;
        case input_kind::file:
            take_bytes(kb, MAXDWORD);
            break;
    }
}

}  // namespace veltrona
