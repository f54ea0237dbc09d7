#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <windows.h>

#include "console/glyphs.h"
#include "console/keyboard.h"
#include "console/keyboard_windows.h"

namespace veltrona {

namespace {

enum class input_kind : std::uint8_t {
    console,  // key events, each turned into one key
    pipe,     // bytes, taken only when the pipe says they are there
    reader,   // bytes of a pipe that cannot say so, read by a thread of their own
    file,     // bytes of a file or a device, which never keep a read waiting
};

// A pipe that cannot be asked what it holds (Wine's, for one) is read by a thread that
// may wait in the read; the run itself only ever takes what has arrived. The thread and
// the keyboard share this state. Once the keyboard has gone, the thread ends as soon as
// its read returns, which may be only when the process ends: the thread lives at most as
// long as the process, and the last of the two to go frees the state.
struct pipe_reader {
    HANDLE input = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::array<unsigned char, 4096> bytes{};
    std::size_t count = 0;
    bool first_read_done = false;
    bool ended = false;
    bool abandoned = false;  // the keyboard has gone
};

void read_pipe(pipe_reader& reader) {
    std::array<unsigned char, 4096> chunk{};
    for (;;) {
        std::unique_lock<std::mutex> held(reader.lock);
        reader.changed.wait(held,
                            [&] { return reader.abandoned || reader.count < reader.bytes.size(); });
        if (reader.abandoned) return;
        const DWORD room = static_cast<DWORD>(reader.bytes.size() - reader.count);
        held.unlock();
        DWORD got = 0;
        const bool read = ReadFile(reader.input, chunk.data(), room, &got, nullptr) != 0;
        held.lock();
        std::memcpy(reader.bytes.data() + reader.count, chunk.data(), got);
        reader.count += got;
        reader.ended = !read || got == 0;
        reader.first_read_done = true;
        const bool done = reader.ended || reader.abandoned;
        held.unlock();
        reader.changed.notify_all();
        if (done) return;
    }
}

}  // namespace

struct key_source {
    input_kind kind = input_kind::file;
    HANDLE input = nullptr;
    std::shared_ptr<pipe_reader> reader;

