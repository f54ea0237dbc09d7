// For the Windows files of the program alone: how a name becomes the system's.
#pragma once

#include <string>

namespace veltrona {

// Names are bytes: UTF-8 when they are valid UTF-8, otherwise the ANSI code page's.
std::wstring wide_name(const std::string& name);

}  // namespace veltrona
