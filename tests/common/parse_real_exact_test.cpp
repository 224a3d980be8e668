// Reals in the common form [-]digits[.digits][e[sign]digits] are read by a
// short path when their digits and exponent are small; every such text must
// read to the double from_chars gives, bit for bit.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/freeform.hpp"

namespace quorvane {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The value from_chars reads from the whole text, or false.
bool reference(const std::string& text, double& v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

void expect_same(const std::string& text) {
  double want = 0.0;
  ASSERT_TRUE(reference(text, want)) << text;
  double got = -7.0;
  ASSERT_TRUE(parse_real(text, got)) << text;
  EXPECT_EQ(bits(got), bits(want)) << text;
}

TEST(ParseRealExact, EdgesOfTheShortPath) {
  const std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.0", "0e5", "-0e-30", ".5", "-.5", "5.", "-5.e2", "1e22", "1e23", "1e-22", "1e-23",
      "9007199254740992", "9007199254740993", "-9007199254740993", "9007199254740992e-22",
      "1234567890123456789", "12345678901234567890", "0.1234567890123456789", "1.000000e-02", "2.000000E+05",
      "0000000000000000000001", "1e+0", "1e-0", "1e0000000000000000005", "123.456e-19", "4.9e-324",
      "1.7976931348623157e308", "0.30000000000000004", "3.0000000000000004e-1",
  };
  for (const std::string& t : texts) expect_same(t);
}

TEST(ParseRealExact, RandomTextsEqualFromChars) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> digit(0, 9), count(0, 21), coin(0, 3), exponent(-40, 40);
  for (int n = 0; n < 200000; ++n) {
    std::string t;
    if (coin(rng) == 0) t += '-';
    const int before = count(rng), after = count(rng) % 12;
    for (int i = 0; i < before; ++i) t += static_cast<char>('0' + digit(rng));
    if (coin(rng) != 0) {
      t += '.';
      for (int i = 0; i < after; ++i) t += static_cast<char>('0' + digit(rng));
    }
    if (t.find_first_of("0123456789") == std::string::npos) t += '7';
    if (coin(rng) != 0) {
      t += coin(rng) < 2 ? 'e' : 'E';
      const int e = exponent(rng);
      if (e >= 0 && coin(rng) == 0) t += '+';
      t += std::to_string(e);
    }
    expect_same(t);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorvane
