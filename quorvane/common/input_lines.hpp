// The stop helpers and the input-line utilities shared by every reader. Each
// may run any number of times; those that write a message need the log open.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Writes (empty); " ERROR: ", what, " file not found: ", name — to the
// console, then the log — and stops.
[[noreturn]] void file_not_found(std::string_view what, std::string_view name);
// Writes (empty); "ERROR: Not enough memory, program terminated!"; (empty) —
// to the console, then the log — and stops.
[[noreturn]] void out_of_memory();

namespace input_lines {

// Reads lines of stream into line (cut or padded to its current length) until
// one is neither blank nor begins with "!" or "%"; true when one was found,
// false at the end of the file. count, when given, grows by one before every read.
// stream must be open for reading.
bool read_next_line(int stream, std::string& line, int* count = nullptr);
// Blanks line from its first "!" to its end.
void strip_comment(std::string& line);
// name (kept at its current length) receives the text of line; ok tells
// whether a file of that name exists. Reports a missing file and returns.
void check_input_file(std::string_view what, std::string_view line, std::string& name, bool& ok);

}  // namespace input_lines

using input_lines::check_input_file;
using input_lines::read_next_line;
using input_lines::strip_comment;

}  // namespace quorvane
