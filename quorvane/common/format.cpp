#include "quorvane/common/format.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "quorvane/common/internal/exact_denormals.hpp"

namespace quorvane {

namespace {
// What a field holds when its text is longer than the field.
enum class TooLong { asterisks, cut };

// Writes s right-justified into the width characters at out, blanks before
// it. A longer s fills the field with asterisks, or with its first width
// characters when cut.
void right_justify(char* out, std::size_t width, std::string_view s, TooLong too_long) {
  if (s.size() > width) {
    if (too_long == TooLong::cut)
      std::copy_n(s.begin(), width, out);
    else
      std::fill_n(out, width, '*');
    return;
  }
  std::fill_n(out, width - s.size(), ' ');
  std::copy(s.begin(), s.end(), out + (width - s.size()));
}

// The field of width w (none when w is not positive) holding s right-justified.
std::string justified(std::string_view s, int w, TooLong too_long) {
  if (w <= 0) return std::string();
  std::string out(static_cast<std::size_t>(w), ' ');
  right_justify(out.data(), out.size(), s, too_long);
  return out;
}
}  // namespace

std::string format_i(long long v, int w) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return justified(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), w, TooLong::asterisks);
}

namespace {
// From the bits alone: a comparison would see a denormal as zero when
// denormals-are-zero is on.
bool is_denormal(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits & 0x7ff0000000000000u) == 0 && (bits & 0x000fffffffffffffu) != 0;
}

// Writes the field of format_e into out (w characters).
void put_e(char* out, double v, int w, int d) {
  auto justify = [&](std::string_view s) { right_justify(out, static_cast<std::size_t>(w), s, TooLong::asterisks); };
  if (std::isnan(v)) return justify("NaN");
  if (std::isinf(v)) {
    const bool neg = v < 0;
    std::string_view longer = neg ? "-Infinity" : "Infinity";
    if (longer.size() <= static_cast<std::size_t>(w)) return justify(longer);
    return justify(neg ? "-Inf" : "Inf");
  }
  if (d < 0) d = 0;
  if (d > 300) d = 300;
  // Scientific notation with d digits after the point: exactly the scale
  // factor 1 form, rounded to nearest with ties to even on the binary value.
  char digits[400];
  char* end;
  {
    // The conversion's own arithmetic would flush a denormal to zero.
    std::optional<ExactDenormals> exact;
    if (is_denormal(v)) exact.emplace();
    end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, d).ptr;
  }
  char* e = end;
  while (e > digits && *(e - 1) != 'e') --e;
  char* mant_end = e - 1;  // the 'e'
  int exp = 0;
  const bool exp_neg = *e == '-';
  for (char* p = e + 1; p < end; ++p) exp = exp * 10 + (*p - '0');
  char field[420];
  std::size_t n = 0;
  const char* p = digits;
  if (*p == '-') field[n++] = *p++;
  field[n++] = *p++;  // the digit before the point
  field[n++] = '.';
  if (p < mant_end && *p == '.') ++p;
  while (p < mant_end) field[n++] = *p++;
  if (exp <= 99) field[n++] = 'E';
  field[n++] = exp_neg ? '-' : '+';
  if (exp > 99) field[n++] = static_cast<char>('0' + exp / 100);
  field[n++] = static_cast<char>('0' + (exp / 10) % 10);
  field[n++] = static_cast<char>('0' + exp % 10);
  justify(std::string_view(field, n));
}
}  // namespace

std::string format_e(double v, int w, int d) {
  if (w <= 0) return std::string();
  std::string out(static_cast<std::size_t>(w), ' ');
  put_e(out.data(), v, w, d);
  return out;
}

void append_e(std::string& out, double v, int w, int d) {
  if (w <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(w));
  put_e(out.data() + at, v, w, d);
}

std::string format_a(std::string_view s, int w) { return justified(s, w, TooLong::cut); }

void Line::put(std::string_view s) {
  if (text_.size() < pos_) text_.resize(pos_, ' ');
  std::size_t overlap = std::min(s.size(), text_.size() - pos_);
  text_.replace(pos_, overlap, s.substr(0, overlap));
  text_.append(s.substr(overlap));
  pos_ += s.size();
}

Line& Line::a(std::string_view s) {
  put(s);
  return *this;
}
Line& Line::a(std::string_view s, int w) {
  put(format_a(s, w));
  return *this;
}
Line& Line::i(long long v, int w) {
  put(format_i(v, w));
  return *this;
}
Line& Line::e(double v, int w, int d) {
  put(format_e(v, w, d));
  return *this;
}
Line& Line::t(int column) {
  pos_ = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
  return *this;
}
Line& Line::tr(int n) {
  if (n > 0) pos_ += static_cast<std::size_t>(n);
  return *this;
}

std::string fixed(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, std::min(s.size(), n)));
  out.resize(n, ' ');
  return out;
}

std::string_view trim_right(std::string_view s) {
  std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string_view();
  return trim_right(s.substr(begin));
}

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace quorvane
