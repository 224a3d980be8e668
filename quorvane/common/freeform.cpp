#include "quorvane/common/freeform.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "quorvane/common/internal/stream_lines.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane {

namespace {
constexpr int text_unit = -1;

inline bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
inline bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Powers of ten that a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common form [-]digits[.digits][(e|E)[sign]digits] when its digits make
// an integer w of at most 2^53 and its decimal exponent e lies within 22 of
// zero: w and 10^|e| are then exact doubles, and the one multiplication or
// division rounds the exact value w * 10^e correctly, as from_chars does.
// False for any other text, which the full reader then takes.
bool parse_real_exact_fast(std::string_view text, double& v) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool neg = p < end && *p == '-';
  if (neg) ++p;
  std::uint64_t w = 0;
  int digits = 0;
  int fraction = 0;
  while (p < end && is_digit(*p)) {
    if (++digits > 19) return false;
    w = w * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && is_digit(*p)) {
      if (++digits > 19) return false;
      w = w * 10 + static_cast<std::uint64_t>(*p - '0');
      ++fraction;
      ++p;
    }
  }
  if (digits == 0) return false;
  int e = 0;
  if (p < end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    const bool eneg = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return false;
    while (p < end && is_digit(*p)) {
      if (e < 1000) e = e * 10 + (*p - '0');
      ++p;
    }
    if (p != end) return false;
    if (eneg) e = -e;
  }
  e -= fraction;
  if (w > (std::uint64_t{1} << 53) || e < -22 || e > 22) return false;
  double x = static_cast<double>(w);
  if (e < 0)
    x = x / exact_powers_of_ten[-e];
  else
    x = x * exact_powers_of_ten[e];
  v = neg ? -x : x;
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}
}  // namespace

bool parse_int(std::string_view text, int& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (!is_digit(c)) return false;
    acc = acc * 10 + (c - '0');
    if (acc > std::int64_t{std::numeric_limits<int>::max()} + 1) return false;
  }
  if (neg) acc = -acc;
  if (acc > std::numeric_limits<int>::max() || acc < std::numeric_limits<int>::min()) return false;
  v = static_cast<int>(acc);
  return true;
}

