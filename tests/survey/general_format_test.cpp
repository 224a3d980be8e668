/*
 * Checks the general layout of the survey data file: a title line, then one free-form record per
 * line of A, B, M and N positions, a value and an optional standard deviation, with IPTYPE lines
 * setting the type of the data after them. The reader keeps file order in the *_file arrays and
 * also stores the data sorted by current location, xa then xb. In that stored order, idat_pos maps
 * each file datum to its stored index, and ndat_cur and idat_idx give each location's count and
 * first index. The cases cover comments and blank lines, the standard-deviation probe,
 * positions-only reads, data types, and which message a faulty file yields.
 */
#include <cmath>
#include <limits>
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

class GeneralFormat : public testing::SurveyTest {};

// Comment, blank, CRLF, comma-separated, tab-led and trailing-comment lines all appear here; only
// the four records count, and the two data at (0, 4) fall into one location.
TEST_F(GeneralFormat, ReadsSortsAndGroupsByCurrentElectrodes) {
  RunResult r = read(
      "Title 1 2 3 4 5 6\n"
      "! a comment line\n"
      "1 4 2 3 10 0.5\r\n"
      "0 4 1 2 20 0.25\n"
      "\n"
      "% another comment\n"
      "0,4,5,6,30,1 ! a trailing comment\n"
      "\t1 2 3 5 40 2\n"
      "   \n");
  expect_success(r);
  EXPECT_EQ(log(), counts_log(3, 4));
  EXPECT_FALSE(sd::common_current);
  // The title is kept as a 100-column field, padded with blanks.
  EXPECT_EQ(sd::data_header, testing::pad_to("Title 1 2 3 4 5 6", 100));
  EXPECT_EQ(sd::ndat, 4);
  EXPECT_EQ(sd::ncur, 3);
  EXPECT_FALSE(sd::no_std);
  // File order.
  EXPECT_EQ(vec(sd::xa_file), (V{1, 0, 0, 1}));
  EXPECT_EQ(vec(sd::xb_file), (V{4, 4, 4, 2}));
  EXPECT_EQ(vec(sd::xm_file), (V{2, 1, 5, 3}));
  EXPECT_EQ(vec(sd::xn_file), (V{3, 2, 6, 5}));
  // Stored order: file data 2, 3, 4, 1 in locations (0, 4), (1, 2), (1, 4).
  EXPECT_EQ(vec(sd::xa), (V{0, 1, 1}));
  EXPECT_EQ(vec(sd::xb), (V{4, 2, 4}));
  EXPECT_EQ(vec(sd::ndat_cur), (I{2, 1, 1}));
  EXPECT_EQ(vec(sd::xm), (V{1, 5, 3, 2}));
  EXPECT_EQ(vec(sd::xn), (V{2, 6, 5, 3}));
  EXPECT_EQ(vec(sd::dobs), (V{20, 30, 40, 10}));
  EXPECT_EQ(vec(sd::dstd), (V{0.25, 1, 2, 0.5}));
  EXPECT_EQ(vec(sd::iptype), (I{0, 0, 0, 0}));
  // First stored index of each location plus one past the end: 1, then 1+2, 3+1 and 4+1.
  EXPECT_EQ(vec(sd::idat_idx), (I{1, 3, 4, 5}));
  // idat_pos(j) is the stored index of file datum j: file datum 1, at (1, 4), is stored last, so
  // idat_pos(1) is 4.
  EXPECT_EQ(vec(sd::idat_pos), (I{4, 1, 2, 3}));
  EXPECT_FALSE(sd::za.allocated() || sd::zb.allocated() || sd::zm.allocated() || sd::zn.allocated());
  // Largest distances 2, 3, 6, 4.
  EXPECT_EQ(sd::max_spacing, 6.0);
  EXPECT_EQ(sd::min_spacing, 1.0);
  EXPECT_EQ(sd::mean_spacing, 3.75);
}

