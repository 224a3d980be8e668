// Rules of the survey data file that both layouts share, for the layout
// readers inside read_data. Only count_datum touches module data (ndat).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "quorvane/survey/survey_data.hpp"

namespace quorvane::survey_lines {

// Every line after line 1 is taken this long.
inline constexpr std::size_t line_length = 500;
// Line 1 is kept as long as data_header.
using survey_data::header_length;

// Columns 1 to 7 hold "IPTYPE=" exactly.
bool is_iptype_line(std::string_view line);
// Reads the integer of an IPTYPE line from column 8 on; false when it cannot.
[[nodiscard]] bool read_iptype(std::string_view line, int& type);
// The same for a line already read once without error: a failure ends the run
// as an unchecked read failure on stream 1.
void reread_iptype(std::string_view line, int& type);

// The type in force at the start of each pass.
int starting_type(bool dc_data);
// Whether the type in force suits the kind of data.
bool type_valid(int type, bool dc_data);
// The message line of an unsuitable type.
std::string_view type_error_text(bool dc_data);

// A single-line read of the given reals, in order; false when the line does
// not hold them all as numbers.
[[nodiscard]] bool read_reals(std::string_view line, std::initializer_list<double*> targets);
// The same, for reals followed by one integer.
[[nodiscard]] bool read_reals_int(std::string_view line, std::initializer_list<double*> targets,
                                  int& count);
// Fails the run as an unchecked read failure on stream 1 when ok is false
// (lines that the first pass has already read without error).
void require_reread(bool ok);

// Counts one more datum into survey_data::ndat; a count beyond what an array
// can hold is reported as exhausted memory.
void count_datum();

// The message of a standard deviation less than or equal to zero; stops.
[[noreturn]] void std_dev_error(std::string_view line, std::string_view fname);

}  // namespace quorvane::survey_lines
