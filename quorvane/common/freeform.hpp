// Free-form (list-directed) numeric input.
//
// Values are separated by blanks, tabs or one comma (with blanks around it);
// two commas with only blanks between them give an empty value, which leaves
// its target unchanged. r*v stands for r copies of v, r* for r empty values.
// A "/" ends the read and leaves the remaining targets unchanged. Nothing else
// separates values: "2!x" is a read error, "2 !x" reads 2 and ignores the rest.
//
// A read on a stream begins on a new line, continues over following lines when
// a line runs out (blank lines pass), and the rest of the line on which its
// last value stands is ignored. A read that takes no values takes no line.
// A single-line read takes values from one text only; running out of text is
// an end of file.
//
// Integers: an optional sign and decimal digits within 32 bits. Reals: integer
// form, decimal point, an E or D exponent (either case) or a signed exponent
// without its letter (as three-digit exponents are written), and Inf, Infinity,
// NaN in any case with an optional sign; a real too large for a double reads
// as an infinity.
//
//   FreeRead in(1);                 // or FreeRead in(text) for a single line
//   in.get(n).get(x).get(span);
//   if (in.status() != ReadStatus::ok) ...
//
// After a failure the remaining gets do nothing; status() reports the first
// failure.
// A read on a stream needs it open for reading; nothing here uses module data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/common/streams.hpp"

namespace quorvane {

class FreeRead {
 public:
  // A read from stream unit, beginning on its next line.
  explicit FreeRead(int unit);
  // A single-line read from a text.
  explicit FreeRead(std::string_view text);
  FreeRead(const FreeRead&) = delete;
  FreeRead& operator=(const FreeRead&) = delete;

  FreeRead& get(int& v);
  FreeRead& get(double& v);
  FreeRead& get(std::span<int> v);
  FreeRead& get(std::span<double> v);

  ReadStatus status() const { return status_; }
  bool ok() const { return status_ == ReadStatus::ok; }
  // True once a "/" has ended the read.
  bool ended_by_slash() const { return slash_; }
  // How many targets received a value (empty values and targets left by a
  // "/" do not count).
  std::int64_t assigned() const { return assigned_; }

 private:
  enum class Item { value, null, slash, end, error };
  // Moves to the next item; on Item::value, token_ holds its text.
  Item next_item();
  bool next_line();
  // Takes more of a stream line than is at hand; false once it is complete.
  bool more_of_line();
  template <typename T>
  bool take(T& v);

  int unit_;
  std::string_view line_;
  std::size_t pos_ = 0;
  bool have_line_ = false;
  bool line_complete_ = true;  // line_ holds the whole line
  bool after_comma_ = true;  // an empty value may stand here
  bool slash_ = false;
  std::int64_t assigned_ = 0;
  ReadStatus status_ = ReadStatus::ok;
  // Repeat state of r*v and r*.
  std::int64_t repeat_left_ = 0;
  bool repeat_null_ = false;
  std::string_view token_;
};

// Parses one value text (no separators) as the free-form reader does.
bool parse_int(std::string_view text, int& v);
bool parse_real(std::string_view text, double& v);

// The same reads for callers that want an unchecked read: a failure of any
// kind ends the run as an unchecked failure naming the stream and file.
void require_ok(const FreeRead& in, int unit);
// The unchecked failure of a read that ended with status on stream unit.
[[noreturn]] void read_failure(ReadStatus status, int unit);

}  // namespace quorvane
