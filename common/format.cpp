#include "common/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvane {

namespace {
std::string right_justify(std::string_view s, int w) {
  if (w <= 0) return std::string();
  std::size_t width = static_cast<std::size_t>(w);
  if (s.size() > width) return std::string(width, '*');
  std::string out(width - s.size(), ' ');
  out.append(s);
  return out;
}
}  // namespace

std::string format_i(long long v, int w) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return right_justify(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), w);
}

std::string format_e(double v, int w, int d) {
  if (w <= 0) return std::string();
  if (std::isnan(v)) return right_justify("NaN", w);
  if (std::isinf(v)) {
    bool neg = v < 0;
    std::string_view longer = neg ? "-Infinity" : "Infinity";
    if (longer.size() <= static_cast<std::size_t>(w)) return right_justify(longer, w);
    return right_justify(neg ? "-Inf" : "Inf", w);
  }
  if (d < 0) d = 0;
  // Scientific notation with d digits after the point: exactly the scale
  // factor 1 form, rounded to nearest with ties to even on the binary value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  int exp = std::atoi(std::string(s.substr(epos + 1)).c_str());
  std::string out(mant);
  if (out.find('.') == std::string::npos) {
    std::size_t digit = out[0] == '-' ? 1 : 0;
    out.insert(digit + 1, ".");
  }
  int aexp = exp < 0 ? -exp : exp;
  char sign = exp < 0 ? '-' : '+';
  if (aexp <= 99) {
    out += 'E';
    out += sign;
    out += static_cast<char>('0' + aexp / 10);
    out += static_cast<char>('0' + aexp % 10);
  } else {
    out += sign;
    out += static_cast<char>('0' + aexp / 100);
    out += static_cast<char>('0' + (aexp / 10) % 10);
    out += static_cast<char>('0' + aexp % 10);
  }
  return right_justify(out, w);
}

std::string format_a(std::string_view s, int w) {
  if (w <= 0) return std::string();
  std::size_t width = static_cast<std::size_t>(w);
  if (s.size() >= width) return std::string(s.substr(0, width));
  return std::string(width - s.size(), ' ') + std::string(s);
}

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