    key_source() = default;
    key_source(const key_source&) = delete;
    key_source& operator=(const key_source&) = delete;
    ~key_source() {
        if (!reader) return;
        {
            const std::lock_guard<std::mutex> held(reader->lock);
            reader->abandoned = true;
        }
        reader->changed.notify_all();
    }
};

void key_source_deleter::operator()(key_source* source) const { delete source; }

namespace {

void start_reader(key_source& source) {
    auto reader = std::make_shared<pipe_reader>();
    reader->input = source.input;
    try {
        std::thread([reader] { read_pipe(*reader); }).detach();
    } catch (const std::system_error&) {
        reader->ended = true;  // no thread: no keys, as from an input that has ended
    }
    source.reader = reader;
    // Keys already in the pipe when the run starts count from the first poll, as where
    // the pipe can be asked; a pipe that stays empty holds the start up this long once.
    std::unique_lock<std::mutex> held(reader->lock);
    reader->changed.wait_for(held, std::chrono::milliseconds(100),
                             [&] { return reader->first_read_done || reader->ended; });
}

void take_from_reader(keyboard& kb, pipe_reader& reader) {
    {
        const std::lock_guard<std::mutex> held(reader.lock);
        const std::size_t room = kb.queue.size() - kb.tail;
        const std::size_t taken = std::min(room, reader.count);
        std::memcpy(kb.queue.data() + kb.tail, reader.bytes.data(), taken);
        std::memmove(reader.bytes.data(), reader.bytes.data() + taken, reader.count - taken);
        reader.count -= taken;
        kb.tail += taken;
        kb.last_read_filled_queue = taken > 0 && taken == room;
        if (reader.ended && reader.count == 0) kb.at_end = true;
    }
    reader.changed.notify_all();
}

void take_bytes(keyboard& kb, HANDLE input, DWORD available) {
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

// Keys that make nothing on their own: they only change what other keys make.
bool is_modifier(WORD virtual_key) {
    switch (virtual_key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<key> console_key(const KEY_EVENT_RECORD& event) {
    if (!event.bKeyDown || is_modifier(event.wVirtualKeyCode)) return std::nullopt;
    // Escape gives no character code under Wine, so it is known by its key.
    if (event.wVirtualKeyCode == VK_ESCAPE) return key{key_kind::character, escape_code};
    const char16_t code = event.uChar.UnicodeChar;
    const DWORD state = event.dwControlKeyState;
    // AltGr, which is right Alt with Ctrl, makes characters; Alt with a key does not.
    const bool alt_gr = (state & RIGHT_ALT_PRESSED) != 0 && (state & LEFT_CTRL_PRESSED) != 0;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 && !alt_gr;
    if (code == 0 || alt || (code >= 0xD800 && code <= 0xDFFF)) return key{key_kind::special, 0};
    if (code < 0x80) return key{key_kind::character, static_cast<unsigned char>(code)};
    std::array<char, 3> utf8{};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(&code), 1, utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    const std::string codes =
        cp437_from_utf8(std::string_view(utf8.data(), length > 0 ? length : 0));
    return key{key_kind::character, static_cast<unsigned char>(codes.empty() ? '?' : codes[0])};
}

namespace {

// Each key event is one key, whatever comes with it in the same read: its byte goes into
// the queue, which this source reads one key per byte.
void take_key_events(keyboard& kb, HANDLE input) {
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
        // Each event taken has room for one key at least; its repeats take what is left.
        const std::size_t wanted = std::min<std::size_t>({waiting, events.size(), room});
        if (wanted == 0) {
            kb.last_read_filled_queue = true;
            return;
        }
        DWORD got = 0;
        if (!ReadConsoleInputW(input, events.data(), static_cast<DWORD>(wanted), &got) || got == 0)
            return;
        for (DWORD i = 0; i < got; ++i) {
            if (events[i].EventType != KEY_EVENT) continue;
            const std::optional<key> pressed = console_key(events[i].Event.KeyEvent);
            if (!pressed) continue;
            const std::size_t kept_for_others = got - i - 1;
            const std::size_t repeats = std::max<WORD>(events[i].Event.KeyEvent.wRepeatCount, 1);
            for (std::size_t r = 0; r < repeats && kb.tail + kept_for_others < kb.queue.size(); ++r)
                kb.queue[kb.tail++] = pressed->kind == key_kind::special ? 0 : pressed->code;
        }
        if (kb.tail == kb.queue.size()) {
            kb.last_read_filled_queue = true;
            return;
        }
    }
}

}  // namespace

void open_keyboard(keyboard& kb, int stream) {
    kb = keyboard{};
    const HANDLE input = GetStdHandle(stream == 0   ? STD_INPUT_HANDLE
                                      : stream == 1 ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    kb.source.reset(new key_source{});
    key_source& source = *kb.source;
    source.input = input;
    kb.stream = stream;
    DWORD mode = 0;
    kb.is_terminal = GetConsoleMode(input, &mode) != 0;
    DWORD available = 0;
    if (kb.is_terminal) {
        source.kind = input_kind::console;
        kb.encoding = key_encoding::one_per_byte;
    } else if (GetFileType(input) != FILE_TYPE_PIPE) {
        source.kind = input_kind::file;
    } else if (PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) ||
               GetLastError() == ERROR_BROKEN_PIPE) {
        source.kind = input_kind::pipe;
    } else {
        source.kind = input_kind::reader;
        start_reader(source);
    }
}

void read_waiting_bytes(keyboard& kb) {
    if (!kb.source) return;
    key_source& source = *kb.source;
    switch (source.kind) {
        case input_kind::console:
            take_key_events(kb, source.input);
            break;
        case input_kind::pipe: {
            DWORD available = 0;
            if (!PeekNamedPipe(source.input, nullptr, 0, nullptr, &available, nullptr)) {
                kb.at_end = true;  // the writer has gone and everything is read
            } else if (available > 0) {
                take_bytes(kb, source.input, available);
            }
            break;
        }
        case input_kind::reader:
            take_from_reader(kb, *source.reader);
            break;
        case input_kind::file:
            take_bytes(kb, source.input, MAXDWORD);
            break;
    }
}

}  // namespace veltrona
