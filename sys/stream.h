// The standard streams, 0 to 2, as the run uses them.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace veltrona {

// Opens a stream closed by the caller on the null device, so that no file the run
// opens is taken for one of them.
status keep_standard_streams_open();

bool is_terminal(int stream);

// True when both streams are the same terminal.
bool same_terminal(int stream, int other);

// True when `stream` writes into the file `name` leads to, whatever names lead there, as
// `veltrona >>USERLOG.BBS` would.
bool stream_is_file(int stream, const std::string& name);

// Writes all of `bytes` to `stream`, as they are.
status write_stream(int stream, std::string_view bytes);

}  // namespace veltrona
