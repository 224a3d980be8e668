#include "quorvane/common/format.hpp"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "quorvane/common/freeform.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane {
namespace {

TEST(FormatE, ScaledScientificNotation) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double v;
    int w, d;
    const char* expect;
  } cases[] = {
      {10.0, 13, 5, "  1.00000E+01"},
      {-10.0, 13, 5, " -1.00000E+01"},
      {0.0, 13, 5, "  0.00000E+00"},
      {-0.0, 13, 5, " -0.00000E+00"},
      {0.25, 12, 5, " 2.50000E-01"},
      {1.0 / 16, 11, 4, " 6.2500E-02"},
      {1e100, 13, 5, "  1.00000+100"},
      {-1.5e-200, 13, 5, " -1.50000-200"},
      {1.234565, 13, 5, "  1.23456E+00"},  // the binary value lies below the decimal tie
      {1.25, 13, 1, "      1.2E+00"},      // an exact tie goes to even
      {1.35, 13, 1, "      1.4E+00"},      // 1.35 is slightly above 1.35 in binary
      {9.999995, 13, 5, "  1.00000E+01"},  // the binary value lies above: carries into the exponent
      {9.9999949, 13, 5, "  9.99999E+00"},
      {123.0, 8, 5, "********"},
      {inf, 13, 5, "     Infinity"},
      {-inf, 13, 5, "    -Infinity"},
      {-inf, 8, 5, "    -Inf"},
      {inf, 8, 5, "Infinity"},
      {inf, 3, 5, "Inf"},
      {-inf, 3, 5, "***"},
      {nan, 13, 5, "          NaN"},
      {-nan, 13, 5, "          NaN"},
      {nan, 2, 1, "**"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_e(c.v, c.w, c.d), c.expect) << c.v;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// With the run's environment (flush-to-zero, denormals-are-zero): a denormal
// is written as its value and reads back as the same value, while arithmetic
// on it still flushes.
TEST(FormatE, DenormalsAreWrittenAsTheirValueAndReadBack) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  set_fp_environment();
  const struct {
    double v;
    const char* expect;
    double back;  // the value the text reads back as
  } cases[] = {
      {1e-310, "  1.00000-310", 1e-310},
      {-2.5e-315, " -2.50000-315", -2.5e-315},
      {4.9406564584124654e-324, "  4.94066-324", 4.9406564584124654e-324},  // the smallest denormal
      {2.22507e-308, "  2.22507-308", 2.22507e-308},  // just below the smallest normal
      {2.2250738585072014e-308, "  2.22507-308", 2.22507e-308},  // the smallest normal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(format_e(c.v, 13, 5), c.expect);
    std::string line;
    append_e(line, c.v, 13, 5);
    EXPECT_EQ(line, c.expect);
    double back = 0.0;
    ASSERT_TRUE(parse_real(trim(c.expect), back));
    EXPECT_EQ(bits(back), bits(c.back));
    FreeRead in{std::string_view(c.expect)};
    back = 0.0;
    in.get(back);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(bits(back), bits(c.back));
  }
  volatile double denormal = 1e-310;
  EXPECT_EQ(bits(denormal * 2.0), bits(0.0));  // the environment is still in force
  std::fesetenv(&saved);
}

TEST(FormatI, RightJustifiedOrAsterisks) {
  EXPECT_EQ(format_i(3, 5), "    3");
  EXPECT_EQ(format_i(-12, 5), "  -12");
  EXPECT_EQ(format_i(99999, 5), "99999");
  EXPECT_EQ(format_i(100000, 5), "*****");
  EXPECT_EQ(format_i(-1000, 4), "****");
  EXPECT_EQ(format_i(7, 12), "           7");
}

// The three kinds of field share one justification: a text that just fits
// fills its field, a longer one gives asterisks (I, E) or its first w
// characters (A), and a field of no width is empty.
TEST(FormatFields, ExactFitLongerAndNoWidth) {
  EXPECT_EQ(format_a("abc", 3), "abc");
  EXPECT_EQ(format_a("abcd", 3), "abc");
  EXPECT_EQ(format_a("", 2), "  ");
  EXPECT_EQ(format_i(-99, 3), "-99");
  EXPECT_EQ(format_e(-1.0, 12, 5), "-1.00000E+00");
  EXPECT_EQ(format_e(-1.0, 11, 5), "***********");
  for (const int w : {0, -3}) {
    EXPECT_EQ(format_a("abc", w), "");
    EXPECT_EQ(format_i(1, w), "");
    EXPECT_EQ(format_e(1.0, w, 2), "");
  }
}

TEST(FormatLine, PositioningAndTexts) {
  EXPECT_EQ(Line().i(3, 5).t(8).a("iter").t(16).a("data misfit").str(), "    3  iter    data misfit");
  EXPECT_EQ(Line().a("abc", 5).a("abcdef", 3).a("x").str(), "  abcabcx");
  EXPECT_EQ(Line().i(0, 8).tr(4).e(1.0, 14, 5).str(), "       0       1.00000E+00");
  // Tn backwards overwrites; skipping without writing adds nothing.
  EXPECT_EQ(Line().a("abcdef").t(2).a("X").str(), "aXcdef");
  EXPECT_EQ(Line().a("ab").tr(5).str(), "ab");
  EXPECT_EQ(FreeLine().text(" warning: row : ").integer(12).str(), "  warning: row :           12");
}

TEST(FixedTexts, CutPadTrim) {
  EXPECT_EQ(fixed("abc", 5), "abc  ");
  EXPECT_EQ(fixed("abcdef", 3), "abc");
  EXPECT_EQ(trim_right("  a b  "), "  a b");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank("   "));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" \t"));
}

}  // namespace
}  // namespace quorvane