bool parse_real(std::string_view text, double& v) {
  std::size_t n = text.size();
  std::size_t i = 0;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  if (i == n) return false;
  if (text[0] != '+' && (is_digit(text[i]) || text[i] == '.')) {
    if (parse_real_exact_fast(text, v)) return true;
    // The common form, which from_chars reads as it stands: an optional minus,
    // the mantissa and an optional exponent with the letter E.
    double x = 0.0;
    auto r = std::from_chars(text.data(), text.data() + n, x);
    if (r.ec == std::errc() && r.ptr == text.data() + n) {
      v = x;
      return true;
    }
  }
  if (!is_digit(text[i]) && text[i] != '.') {
    std::string_view word = text.substr(i);
    if (equals_nocase(word, "inf") || equals_nocase(word, "infinity")) {
      v = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    if (equals_nocase(word, "nan")) {
      v = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  // Check the form: digits [. digits] [(E|D) [sign] digits | sign digits],
  // with at least one digit in the mantissa.
  const std::size_t mant_start = i;
  std::size_t mant_digits = 0;
  while (i < n && is_digit(text[i])) {
    ++i;
    ++mant_digits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) {
      ++i;
      ++mant_digits;
    }
  }
  if (mant_digits == 0) return false;
  const std::size_t mant_end = i;
  // The exponent: a letter E or D with an optional sign, or a sign alone, the
  // form in which three-digit exponents are written ("1.00000-120").
  bool plain = true;  // from_chars reads the text as it stands
  if (i < n) {
    const char c = text[i];
    const bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D';
    if (!letter && c != '+' && c != '-') return false;
    if (!letter || c == 'd' || c == 'D') plain = false;
    if (letter) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0 || i != n) return false;
  }
  if (text[0] == '+') plain = false;

  std::string copy;
  const char* first = text.data();
  const char* last = text.data() + n;
  if (!plain) {
    // A copy that from_chars reads: no leading plus, the exponent as 'e'.
    copy.reserve(n + 2);
    if (neg) copy.push_back('-');
    copy.append(text.substr(mant_start, mant_end - mant_start));
    if (mant_end < n) {
      copy.push_back('e');
      std::size_t j = mant_end;
      if (text[j] != '+' && text[j] != '-') ++j;  // the letter
      copy.append(text.substr(j));
    }
    first = copy.data();
    last = copy.data() + copy.size();
  }
  double x = 0.0;
  auto r = std::from_chars(first, last, x);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small a zero (or a value flushed to it).
    x = std::strtod(std::string(first, last).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != last) {
    return false;
  }
  v = x;
  return true;
}

FreeRead::FreeRead(int unit) : unit_(unit) {}

FreeRead::FreeRead(std::string_view text) : unit_(text_unit), line_(text), have_line_(true) {}

bool FreeRead::next_line() {
  if (unit_ == text_unit) return false;
  if (!detail::next_line_start(unit_, line_, line_complete_)) return false;
  pos_ = 0;
  return true;
}

bool FreeRead::more_of_line() {
  if (line_complete_) return false;
  // Offsets into the line stay valid; the view may move.
  detail::more_of_line(unit_, line_, line_complete_);
  return true;
}

FreeRead::Item FreeRead::next_item() {
  if (repeat_left_ > 0) {
    --repeat_left_;
    return repeat_null_ ? Item::null : Item::value;
  }
  for (;;) {
    if (!have_line_) {
      if (!next_line()) return Item::end;
      have_line_ = true;
    }
    const std::size_t n = line_.size();
    while (pos_ < n && is_blank_char(line_[pos_])) ++pos_;
    if (pos_ >= n) {
      if (more_of_line()) continue;
      // The end of a line separates like a blank; go on with the next line.
      have_line_ = false;
      if (unit_ == text_unit) return Item::end;
      continue;
    }
    char c = line_[pos_];
    if (c == ',') {
      ++pos_;
      if (after_comma_) return Item::null;
      after_comma_ = true;
      continue;
    }
    if (c == '/') {
      ++pos_;
      return Item::slash;
    }
    const std::size_t start = pos_;
    std::size_t star = std::string_view::npos;
    std::size_t p = pos_;
    for (;;) {
      const char* const text = line_.data();
      const std::size_t size = line_.size();
      for (; p < size; ++p) {
        const char t = text[p];
        if (ends_value(t)) break;
        if (t == '*' && star == std::string_view::npos) star = p - start;
      }
      // A value that runs to the end of what is at hand may go on.
      if (p < size || !more_of_line()) break;
    }
    pos_ = p;
    std::string_view tok = line_.substr(start, pos_ - start);
    after_comma_ = false;
    if (star == std::string_view::npos) {
      token_ = tok;
      return Item::value;
    }
    int r = 0;
    if (star == 0 || !parse_int(tok.substr(0, star), r) || r <= 0 || tok[0] == '+' || tok[0] == '-')
      return Item::error;
    std::string_view rest = tok.substr(star + 1);
    repeat_left_ = r - 1;
    if (rest.empty()) {
      repeat_null_ = true;
      return Item::null;
    }
    repeat_null_ = false;
    token_ = rest;
    return Item::value;
  }
}

template <typename T>
bool FreeRead::take(T& v) {
  if (status_ != ReadStatus::ok || slash_) return false;
  switch (next_item()) {
    case Item::value: {
      bool good;
      if constexpr (std::is_same_v<T, int>)
        good = parse_int(token_, v);
      else
        good = parse_real(token_, v);
      if (!good) {
        status_ = ReadStatus::error;
        return false;
      }
      ++assigned_;
      return true;
    }
    case Item::null:
      return true;
    case Item::slash:
      slash_ = true;
      return false;
    case Item::end:
      status_ = ReadStatus::end_of_file;
      return false;
    case Item::error:
      status_ = ReadStatus::error;
      return false;
  }
  return false;
}

FreeRead& FreeRead::get(int& v) {
  take(v);
  return *this;
}
FreeRead& FreeRead::get(double& v) {
  take(v);
  return *this;
}
FreeRead& FreeRead::get(std::span<int> v) {
  for (int& x : v)
    if (!take(x)) break;
  return *this;
}
FreeRead& FreeRead::get(std::span<double> v) {
  for (double& x : v)
    if (!take(x)) break;
  return *this;
}

void read_failure(ReadStatus status, int unit) {
  std::string what = status == ReadStatus::end_of_file ? "end of file" : "read error";
  if (unit < 0) unchecked_failure(what + " in an internal read");
  unchecked_failure(what + " on stream " + std::to_string(unit) + ", file '" + stream_file_name(unit) + "'");
}

void require_ok(const FreeRead& in, int unit) {
  if (in.status() != ReadStatus::ok) read_failure(in.status(), unit);
}

}  // namespace quorvane
