// Shared fixture of the survey data tests: writes a data file, runs read_data
// as the program would and gives the module's arrays as vectors.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/array.hpp"
#include "quorvane/common/streams.hpp"
#include "module_reset.hpp"
#include "support/test_support.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane::testing {

// s padded with blanks to n characters.
inline std::string pad_to(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

using Reals = std::vector<double>;
using Ints = std::vector<int>;

struct ReadOptions {
  bool loc_only = false;
  bool use_z = false;
  bool dc_data = true;
};

// A file that ends the read with a message: the lines after line 1, the kind
// of data and the message's lines.
struct MessageCase {
  std::string name, data;
  bool dc_data;
  std::vector<std::string> lines;
  bool use_z = false;
};

class SurveyTest : public TempDirTest {
 protected:
  static void reset_module() { reset_survey_module(); }

  // Writes content to the file "data" and reads it with a fresh log and module.
  RunResult read(const std::string& content, ReadOptions opt = {}) {
    reset_module();
    write_file("data", content);
    return run_captured([&] {
      open_log();
      read_data("data", opt.loc_only, opt.use_z, opt.dc_data);
    });
  }

  static std::string log() { return read_file("quorvane.log"); }

  // The log of a successful read: the read-from line and the two count lines.
  static std::string counts_log(int ncur, int ndat, bool loc_only = false) {
    return crlf({std::string(loc_only ? "electrode locations" : "data") + " were read from: data",
                 "       # of current locations:" + pad5(ncur),
                 "                    # of data:" + pad5(ndat)});
  }
  static std::string pad5(int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
  }

  // A read that ended in an error message: console and log as given, exit 0.
  static void expect_message(const RunResult& r, const std::vector<std::string>& lines,
                             const std::string& log_before = "") {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, crlf(lines));
    EXPECT_EQ(log(), log_before + crlf(lines));
  }
  static void expect_success(const RunResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }

  // Reads line1 followed by each case's data and compares the message.
  void expect_messages(const std::string& line1, const std::vector<MessageCase>& cases) {
    for (const MessageCase& c : cases) {
      SCOPED_TRACE(c.name);
      RunResult r = read(line1 + "\n" + c.data, {.use_z = c.use_z, .dc_data = c.dc_data});
      expect_message(r, c.lines);
    }
  }

  template <typename T>
  static std::vector<T> vec(const Array1<T>& a) {
    return {a.vector().begin(), a.vector().end()};
  }
};

}  // namespace quorvane::testing
