// The line readers' access to a stream's buffer: the free-form reader and
// the whole-line readers take their lines through these. Not installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::detail {

// Access for the line readers: views into the stream's buffer, valid until the
// next call on the stream. Each returns false at the end of the file.
//
// The next line's first limit characters (all of it when shorter); the rest
// of the line is passed over without being kept.
bool next_line_prefix(int unit, std::size_t limit, std::string_view& line);
// For the free-form reader: begins the next line and gives what is at hand of
// it; complete tells whether that is the whole line.
bool next_line_start(int unit, std::string_view& line, bool& complete);
// More of the line begun by next_line_start (the same view once complete).
void more_of_line(int unit, std::string_view& line, bool& complete);

}  // namespace quorvane::detail