// Stored order and grouping: for each file, the stored index of each file
// datum (idat_pos) and the data counts of the locations.
TEST_F(GeneralFormat, OrderAndGrouping) {
  struct Case {
    std::string name, data;
    I idat_pos, ndat_cur;
  };
  // The expected orders follow the exchange sort of literal_current_order, which is not stable: in
  // "xa 1, 1, 0" the first pass swaps positions 1 and 3, giving stored order 3, 2, 1, so the two
  // equal (1, 3) data come out reversed. Locations are grouped by exact equality, so a NaN never
  // joins one and -0 joins 0.
  const std::vector<Case> cases = {
      {"already in order", "0 5 1 1 1\n0 10 1 1 1\n1 2 1 1 1\n", {1, 2, 3}, {1, 1, 1}},
      {"xa 1, 1, 0", "1 3 1 1 1\n1 3 2 2 1\n0 3 3 3 1\n", {3, 2, 1}, {1, 2}},
      {"xb 7, 5, 5", "2 7 1 1 1\n2 5 2 2 1\n2 5 3 3 1\n", {3, 1, 2}, {2, 1}},
      {"scattered location", "4 6 1 1 1\n0 1 1 1 1\n4 6 2 2 1\n0 1 2 2 1\n4 6 3 3 1\n", {4, 1, 3, 2, 5},
       {2, 3}},
      {"last-bit difference", "1 0.3 1 1 1\n1 0.30000000000000004 1 1 1\n", {1, 2}, {1, 1}},
      {"NaN always opens a location", "nan 1 1 1 1\nnan 1 2 2 1\n", {1, 2}, {1, 1}},
      {"signed zeros are one location", "-0 1 1 1 1\n0 1 2 2 1\n", {1, 2}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = read("title\n" + c.data);
    expect_success(r);
    EXPECT_EQ(vec(sd::idat_pos), c.idat_pos);
    EXPECT_EQ(vec(sd::ndat_cur), c.ndat_cur);
    // Each stored datum is its file datum.
    for (int j = 1; j <= sd::ndat; ++j) {
      // Going back through idat_pos, each stored datum must carry its file datum's M and N.
      EXPECT_EQ(sd::xm(sd::idat_pos(j)), sd::xm_file(j));
      EXPECT_EQ(sd::xn(sd::idat_pos(j)), sd::xn_file(j));
    }
  }
  // Locations come out by xa, then xb.
  read("title\n1 2 0 0 1\n0 10 0 0 1\n0 5 0 0 1\n");
  EXPECT_EQ(vec(sd::xa), (V{0, 0, 1}));
  EXPECT_EQ(vec(sd::xb), (V{5, 10, 2}));
}

TEST_F(GeneralFormat, StandardDeviationProbe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name, data;
    bool no_std;
    V dobs, dstd;
  };
  // no_std is set when the first datum of the file has no readable sixth value; every deviation is
  // then 1, and later sixth values are neither used nor checked. Text past column 500 is not seen,
  // an empty value between commas keeps 0, and 3*5 fills the last three fields with 5.
  const std::vector<Case> cases = {
      {"with", "0 1 2 3 10 2\n0 1 4 5 20 4\n", false, {10, 20}, {2, 4}},
      {"without: a later one is ignored", "0 1 2 3 10\n0 1 4 5 20 -7\n", true, {10, 20}, {1, 1}},
      {"a word after the value", "0 1 2 3 10 high\n0 1 4 5 20\n", true, {10, 20}, {1, 1}},
      // Decided by the first datum of the file, not the first stored one.
      {"first in file decides", "5 6 2 3 10\n0 1 4 5 20 2\n", true, {20, 10}, {1, 1}},
      {"a NaN deviation passes", "0 1 2 3 10 nan\n", false, {10}, {nan}},
      {"only the first 500 columns", "0 1 2 3 10" + std::string(491, ' ') + "3\n", true, {10}, {1}},
      {"an empty value keeps zero", "0 1 2 3,,2\n", false, {0}, {2}},
      {"a repeat across positions and values", "0 1 2 3*5\n", false, {5}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = read("title\n" + c.data);
    expect_success(r);
    EXPECT_EQ(sd::no_std, c.no_std);
    EXPECT_EQ(vec(sd::dobs), c.dobs);
    ASSERT_EQ(sd::dstd.size(), static_cast<int>(c.dstd.size()));
    for (int k = 1; k <= sd::dstd.size(); ++k) {
      // NaN never compares equal, so an expected NaN is checked with isnan.
      if (std::isnan(c.dstd[k - 1]))
        EXPECT_TRUE(std::isnan(sd::dstd(k)));
      else
        EXPECT_EQ(sd::dstd(k), c.dstd[k - 1]);
    }
  }
}

TEST_F(GeneralFormat, PositionsOnly) {
  // With loc_only only the four positions are read, so trailing text passes, dobs and dstd stay
  // unallocated and the log names electrode locations.
  RunResult r = read("title\n1 2 3 4\n0 2 3 4 junk\n", {.loc_only = true});
  expect_success(r);
  EXPECT_EQ(log(), counts_log(2, 2, true));
  EXPECT_FALSE(sd::dobs.allocated());
  EXPECT_FALSE(sd::dstd.allocated());
  EXPECT_FALSE(sd::no_std);
  EXPECT_EQ(vec(sd::xa), (V{0, 1}));
  EXPECT_EQ(vec(sd::idat_pos), (I{2, 1}));
}

TEST_F(GeneralFormat, DataTypes) {
  const std::string data =
      "title\n"
      "0 1 2 3 10 1\n"
      "IPTYPE=2\n"
      "! a comment between the IPTYPE line and its datum\n"
      "0 1 3 4 11 1\n"
      "0 1 4 5 12 1\n"
      "IPTYPE= 1 and some words\n"
      "0 1 5 6 13 1\n";
  // An IPTYPE line sets the type of every following datum until the next IPTYPE line; comments may
  // sit between, and text after the integer is ignored.
  RunResult r = read(data, {.dc_data = false});
  expect_success(r);
  EXPECT_EQ(vec(sd::iptype), (I{1, 2, 2, 1}));
  EXPECT_EQ(vec(sd::dobs), (V{10, 11, 12, 13}));
  // Without IPTYPE lines: 0 for DC data, 1 for IP data.
  read("title\n0 1 2 3 10 1\n", {.dc_data = false});
  EXPECT_EQ(vec(sd::iptype), (I{1}));
  read("title\n0 1 2 3 10 1\n");
  EXPECT_EQ(vec(sd::iptype), (I{0}));
  // The type follows its datum into stored order.
  read("title\n5 6 2 3 10 1\nIPTYPE=2\n0 1 2 3 10 1\n", {.dc_data = false});
  // The file's second datum carries IPTYPE=2 and sorts first, at (0, 1), so the 2 moves to the
  // front.
  EXPECT_EQ(vec(sd::iptype), (I{2, 1}));
}

TEST_F(GeneralFormat, Messages) {
  const std::string err = "Error reading data file.";
  const std::string dc = "Error: for DC data, IPTYPE should be 0.";
  const std::string ip = "Error: for IP data, IPTYPE should be 1 or 2.";
  const std::string sdev = "Standard deviation must be greater than zero.";
  // First-pass faults (positions, IPTYPE lines, types) echo the offending line after the generic
  // error. A wrong type prints the type message and then the datum line that carries it; it is
  // checked when the next line is reached, so "foo" after IPTYPE=5 gets the type message. An
  // IPTYPE line must start in column 1, be upper case, have no blank before "=", and be followed
  // by a datum; at the end of file, the last line read is echoed.
  expect_messages("title", {
      {"positions missing", "1 2 3   \n", true, {"", "1 2 3", err, "data"}},
      {"positions not numbers", "1 2 x 4 5 6\n", true, {"", "1 2 x 4 5 6", err, "data"}},
      {"beyond column 500", "1 2 3" + std::string(500, ' ') + "4 5 6\n", true, {"", "1 2 3", err, "data"}},
      {"IPTYPE integer", "IPTYPE=x\n1 2 3 4 5 6\n", false, {"", "IPTYPE=x", err, "data"}},
      {"IPTYPE real", "IPTYPE=1.0\n1 2 3 4 5 6\n", false, {"", "IPTYPE=1.0", err, "data"}},
      {"DC type", "IPTYPE=1\n1 2 3 4 5 6\n", true, {"", dc, "1 2 3 4 5 6", "data"}},
      {"IP type 3", "IPTYPE=3\n1 2 3 4 5 6\n", false, {"", ip, "1 2 3 4 5 6", "data"}},
      {"IP type 0", "1 2 3 4 5 6\nIPTYPE=0\n1 2 3 4 5 6\n", false, {"", ip, "1 2 3 4 5 6", "data"}},
      {"type before a malformed line", "IPTYPE=5\nfoo\n", false, {"", ip, "foo", "data"}},
      {"two IPTYPE lines", "IPTYPE=2\nIPTYPE=1\n1 2 3 4 5 6\n", false, {"", "IPTYPE=1", err, "data"}},
      {"lower-case keyword", "iptype=2\n1 2 3 4 5 6\n", false, {"", "iptype=2", err, "data"}},
      {"keyword after column 1", " IPTYPE=2\n1 2 3 4 5 6\n", false, {"", " IPTYPE=2", err, "data"}},
      {"blank before equals sign", "IPTYPE =2\n1 2 3 4 5 6\n", false, {"", "IPTYPE =2", err, "data"}},
      {"IPTYPE at the end", "1 2 3 4 5 6\nIPTYPE=2\n", false, {"", "IPTYPE=2", err, "data"}},
      {"IPTYPE then comments at the end", "1 2 3 4 5 6\nIPTYPE=2\n! end\n\n", false, {"", "", err, "data"}},
      {"IPTYPE then a comment at the end", "1 2 3 4 5 6\nIPTYPE=2\n! end\n", false, {"", "! end", err, "data"}},
      {"invalid IPTYPE at the end", "1 2 3 4 5 6\nIPTYPE=3\n", false, {"", ip, "IPTYPE=3", "data"}},
      {"IPTYPE between data", "1 2 3 4 5 6\nIPTYPE=2\nIPTYPE=2\n", false, {"", "IPTYPE=2", err, "data"}},
      // Second pass.
      {"value not a number", "1 2 3 4 5 6\n1 2 3 4 x 1\n", true, {"", "1 2 3 4 x 1", err, "data"}},
      {"first value not a number", "1 2 3 4 x 1\n", true, {"", "1 2 3 4 x 1", err, "data"}},
      {"positions alone", "1 2 3 4\n", true, {"", "1 2 3 4", err, "data"}},
      {"later line without deviation", "1 2 3 4 5 6\n1 2 3 4 5\n", true, {"", "1 2 3 4 5", err, "data"}},
      {"zero deviation", "1 2 3 4 5 6\n1 2 3 4 5 0  ! zero\n", true, {"", "1 2 3 4 5 0  ! zero", sdev, "data"}},
      {"negative deviation", "1 2 3 4 5 -1e-300\n", true, {"", "1 2 3 4 5 -1e-300", sdev, "data"}},
      {"empty deviation", "1 2 3 4 5,,\n", true, {"", "1 2 3 4 5,,", sdev, "data"}},
      {"slash after the positions", "1 2 3 4 /\n", true, {"", "1 2 3 4 /", sdev, "data"}},
      // A fault of the values is reported only when no line fails the
      // positions, types or IPTYPE lines; the first such fault is reported.
      {"value fault, then positions missing", "1 2 3 4 x 1\n1 2 3\n", true, {"", "1 2 3", err, "data"}},
      {"deviation fault, then a type fault", "1 2 3 4 5 0\nIPTYPE=1\n1 2 3 4 5 6\n", true, {"", dc, "1 2 3 4 5 6", "data"}},
      {"value fault, then IPTYPE at the end", "1 2 3 4 x 1\nIPTYPE=2\n", false, {"", "IPTYPE=2", err, "data"}},
      {"deviation fault before a value fault", "1 2 3 4 5 0\n1 2 3 4 x 1\n", true, {"", "1 2 3 4 5 0", sdev, "data"}},
      {"value fault before a deviation fault", "1 2 3 4 5 6\n1 2 3 4 x 1\n1 2 3 4 5 0\n", true,
       {"", "1 2 3 4 x 1", err, "data"}},
  });
}

}  // namespace
}  // namespace quorvane
