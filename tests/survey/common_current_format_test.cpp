/*
 * Tests how COMMON_CURRENT survey files are read, through the SurveyTest fixture's read. After the
 * header and a count of current locations, each location line gives A and B (with z values when
 * use_z is set) and a datum count. That many datum lines of M, N, value and deviation follow. The
 * tests check the survey_data arrays, the spacing statistics, IPTYPE lines for data that are not
 * DC, and the line echoed and the message given for malformed input in either pass.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "survey_fixture.hpp"

namespace quorvane {
namespace {

namespace sd = survey_data;
using testing::crlf;
using testing::ReadOptions;
using testing::RunResult;
using V = testing::Reals;
using I = testing::Ints;

class CommonCurrentFormat : public testing::SurveyTest {};

// Blank lines, lines starting with ! or %, and text after ! on a line are passed over; a location
// that repeats earlier electrodes still counts as a new one.
TEST_F(CommonCurrentFormat, ReadsLocationsInFileOrder) {
  RunResult r = read(
      "COMMON_CURRENT\n"
      "! the number of current locations\n"
      "2\n"
      "5 4 2\n"
      "\n"
      "6 7 12 1\n"
      "% a comment between two datum lines\n"
      "3 4 11 0.25\n"
      "5 4 1 ! the same electrodes again: a location of its own\n"
      "2 3 10 0.5\n");
  expect_success(r);
  EXPECT_EQ(log(), counts_log(2, 3));
  EXPECT_TRUE(sd::common_current);
  EXPECT_EQ(sd::data_header, testing::pad_to("COMMON_CURRENT", 100));
  EXPECT_EQ(vec(sd::xa), (V{5, 5}));
  EXPECT_EQ(vec(sd::xb), (V{4, 4}));
  EXPECT_EQ(vec(sd::ndat_cur), (I{2, 1}));
  EXPECT_EQ(vec(sd::xm), (V{6, 3, 2}));
  EXPECT_EQ(vec(sd::xn), (V{7, 4, 3}));
  EXPECT_EQ(vec(sd::dobs), (V{12, 11, 10}));
  EXPECT_EQ(vec(sd::dstd), (V{1, 0.25, 0.5}));
  EXPECT_EQ(vec(sd::iptype), (I{0, 0, 0}));
  // idat_idx holds each location's 1-based first datum plus one entry past the end: 1, then 1 + 2
  // = 3, then 3 + 1 = 4.
  EXPECT_EQ(vec(sd::idat_idx), (I{1, 3, 4}));
  // This format leaves idat_pos and the _file arrays unallocated, and the z arrays too when use_z
  // is off.
  EXPECT_FALSE(sd::idat_pos.allocated() || sd::xa_file.allocated() || sd::xn_file.allocated());
  EXPECT_FALSE(sd::za.allocated() || sd::zm.allocated());
  // Largest distances 3, 2, 3; N of datum 2 stands at B.
  EXPECT_EQ(sd::max_spacing, 3.0);
  EXPECT_EQ(sd::min_spacing, 0.0);
  // The mean averages each datum's largest distance: (3 + 2 + 3) / 3.
  EXPECT_EQ(sd::mean_spacing, 8.0 / 3.0);
}

TEST_F(CommonCurrentFormat, ZPositions) {
  const std::string data =
      "COMMON_CURRENT\n"
      "1\n"
      "0 0.5 1 0.75 2\n"
      "2 1 3 1.5 10 1\n"
      "3 2 4 2.5 11 2\n";
  RunResult r = read(data, {.use_z = true});
  expect_success(r);
  EXPECT_TRUE(sd::use_z);
  EXPECT_EQ(vec(sd::xa), (V{0}));
  EXPECT_EQ(vec(sd::za), (V{0.5}));
  EXPECT_EQ(vec(sd::xb), (V{1}));
  EXPECT_EQ(vec(sd::zb), (V{0.75}));
  EXPECT_EQ(vec(sd::xm), (V{2, 3}));
  EXPECT_EQ(vec(sd::zm), (V{1, 2}));
  EXPECT_EQ(vec(sd::xn), (V{3, 4}));
  EXPECT_EQ(vec(sd::zn), (V{1.5, 2.5}));
  EXPECT_EQ(vec(sd::dobs), (V{10, 11}));
  EXPECT_EQ(vec(sd::dstd), (V{1, 2}));
  // The z columns take no part in the spacing: x distances 2, 3, 1, 2 and 3, 4, 2, 3.
  EXPECT_EQ(sd::max_spacing, 4.0);
  EXPECT_EQ(sd::min_spacing, 1.0);
  // The largest distances of the two data are 3 and 4, so the mean is 3.5, and the minimum is the
  // |B - M| of 1.
  EXPECT_EQ(sd::mean_spacing, 3.5);
}

TEST_F(CommonCurrentFormat, ZPositionsWithoutDeviations) {
  RunResult r = read("COMMON_CURRENT\n1\n0 0.5 1 0.75 2\n2 1 3 1.5 10\n3 2 4 2.5 11 -1\n", {.use_z = true});
  expect_success(r);
  // The first datum line decides: having no deviation, it sets no_std, and every deviation becomes
  // 1, the later -1 included, whereas a later line that lacks one fails when the first line had
  // it.
  EXPECT_TRUE(sd::no_std);
  EXPECT_EQ(vec(sd::dobs), (V{10, 11}));
  EXPECT_EQ(vec(sd::dstd), (V{1, 1}));
}

TEST_F(CommonCurrentFormat, PositionsOnly) {
  RunResult r = read("COMMON_CURRENT\n1\n0 0.5 1 0.75 2\n2 1 3 1.5\n3 2 4 2.5 junk\n",
                     {.loc_only = true, .use_z = true});
  // With loc_only the datum lines carry positions alone, so trailing text such as junk is not read
  // as a value.
  expect_success(r);
  EXPECT_EQ(log(), counts_log(1, 2, true));
  EXPECT_FALSE(sd::dobs.allocated() || sd::dstd.allocated());
  EXPECT_EQ(vec(sd::zm), (V{1, 2}));
  EXPECT_EQ(vec(sd::zn), (V{1.5, 2.5}));
  // Without z the same columns are xm, xn: the location line is xa xb nd.
  r = read("COMMON_CURRENT\n1\n0 1 2\n2 3\n4 5\n", {.loc_only = true});
  expect_success(r);
  EXPECT_EQ(vec(sd::xm), (V{2, 4}));
  EXPECT_EQ(vec(sd::xn), (V{3, 5}));
}

TEST_F(CommonCurrentFormat, LocationCounts) {
  // A location without data.
  RunResult r = read("COMMON_CURRENT\n3\n0 1 0\n5 6 1\n7 8 1 1\n9 10 2\n1 2 3 1\n2 3 4 1\n");
  expect_success(r);
  EXPECT_EQ(vec(sd::ndat_cur), (I{0, 1, 2}));
  // The first location has no data, so its range in idat_idx is empty, starting and ending at 1.
  EXPECT_EQ(vec(sd::idat_idx), (I{1, 1, 2, 4}));
  EXPECT_EQ(vec(sd::xm), (V{7, 1, 2}));
}

// The first pass holds one location's and one datum's values from line to
// line: a "/" or an empty value leaves those of the line before, which the
// spacing statistics then see. The second pass reads into fresh array
// elements, so what a "/" leaves there is the array's starting zero.
TEST_F(CommonCurrentFormat, FirstPassHoldsItsValuesFromLineToLine) {
  struct Case {
    const char* name;
    const char* data;
    double max, min, mean;
    V xm, xn, xb;
  } cases[] = {
      // The second datum's N stays at 5: distances 3, 5 and 7, 5.
      {"slash after M", "1\n0 0 2\n3 5\n7 /\n", 7, 3, 6, {3, 7}, {5, 0}, {0}},
      {"empty value for N", "1\n0 0 2\n3 5\n7,,\n", 7, 3, 6, {3, 7}, {5, 0}, {0}},
      {"repeat of empty values", "1\n0 0 2\n3 5\n2*\n", 5, 3, 5, {3, 0}, {5, 0}, {0}},
      // B of location 2 stays at 10: distances 4, 6 and 1, 2, 11, 12.
      {"empty value for B", "2\n0 10 1\n4 6\n20,,1\n21 22\n", 12, 1, 9, {4, 21}, {6, 22}, {10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = read(std::string("COMMON_CURRENT\n") + c.data, {.loc_only = true});
    expect_success(r);
    EXPECT_EQ(sd::max_spacing, c.max);
    EXPECT_EQ(sd::min_spacing, c.min);
    // In the slash case datum 1 gives distances 3 and 5, and datum 2, with N kept at 5, gives 7
    // and 5: max 7, min 3, mean (5 + 7) / 2 = 6; with 2* both M and N stay at 3 and 5, so max and
    // mean are 5.
    EXPECT_EQ(sd::mean_spacing, c.mean);
    EXPECT_EQ(vec(sd::xm), c.xm);
    EXPECT_EQ(vec(sd::xn), c.xn);
    EXPECT_EQ(vec(sd::xb), c.xb);
  }
}

TEST_F(CommonCurrentFormat, DataTypes) {
  const std::string data =
      "COMMON_CURRENT\n"
      "3\n"
      "0 1 1\n"
      "2 3 1 1\n"
      "IPTYPE=2\n"
      "1 2 2\n"
      "2 3 1 1\n"
      "3 4 1 1\n"
      "2 3 1\n"
      "4 5 1 1\n";
  RunResult r = read(data, {.dc_data = false});
  expect_success(r);
  // A location before any IPTYPE line takes type 1 here; IPTYPE=2 then applies to every datum of
  // the locations after it: the two of the second and the one of the third.
  EXPECT_EQ(vec(sd::iptype), (I{1, 2, 2, 2}));
  // An IPTYPE line may come before the first location, with a space after the equals sign and a
  // trailing comment.
  r = read("COMMON_CURRENT\n2\nIPTYPE= 2 !x\n0 1 1\n2 3 1 1\nIPTYPE=1\n1 2 1\n2 3 1 1\n", {.dc_data = false});
  expect_success(r);
  EXPECT_EQ(vec(sd::iptype), (I{2, 1}));
}

TEST_F(CommonCurrentFormat, Messages) {
  const std::string err = "Error reading data file: data";
  const std::string dc = "Error: for DC data, IPTYPE should be 0.";
  const std::string ip = "Error: for IP data, IPTYPE should be 1 or 2.";
  const std::string sdev = "Standard deviation must be greater than zero.";
  // Each case gives a name, the text after the header, whether the data are DC, and the lines
  // expected: the failing line echoed (the last line read when the file ends early, with trailing
  // spaces dropped), then the message. Type errors name no line and come before the next location
  // line is read, as the case with a malformed line shows; with z columns missing, the failure
  // falls on the location line.
  expect_messages("COMMON_CURRENT", {
      // First pass.
      {"line 1 alone", "", true, {"", "", err}},
      {"comment lines alone", "! one\n\n% two\n", true, {"", "% two", err}},
      {"count not an integer", "2.0\n", true, {"", "2.0", err}},
      {"IPTYPE before the count", "IPTYPE=1\n1\n0 1 1\n2 3 4 5\n", false, {"", "IPTYPE=1", err}},
      {"locations missing", "2\n0 1 1\n2 3 4 5\n", true, {"", "2 3 4 5", err}},
      {"data missing", "1\n0 1 2\n2 3 4 5\n! end\n", true, {"", "! end", err}},
      {"count of data not an integer", "1\n0 1 2.5\n2 3 4 5\n", true, {"", "0 1 2.5", err}},
      {"location line short", "1\n0 1\n", true, {"", "0 1", err}},
      {"datum positions short", "1\n0 1 1\n2\n", true, {"", "2", err}},
      {"IPTYPE among data", "1\n0 1 2\n2 3 4 5\nIPTYPE=1\n3 4 5 1\n", false, {"", "IPTYPE=1", err}},
      {"two IPTYPE lines", "1\nIPTYPE=2\nIPTYPE=1\n0 1 1\n2 3 4 5\n", false, {"", "IPTYPE=1", err}},
      {"IPTYPE integer", "1\nIPTYPE=two\n0 1 1\n2 3 4 5\n", false, {"", "IPTYPE=two", err}},
      {"IPTYPE at the end", "2\n0 1 1\n2 3 4 5\nIPTYPE=2\n", false, {"", "IPTYPE=2", err}},
      {"lower-case keyword", "1\niptype=2\n0 1 1\n2 3 4 5\n", false, {"", "iptype=2", err}},
      {"z columns missing", "1\n0 1 2\n2 3 4 5\n3 4 5 6\n", true, {"", "0 1 2", err}, true},
      // Types: the message names no line.
      {"DC type", "1\nIPTYPE=1\n0 1 1\n2 3 4 5\n", true, {"", dc, "data"}},
      {"IP type 0", "1\nIPTYPE=0\n0 1 1\n2 3 4 5\n", false, {"", ip, "data"}},
      {"type before a malformed line", "1\nIPTYPE=7\nnot a location\n", false, {"", ip, "data"}},
      {"invalid type at the end", "2\n0 1 1\n2 3 4 5\nIPTYPE=7\n", false, {"", ip, "data"}},
      // Second pass.
      {"value not a number", "1\n0 1 2\n2 3 4 5\n2 3 x 5\n", true, {"", "2 3 x 5", err}},
      {"later line without deviation", "1\n0 1 2\n2 3 4 5\n2 3 4\n", true, {"", "2 3 4", err}},
      {"zero deviation", "1\n0 1 2\n2 3 4 5\n2 3 4 0\n", true, {"", "2 3 4 0", sdev, "data"}},
      {"negative deviation", "1\n0 1 1\n2 3 4 -5   \n", true, {"", "2 3 4 -5", sdev, "data"}},
  });
}

}  // namespace
}  // namespace quorvane
