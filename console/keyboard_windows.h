// For the Windows files of the program and their tests: the key of a console key event.
#pragma once

#include <optional>

#include <windows.h>

#include "console/keyboard.h"

namespace veltrona {

// The key that one console key event makes, or none for a key released or a key that
// only changes what others make (Shift, Ctrl, Alt, the locks). Escape is Escape; a key
// that makes a character is that character as its code page 437 code ("?" where the code
// page has none); every other key, and a key with Alt held, is a key that produces no
// character.
std::optional<key> console_key(const KEY_EVENT_RECORD& event);

}  // namespace veltrona
