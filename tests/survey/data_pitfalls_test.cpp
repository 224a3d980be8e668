// The pitfalls of the survey data file that the README lists: each record is
// one line read free-form, and only "!" or "%" in column 1 makes a comment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "survey_fixture.hpp"

namespace quorvane {
namespace {

using testing::RunResult;

class DataPitfalls : public testing::SurveyTest {};

// A decimal comma ends the value before it: obs 0 and std 215, no message.
TEST_F(DataPitfalls, DecimalCommaIsReadWithoutAMessage) {
  RunResult r = read("Line 1\n-50. -40.  -30. -20.  0,0215 0.0011\n");
  expect_success(r);
  EXPECT_EQ(vec(survey_data::dobs), testing::Reals{0.0});
  EXPECT_EQ(vec(survey_data::dstd), testing::Reals{215.0});
  EXPECT_EQ(vec(survey_data::xm), testing::Reals{-30.0});
}

TEST_F(DataPitfalls, LinesThatAreReadAsRecordsAndFail) {
  const std::string datum = "-50. -40.  -30. -20.  0.0215 0.0011\n";
  expect_messages("Line 1", {
      {"comment after leading blanks", "  ! comment\n" + datum, true,
       {"", "  ! comment", "Error reading data file.", "data"}},
      {"line of tabs", "\t\t\n" + datum, true, {"", "\t\t", "Error reading data file.", "data"}},
      {"record cut in two", "-50. -40.  -30. -20.\n  0.0215 0.0011\n", true,
       {"", "  0.0215 0.0011", "Error reading data file.", "data"}},
      {"sign after digits", "-50. -40.  -30.-20.  0.0215 0.0011\n", true,
       {"", "-50. -40.  -30.-20.  0.0215 0.0011", "Error reading data file.", "data"}},
  });
  expect_messages("COMMON_CURRENT", {
      {"location count with a point", "1.\n-50. -40. 1\n-30. -20. 12.5 0.6\n", true,
       {"", "1.", "Error reading data file: data"}},
      {"data count with a point", "1\n-50. -40. 1.\n-30. -20. 12.5 0.6\n", true,
       {"", "-50. -40. 1.", "Error reading data file: data"}},
  });
  // Behind a byte-order mark the keyword is a title: the count is read as a datum.
  expect_messages("\xEF\xBB\xBF" "COMMON_CURRENT", {
      {"byte-order mark", "1\n-50. -40. 1\n-30. -20. 12.5 0.6\n", true,
       {"", "1", "Error reading data file.", "data"}},
  });
}

}  // namespace
}  // namespace quorvane
