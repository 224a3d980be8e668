// The output notation of every formatted line the system writes.
//
//   Line().i(3, 5).t(8).a("iter").e(x, 14, 5).str()
//
// - i(v, w): Iw, right-justified; w asterisks when it does not fit.
// - e(v, w, d): 1P,Ew.d, one non-zero digit before the point (unless v is 0),
//   d after it, exponent E+dd, or +ddd for three digits; "Infinity"/"Inf" with
//   its sign, "NaN" without; w asterisks when it does not fit. Rounded to
//   nearest, ties to even, on the exact binary value.
// - a(s): A, the whole text; a(s, w): Aw, right-justified, cut to its first w
//   characters when longer.
// - t(n): Tn, move to column n; tr(n): TRn, move n columns right.
// Columns skipped over and never written are blanks.
//
// FreeLine builds a free-form output line: one leading blank, then texts one
// after the other and integers right-justified in 12 columns.
//
// Nothing here uses streams or module data.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

std::string format_i(long long v, int w);
std::string format_e(double v, int w, int d);
// Appends the field of format_e(v, w, d) to out.
void append_e(std::string& out, double v, int w, int d);
std::string format_a(std::string_view s, int w);

class Line {
 public:
  Line& a(std::string_view s);
  Line& a(std::string_view s, int w);
  Line& i(long long v, int w);
  Line& e(double v, int w, int d);
  Line& t(int column);
  Line& tr(int n);
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }

 private:
  void put(std::string_view s);
  std::string text_;
  std::size_t pos_ = 0;
};

class FreeLine {
 public:
  FreeLine() : text_(" ") {}
  FreeLine& text(std::string_view s) {
    text_ += s;
    return *this;
  }
  FreeLine& integer(long long v) {
    text_ += format_i(v, 12);
    return *this;
  }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }

 private:
  std::string text_;
};

// Texts of fixed length: s cut or padded with blanks to n characters.
std::string fixed(std::string_view s, std::size_t n);
// s without its trailing blanks.
std::string_view trim_right(std::string_view s);
// s without its leading and trailing blanks.
std::string_view trim(std::string_view s);
// True when s holds nothing but blanks.
bool is_blank(std::string_view s);

}  // namespace quorvane
