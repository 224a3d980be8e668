/*
 * Checks the free-form readers: parse_real and parse_int on whole texts, and FreeRead taking
 * values one get at a time, either from a string_view or from a stream number opened with
 * open_input. The table-driven tests run each text and compare the ok flag or ReadStatus, and then
 * the targets. Targets start at sentinel values, so a target that was left alone shows up. The
 * stream tests write a file in a temporary folder, open it as stream 1 and run inside
 * run_captured, which returns the exit status and the error output.
 */
#include "quorvane/common/freeform.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::TempDirTest;

// One text, whether parse_real must accept it, and the value it must give when it does.
struct RealCase {
  const char* text;
  bool ok;
  double value;
};

// Besides the usual forms, d and D serve as exponent markers, and a sign after the mantissa starts
// an exponent: "1.5-120" reads as 1.5e-120. Overflow gives a signed infinity, underflow gives
// zero, and a stray character, a second point or a hex prefix is refused.
TEST(ParseReal, FormsAndErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {"1", true, 1.0},          {"-10", true, -10.0},     {"+2.5", true, 2.5},       {".5", true, 0.5},
      {"5.", true, 5.0},         {"1e3", true, 1000.0},    {"1E+3", true, 1000.0},    {"2.5d-1", true, 0.25},
      {"2.5D1", true, 25.0},     {"-1.5e-2", true, -0.015}, {"1e999", true, inf},      {"-1d400", true, -inf},
      {"Inf", true, inf},        {"-infinity", true, -inf}, {"+INF", true, inf},       {"1e-999", true, 0.0},
      {"", false, 0},            {".", false, 0},          {"e5", false, 0},          {"1e", false, 0},
      {"1e+", false, 0},         {"1.2.3", false, 0},      {"2!x", false, 0},         {"0x10", false, 0},
      {"1.0+5", true, 1e5},     {"1.5-120", true, 1.5e-120}, {"1+", false, 0}, {"1e+-2", false, 0},       {"infin", false, 0},      {"-", false, 0},           {"1,", false, 0},
  };
  for (const auto& c : cases) {
    // The sentinel -7 lets the second check prove that a refused text leaves the target unchanged.
    double v = -7.0;
    bool ok = parse_real(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -7.0) << c.text;
  }
  double v = 0;
  // NaN never equals itself, so it is checked with isnan outside the table.
  ASSERT_TRUE(parse_real("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(parse_real("-nan", v));
  EXPECT_TRUE(std::isnan(v));
  // Correct rounding of a long mantissa.
  ASSERT_TRUE(parse_real("0.1000000000000000055511151231257827021181583404541015625", v));
  // The mantissa runs far past a double's precision, yet the result must be exactly the literal
  // 0.1.
  EXPECT_EQ(v, 0.1);
}

// Only plain decimal integers within int's range pass: both bounds are accepted, one past either
// bound is refused, and so are points, exponents, a bare sign, NaN and trailing letters. The
// sentinel -1 shows that failures assign nothing.
TEST(ParseInt, RangeAndForms) {
  struct {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"0", true, 0},          {"-5", true, -5},           {"+7", true, 7},
               {"2147483647", true, 2147483647}, {"-2147483648", true, std::numeric_limits<int>::min()},
               {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
               {"4.0", false, 0},       {"1e3", false, 0},          {"", false, 0},
               {"+", false, 0},         {"NaN", false, 0},          {"12a", false, 0}};
  for (const auto& c : cases) {
    int v = -1;
    EXPECT_EQ(parse_int(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -1) << c.text;
  }
}

// Single-line reads of three reals from a text: values assigned, and the status.
struct LineCase {
  const char* text;
  ReadStatus status;
  std::vector<double> expect;  // the three targets afterwards (start: 7, 8, 9)
};

// An empty field between commas or blanks, or n* with nothing after it, is a null that leaves its
// target alone. n*v repeats v n times. A slash ends the read with later targets untouched. Too few
// values give end_of_file. A bad value, or a '!' where a value is still wanted, gives error.
// Example: "2*,5" nulls a and b, then puts 5 in d.
TEST(FreeReadText, SeparatorsNullsRepeatsSlash) {
  const LineCase cases[] = {
      {"1 2 3", ReadStatus::ok, {1, 2, 3}},
      {"1,2,3", ReadStatus::ok, {1, 2, 3}},
      {"1 , 2\t3", ReadStatus::ok, {1, 2, 3}},
      {"1,,3", ReadStatus::ok, {1, 8, 3}},
      {"1, ,3", ReadStatus::ok, {1, 8, 3}},
      {",2,3", ReadStatus::ok, {7, 2, 3}},
      {"3*4", ReadStatus::ok, {4, 4, 4}},
      {"2*,5", ReadStatus::ok, {7, 8, 5}},
      {"1 2*", ReadStatus::ok, {1, 8, 9}},
      {"1 /", ReadStatus::ok, {1, 8, 9}},
      {"1/2 3", ReadStatus::ok, {1, 8, 9}},
      {"1 2 3 junk", ReadStatus::ok, {1, 2, 3}},
      {"1 2 3 ! comment", ReadStatus::ok, {1, 2, 3}},
      {"1 2", ReadStatus::end_of_file, {1, 2, 9}},
      {"", ReadStatus::end_of_file, {7, 8, 9}},
      {"1 x 3", ReadStatus::error, {1, 8, 9}},
      {"1 2!x 3", ReadStatus::error, {1, 8, 9}},
      {"1 ! 2 3", ReadStatus::error, {1, 8, 9}},
      {"0*5 1 2", ReadStatus::error, {7, 8, 9}},
      {"-2*5 1 2", ReadStatus::error, {7, 8, 9}},
      {"2*x 1", ReadStatus::error, {7, 8, 9}},
  };
  for (const auto& c : cases) {
    double a = 7, b = 8, d = 9;
    FreeRead in{std::string_view(c.text)};
    // After an error the later gets assign nothing: "1 x 3" leaves d at 9 even though 3 follows.
    in.get(a).get(b).get(d);
    EXPECT_EQ(in.status(), c.status) << c.text;
    EXPECT_EQ(a, c.expect[0]) << c.text;
    EXPECT_EQ(b, c.expect[1]) << c.text;
    EXPECT_EQ(d, c.expect[2]) << c.text;
  }
}

// assigned counts only the targets that got a value. With ",5" only b does, so the count is 1. A
// lone slash is still ok, with nothing assigned.
TEST(FreeReadText, AssignedCountsValuesOnly) {
  double a = 0, b = 0;
  FreeRead in{std::string_view(",5")};
  in.get(a).get(b);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.assigned(), 1);
  FreeRead slash{std::string_view("/")};
  slash.get(a);
  EXPECT_TRUE(slash.ok());
  EXPECT_TRUE(slash.ended_by_slash());
  EXPECT_EQ(slash.assigned(), 0);
}

class FreeReadStream : public TempDirTest {};

// CRLF endings, an empty line and an all-blank line are passed over while the span takes 1, 2 and
// 3. The rest of the line holding 3 is dropped, so in2 reads 5 and in3 meets end of file. The
// blanks around the name given to open_input are part of the test.
TEST_F(FreeReadStream, ContinuesOverLinesAndDropsTheRestOfTheLastLine) {
  testing::write_file("f", "1 2\r\n\r\n   \n3 4 extra\n5\n");
  auto r = testing::run_captured([] {
    ASSERT_TRUE(open_input(1, "  f  "));
    std::vector<double> v(3);
    FreeRead in(1);
    in.get(std::span<double>(v));
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    double next = 0;
    FreeRead in2(1);  // begins on the line after the one holding 3
    in2.get(next);
    EXPECT_TRUE(in2.ok());
    EXPECT_EQ(next, 5.0);
    FreeRead in3(1);
    in3.get(next);
    EXPECT_EQ(in3.status(), ReadStatus::end_of_file);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A get of an empty span takes no line, so the next reader still finds 4.
TEST_F(FreeReadStream, ReadOfNoValuesTakesNoLine) {
  testing::write_file("f", "4\n");
  testing::run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    {
      FreeRead none(1);
      none.get(std::span<double>());
      EXPECT_TRUE(none.ok());
    }
    int n = 0;
    FreeRead in(1);
    in.get(n);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(n, 4);
  });
}

// A line opening with '!' is not skipped when a value is still wanted; a keeps the 1 read before
// it.
TEST_F(FreeReadStream, CommentLineWhereAValueIsExpectedIsAnError) {
  testing::write_file("f", "1\n! comment\n2\n");
  testing::run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    int a = 0, b = 0;
    FreeRead in(1);
    in.get(a).get(b);
    EXPECT_EQ(in.status(), ReadStatus::error);
    EXPECT_EQ(a, 1);
  });
}

// A comma at the end of a line only separates. The comma opening the next line then makes a null,
// so b keeps 9.
TEST_F(FreeReadStream, CommaAtLineEndThenCommaGivesEmptyValue) {
  testing::write_file("f", "1,\n,3\n");
  testing::run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    int a = 0, b = 9, c = 0;
    FreeRead in(1);
    in.get(a).get(b).get(c);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(c, 3);
  });
}

// require_ok on a failed read ends the run with a non-zero status and a CRLF-ended message naming
// the stream number and the file.
TEST_F(FreeReadStream, UncheckedReadFailureNamesStreamAndFile) {
  testing::write_file("f", "x\n");
  auto r = testing::run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    double a = 0;
    FreeRead in(1);
    in.get(a);
    require_ok(in, 1);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "quorvane: run-time failure: read error on stream 1, file 'f'\r\n");
}

}  // namespace
}  // namespace quorvane
