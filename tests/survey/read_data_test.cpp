#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "survey_fixture.hpp"

namespace quorvane {
namespace {

namespace sd = survey_data;
using testing::crlf;
using testing::write_file;
using testing::ReadOptions;
using testing::RunResult;
using V = testing::Reals;
using I = testing::Ints;

class ReadData : public testing::SurveyTest {};

TEST_F(ReadData, LayoutChosenByLineOne) {
  const std::string cc_body = "1\n0 1 1\n2 3 4 5\n";
  const std::string general_body = "0 1 2 3 4 5\n";
  struct Case {
    std::string name, header, body;
    bool common;
  };
  // COMMON_CURRENT selects the common-current layout only when it starts in column 1 and nothing
  // but blanks or a CR follow it within column 100. The header is kept padded or cut to 100
  // columns.
  const std::vector<Case> cases = {
      {"keyword", "COMMON_CURRENT", cc_body, true},
      {"keyword and blanks", "COMMON_CURRENT     \r", cc_body, true},
      {"text after column 100", testing::pad_to("COMMON_CURRENT", 100) + "more", cc_body, true},
      {"keyword and a comment", "COMMON_CURRENT ! header", general_body, false},
      {"keyword after a blank", " COMMON_CURRENT", general_body, false},
      {"lower case", "common_current", general_body, false},
      {"a title like a datum", "0 1 2 3 4 5", general_body, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = read(c.header + "\n" + c.body);
    expect_success(r);
    EXPECT_EQ(sd::common_current, c.common);
    EXPECT_EQ(sd::data_header, testing::pad_to(c.header.substr(0, c.header.find('\r')), 100));
    EXPECT_EQ(sd::ndat, 1);
  }
}

// Trailing blanks of the name are dropped in the message, and when opening, as the next case
// shows.
TEST_F(ReadData, MissingFile) {
  reset_module();
  RunResult r = testing::run_captured([] {
    open_log();
    read_data("no such file  ", false, false, true);
  });
  expect_message(r, {"", " ERROR: data location file not found: no such file"});
}

TEST_F(ReadData, FileNameWithTrailingBlanks) {
  write_file("data", "title\n0 1 2 3 4 5\n");
  RunResult r = testing::run_captured([] {
    open_log();
    read_data("data   ", false, false, true);
  });
  expect_success(r);
  EXPECT_EQ(log(), counts_log(1, 1));
}

TEST_F(ReadData, ZRefusedInTheGeneralFormat) {
  // Z positions are refused before any datum is stored, so ndat stays 0.
  RunResult r = read("title\n0 1 2 3 4 5\n", {.use_z = true});
  expect_message(r, {"", "The Z locations in the data file can only be used with the", "common current format.",
                     "data"});
  EXPECT_EQ(sd::ndat, 0);
}

TEST_F(ReadData, NoData) {
  const std::vector<std::string> message = {"", "Error: there is no data.", "data"};
  // The count lines still reach the log, with ncur as read (0, -3 or 1), before the message; the
  // run stops with status 0.
  for (const std::string& content :
       {std::string("title\n"), std::string("title\n! only a comment\n\n"), std::string("COMMON_CURRENT\n0\n"),
        std::string("COMMON_CURRENT\n-3\n"), std::string("COMMON_CURRENT\n1\n0 1 0\n")}) {
    SCOPED_TRACE(content);
    RunResult r = read(content);
    EXPECT_EQ(r.out, crlf(message));
    EXPECT_EQ(log(), counts_log(sd::ncur, 0) + crlf(message));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ReadData, NegativeLocationCountStopsTheIndex) {
  // Counts of -1 and 1 leave the end of the location index out of step with ndat. That stops the
  // run with the check's text on standard error and status 0. Counts of INT_MIN test the same
  // check where the running sum would leave the int range.
  RunResult r = read("COMMON_CURRENT\n2\n0 1 -1\n0 1 1\n2 3 4 5\n");
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "idat_idx(ncur+1)-1 /= ndat\r\n");
  EXPECT_EQ(log(), counts_log(2, 1));
  // Counts so negative that the index would leave the integer range.
  r = read("COMMON_CURRENT\n3\n0 1 -2147483648\n0 1 -2147483648\n0 1 1\n2 3 4 5\n");
  EXPECT_EQ(r.err, "idat_idx(ncur+1)-1 /= ndat\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ReadData, DataIndex) {
  RunResult r = read("COMMON_CURRENT\n3\n0 1 2\n1 2 1\n2 3 1\n1 2 1\n3 4 1\n4 5 4\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n");
  expect_success(r);
  // Counts 2, 1 and 4 give first indices 1, 1+2 and 3+1, and the end marker 4+4.
  EXPECT_EQ(vec(sd::idat_idx), (I{1, 3, 4, 8}));
}

TEST_F(ReadData, MakeUpOfIpData) {
  const std::string mixed =
      "title\n0 1 2 3 1 1\n0 1 2 3 1 1\nIPTYPE=2\n0 1 2 3 1 1\n0 1 2 3 1 1\n0 1 2 3 1 1\n"
      "IPTYPE=1\n0 1 2 3 1 1\n0 1 2 3 1 1\n";
  struct Case {
    std::string name, data;
    ReadOptions opt;
    std::vector<std::string> lines;
  };
  // In the mixed file, the two data before IPTYPE=2 (IP default, type 1) and the two after
  // IPTYPE=1 make 4 chargeabilities; the three between make 3 secondary potentials. DC reads add
  // no lines.
  const std::vector<Case> cases = {
      {"chargeabilities", "title\n0 1 2 3 1 1\n", {.dc_data = false}, {"All IP data are apparent chargeabilities.", ""}},
      {"secondary potentials", "title\nIPTYPE=2\n0 1 2 3 1 1\nIPTYPE=2\n0 1 2 3 1 1\n", {.dc_data = false},
       {"All IP data are secondary potentials.", ""}},
      {"mixed", mixed, {.dc_data = false},
       {"IP data is made up of:", "     # of apparent chargeabilities:    4", "         # of secondary potentials:    3",
        ""}},
      {"positions only", "title\nIPTYPE=2\n0 1 2 3\n", {.loc_only = true, .dc_data = false},
       {"All IP data are secondary potentials.", ""}},
      {"DC data", "title\n0 1 2 3 1 1\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = read(c.data, c.opt);
    expect_success(r);
    EXPECT_EQ(log(), counts_log(sd::ncur, sd::ndat, c.opt.loc_only) + crlf(c.lines));
  }
}

TEST_F(ReadData, LargeCountsShowAsAsterisks) {
  std::string data = "COMMON_CURRENT\n1\n0 1 100000\n";
  for (int k = 0; k < 100000; ++k) data += "2 3\n";
  // A count wider than the five-column field prints as five asterisks.
  RunResult r = read(data, {.loc_only = true});
  expect_success(r);
  EXPECT_EQ(log(), crlf({"electrode locations were read from: data", "       # of current locations:    1",
                         "                    # of data:*****"}));
}

TEST_F(ReadData, SecondReadRunsOutOfMemory) {
  const std::vector<std::string> oom = {"", "ERROR: Not enough memory, program terminated!", ""};
  // With no module reset between the two calls, the second ends in the out-of-memory message after
  // the first call's counts are logged, in either layout.
  for (const std::string& content : {std::string("title\n0 1 2 3 4 5\n"), std::string("COMMON_CURRENT\n1\n0 1 1\n2 3 4 5\n")}) {
    SCOPED_TRACE(content);
    reset_module();
    write_file("data", content);
    RunResult r = testing::run_captured([] {
      open_log();
      read_data("data", false, false, true);
      read_data("data", false, false, true);
    });
    EXPECT_EQ(r.out, crlf(oom));
    EXPECT_EQ(log(), counts_log(1, 1) + crlf(oom));
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ReadData, EmptyFileIsARunTimeFailure) {
  RunResult r = read("");
  EXPECT_TRUE(r.stopped);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("data"), std::string::npos);
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace quorvane
