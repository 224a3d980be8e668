/*
 * Checks how model weights are read into three nx by nz arrays, S, X and Z. get_weights dispatches
 * on a code: 0 sets every weight to 1, 1 reads one weighting file holding all three sets, 2 reads
 * up to three separate weight files, and 3 or -1 stop. read_weighting_file,
 * read_three_weight_files and read_weight_file are also driven directly. Every array is filled
 * with 7 before a call, so the cells a reader leaves alone stay visible. run reads a fresh mesh
 * for each test, while begin_case lets a table of cases share one mesh and one set of arrays.
 */
#include "quorvane/objective/model_weights.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::RunResult;
using testing::run_captured;
using testing::write_file;

// The mesh reader's lines at the head of the log; log() strips them.
const std::string mesh_log = crlf({"", "mesh was read from: mesh"});

// Values 1..n, x fastest, one set on a line.
std::string values(int first, int n) {
  std::string s;
  // Numbers from first to first + n - 1, space-separated and ending in a newline; values(21, 3) is
  // "21 22 23\n".
  for (int v = first; v < first + n; ++v) s += std::to_string(v) + (v + 1 < first + n ? " " : "\n");
  return s;
}

class Weights : public testing::TempDirTest {
 protected:
  // A mesh of nx by nz cells, read in the run; the three arrays nx by nz,
  // every element 7 before the call.
  RunResult run(const std::function<void()>& call, int nx = 4, int nz = 3) {
    // The mesh is written in the same form as begin_case's 4 by 3 one and read inside the run, so
    // its log lines come before the call's.
    write_file("mesh", "1\n0 " + std::to_string(nx) + " " + std::to_string(nx) + "\n1\n0 " + std::to_string(nz) +
                           " " + std::to_string(nz) + "\n");
    return run_captured([&] {
      open_log();
      read_mesh("mesh");
      for (Array2<double>* w : {&s, &x, &z}) {
        w->allocate(nx, nz);
        w->fill(7.0);
      }
      call();
    });
  }
  // For tables of cases run one after the other in one process: opens a fresh
  // log and, the first time, reads a 4 by 3 mesh and allocates the arrays.
  void begin_case() {
    open_log();
    // Later cases keep the mesh and arrays, along with whatever the earlier case wrote into them;
    // a case that needs fresh values refills them itself, as WeightFileCounts does for x.
    if (mesh_data::xnode.allocated()) return;
    write_file("mesh", "1\n0 4 4\n1\n0 3 3\n");
    read_mesh("mesh");
    for (Array2<double>* w : {&s, &x, &z}) {
      w->allocate(4, 3);
      w->fill(7.0);
    }
  }
  // The log without the mesh reader's lines.
  static std::string log() {
    std::string l = read_file("quorvane.log");
    // Stripped only when the log begins with those lines.
    if (l.rfind(mesh_log, 0) == 0) l.erase(0, mesh_log.size());
    return l;
  }
  // The array as rows of values, top row first.
  static std::vector<std::vector<double>> rows(const Array2<double>& w) {
    std::vector<std::vector<double>> r;
    // Row k holds w(1..extent(1), k), so rows run from the first k to the last.
    for (int k = 1; k <= w.extent(2); ++k) {
      r.emplace_back();
      for (int i = 1; i <= w.extent(1); ++i) r.back().push_back(w(i, k));
    }
    return r;
  }
  using Rows = std::vector<std::vector<double>>;
  static Rows all(double v, int nx = 4, int nz = 3) { return Rows(nz, std::vector<double>(nx, v)); }

  Array2<double> s, x, z;
};

TEST_F(Weights, CodeZeroSetsEveryWeightToOne) {
  auto r = run([&] { get_weights(0, {}, s, x, z); });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(rows(s), all(1.0));
  EXPECT_EQ(rows(x), all(1.0));
  EXPECT_EQ(rows(z), all(1.0));
}

TEST_F(Weights, OtherCodesAreAConsistencyStop) {
  // These codes stop before any file is read or any array touched, so S keeps its 7s and nothing
  // is logged.
  for (int code : {3, -1}) {
    SCOPED_TRACE(code);
    write_file("w", "4 3\n");
    auto r = run_captured([&] {
      begin_case();
      get_weights(code, std::vector<std::string>{"w", "w", "w"}, s, x, z);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bad weight_input\r\n");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(rows(s), all(7.0));
  }
}

// The weighting file of a 4 by 3 mesh: 12 S, 9 X and 8 Z weights.
const std::string good_header = "4 3\n";
// On a 4 by 3 mesh S has 4·3 = 12 values, X has (4-1)·3 = 9 and Z has 4·(3-1) = 8. The S set spans
// two lines, and the 99 after its twelfth value on the same line is not read.
const std::string good_sets = "11 12 13 14\n15 16 17 18 19 20 21 22 99 ! one too many\n"  // S
                              "31 32 33 34 35 36 37 38 39\n"                              // X
                              "51 52 53 54\n55 56 57 58";                                 // Z

TEST_F(Weights, WeightingFileFillsTheThreeSets) {
  write_file("w.txt", good_header + good_sets + "\n");
  // The trailing space is dropped from the logged name, and with code 1 only the first name is
  // used.
  const std::vector<std::string> files = {"w.txt ", "ignored"};
  auto r = run([&] { get_weights(1, files, s, x, z); });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(log(), crlf({"weights were read from: w.txt"}));
  EXPECT_EQ(rows(s), (Rows{{11, 12, 13, 14}, {15, 16, 17, 18}, {19, 20, 21, 22}}));
  // X leaves its last column at 7 and Z its last row; the builder fills those from their
  // neighbours.
  EXPECT_EQ(rows(x), (Rows{{31, 32, 33, 7}, {34, 35, 36, 7}, {37, 38, 39, 7}}));
  EXPECT_EQ(rows(z), (Rows{{51, 52, 53, 54}, {55, 56, 57, 58}, {7, 7, 7, 7}}));
}

TEST_F(Weights, WeightingFileEndings) {
  struct Case {
    const char* name;
    std::string tail;  // after the last Z weight's value
    bool surplus;
  };
  // Anything after the last Z value on its own line is ignored, as are blank, text and comment
  // lines that follow. A further value on a later line, including a slash or a lone comma, is a
  // surplus that stops the run.
  const Case cases[] = {
      {"end of file", "", false},
      {"blank lines", "\n\n   \n\n", false},
      {"a number on the last weight's line", " 59 60\n", false},
      {"a line of text", "\nthe end\n", false},
      {"a comment line", "\n! done\n", false},
      {"a number after blank lines", "\n\n\n  1.5\n", true},
      {"a number on the next line", "\n0\n", true},
      {"a slash", "\n/\n", true},
      {"an empty value", "\n,\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("w.txt", good_header + good_sets + c.tail);
    auto r = run_captured([&] {
      begin_case();
      read_weighting_file("w.txt", s, x, z);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Every case reads the whole Z set before any surplus check; z(4, 2) holds its last value, 58.
    EXPECT_EQ(z(4, 2), 58.0);
    const auto surplus = crlf({"", "Error: too many values in the weighting file: w.txt",
                               "The file could be a for a previous version of the code.", ""});
    EXPECT_EQ(r.stopped, c.surplus);
    EXPECT_EQ(r.out, c.surplus ? surplus : "");
    EXPECT_EQ(log(), c.surplus ? surplus : crlf({"weights were read from: w.txt"}));
  }
}

TEST_F(Weights, WeightingFileErrors) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> read_error = {"", "Error reading the weighting file: w.txt"};
  const std::vector<std::string> dimension = {"", "Erorr: Incorrect dimension in weighting file ", "w.txt"};
  // Header counts that differ from the 4 by 3 mesh give the dimension message. A malformed count
  // or a short set gives the read message, and so does a comment line inside a set, unlike one
  // after the last set.
  const Case cases[] = {
      {"swapped counts", "3 4\n" + good_sets, dimension},
      {"wrong z count", "4 4\n" + good_sets, dimension},
      {"decimal count", "4.0 3\n" + good_sets, read_error},
      {"empty file", "", read_error},
      {"one count", "4\n", read_error},
      {"S set short", "4 3\n" + values(1, 11), read_error},
      {"X set short", "4 3\n" + values(1, 12) + values(1, 8), read_error},
      {"Z set short", "4 3\n" + values(1, 12) + values(1, 9) + values(1, 7), read_error},
      {"word in X set", "4 3\n" + values(1, 12) + "1 2 3 four 5 6 7 8 9\n" + values(1, 8), read_error},
      {"comment line in Z set", "4 3\n" + values(1, 12) + values(1, 9) + "! z\n" + values(1, 8), read_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("w.txt", c.content);
    auto r = run_captured([&] {
      begin_case();
      // Trailing spaces in the name are dropped from the messages.
      read_weighting_file("w.txt  ", s, x, z);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    // Both messages go to standard output and the log, not to the error stream.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, crlf(c.lines));
    EXPECT_EQ(log(), crlf(c.lines));
  }
}

TEST_F(Weights, WeightingFileMissingOrBlankName) {
  for (const char* name : {"absent.txt", "   "}) {
    SCOPED_TRACE(name);
    auto r = run_captured([&] {
      open_log();
      read_weighting_file(name, s, x, z);
    });
    // A blank name leaves nothing after the colon.
    const std::string want = crlf({"", std::string(" ERROR: weights file not found: ") + (name[0] == ' ' ? "" : name)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(read_file("quorvane.log"), want);
  }
}

TEST_F(Weights, WeightingFileOfOneColumnTakesNoLineForTheXSet) {
  // nx = 1: no X weights; the line after the S weights holds the Z weights.
  write_file("w.txt", "1 3\n1 2 3\n4 5\n");
  auto r = run([&] { read_weighting_file("w.txt", s, x, z); }, 1, 3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(log(), crlf({"weights were read from: w.txt"}));
  EXPECT_EQ(rows(s), (Rows{{1}, {2}, {3}}));
  EXPECT_EQ(rows(x), all(7.0, 1, 3));
  EXPECT_EQ(rows(z), (Rows{{4}, {5}, {7}}));
}

TEST_F(Weights, WeightingFileOfOneRowTakesNoLineForTheZSet) {
  // With nz = 1 the second line is the X set of (3-1)·1 = 2 values, and Z has none.
  write_file("w.txt", "3 1\n1 2 3\n4 5\n");
  auto r = run([&] { read_weighting_file("w.txt", s, x, z); }, 3, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(rows(x), (Rows{{4, 5, 7}}));
  EXPECT_EQ(rows(z), all(7.0, 3, 1));
}

TEST_F(Weights, ThreeWeightFiles) {
  write_file("s.txt", "3 2\n1 2 3\n4 5 6 ! rows 1 and 2\n");
  write_file("z.txt", "4 3 ! whole\n" + values(21, 12));
  // s.txt covers only a 3 by 2 block of the 4 by 3 mesh, and the blank X name sets x to 1
  // throughout. Trailing spaces in names and comments after the counts are ignored.
  const std::vector<std::string> files = {"s.txt  ", "   ", "z.txt"};
  auto r = run([&] { get_weights(2, files, s, x, z); });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(log(), crlf({"S weights were read from: s.txt", "Z weights were read from: z.txt"}));
  // Cells outside the file's block keep their 7s.
  EXPECT_EQ(rows(s), (Rows{{1, 2, 3, 7}, {4, 5, 6, 7}, {7, 7, 7, 7}}));
  EXPECT_EQ(rows(x), all(1.0));
  EXPECT_EQ(rows(z), (Rows{{21, 22, 23, 24}, {25, 26, 27, 28}, {29, 30, 31, 32}}));
}

TEST_F(Weights, ThreeBlankNamesAreCodeZero) {
  const std::vector<std::string> files = {"", " ", "  "};
  auto r = run([&] { read_three_weight_files(files, s, x, z); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err + log(), "");
  EXPECT_EQ(rows(s), all(1.0));
  EXPECT_EQ(rows(x), all(1.0));
  EXPECT_EQ(rows(z), all(1.0));
}

TEST_F(Weights, WeightFileCounts) {
  struct Case {
    const char* name;
    std::string content;
    Rows want;
    std::vector<std::string> error;  // empty: read and logged
  };
  const std::vector<std::string> dimension = {"", "Erorr: Incorrect dimension in X weights file", "x.txt"};
  const std::vector<std::string> read_error = {"", "Error reading the X weights file: ", "x.txt"};
  // Zero or negative counts read no values, yet the file is still logged. Counts beyond the mesh's
  // 4 by 3 give the dimension message, even with zero columns. A short or malformed file gives the
  // read message and keeps the values read before the failure.
  const Case cases[] = {
      {"zero columns, end of file", "0 3", all(7.0), {}},
      {"negative rows", "2 -1\n", all(7.0), {}},
      {"one value", "1 1\n5 6 7\n8\n", {{5, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}}, {}},
      {"too many columns", "5 3\n" + values(1, 15), all(7.0), dimension},
      {"too many rows", "4 4\n" + values(1, 16), all(7.0), dimension},
      {"too many rows, no columns", "0 4\n", all(7.0), dimension},
      {"one value short", "2 2\n1 2 3\n", {{1, 2, 7, 7}, {3, 7, 7, 7}, {7, 7, 7, 7}}, read_error},
      {"decimal count", "2.0 2\n1 2 3 4\n", all(7.0), read_error},
      {"empty file", "", all(7.0), read_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("x.txt", c.content);
    auto r = run_captured([&] {
      begin_case();
      // begin_case keeps x between cases, so it is refilled here.
      x.fill(7.0);
      // Trailing spaces in the label are dropped from the messages.
      read_weight_file("x.txt", "X weights  ", x);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rows(x), c.want);
    if (c.error.empty()) {
      EXPECT_FALSE(r.stopped);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(log(), crlf({"X weights were read from: x.txt"}));
    } else {
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.out, crlf(c.error));
      EXPECT_EQ(log(), crlf(c.error));
    }
  }
}

TEST_F(Weights, WeightFileFillsTheLeadingBlockOfAnyArray) {
  // The file's 2 columns, not the array's 5, set the stride: value 3 goes to w(1, 2).
  write_file("w.txt", "2 3\n1 2 3 4 5 6\n");
  auto r = run_captured([] {
    open_log();
    Array2<double> w;
    w.allocate(5, 3);
    w.fill(0.0);
    read_weight_file("w.txt", "S weights", w);
    EXPECT_EQ(w(1, 1), 1.0);
    EXPECT_EQ(w(2, 1), 2.0);
    EXPECT_EQ(w(3, 1), 0.0);
    EXPECT_EQ(w(1, 2), 3.0);
    EXPECT_EQ(w(2, 3), 6.0);
    EXPECT_EQ(w(5, 3), 0.0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("quorvane.log"), crlf({"S weights were read from: w.txt"}));
}

TEST_F(Weights, MissingFileInTheMiddleOfThree) {
  // Files are read in S, X, Z order, and the missing X file stops the run. S is already filled and
  // logged, while Z is never read.
  write_file("s.txt", "4 3\n" + values(1, 12));
  write_file("z.txt", "4 3\n" + values(1, 12));
  const std::vector<std::string> files = {"s.txt", "nox.txt ", "z.txt"};
  auto r = run([&] { get_weights(2, files, s, x, z); });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, crlf({"", " ERROR: X weights file not found: nox.txt"}));
  EXPECT_EQ(log(), crlf({"S weights were read from: s.txt", "", " ERROR: X weights file not found: nox.txt"}));
  EXPECT_EQ(s(4, 3), 12.0);
  EXPECT_EQ(rows(z), all(7.0));
}

TEST_F(Weights, TooFewNamesOrTooSmallArraysAreAConsistencyStop) {
  // Code 2 needs three names and code 1 needs one. The check stops before any array is set.
  auto r = run([&] { get_weights(2, std::vector<std::string>{"a", "b"}, s, x, z); });
  EXPECT_EQ(r.err, "size(weight_files) < 3\r\n");
  EXPECT_EQ(rows(s), all(7.0));
  r = run_captured([&] { get_weights(1, {}, s, x, z); });
  EXPECT_EQ(r.err, "size(weight_files) < 1\r\n");
  r = run_captured([&] {
    Array2<double> small;
    // An X array of 4 by 2 is short of the mesh's 3 rows, so the size check stops the read.
    small.allocate(4, 2);
    read_weighting_file("w.txt", s, small, z);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "size(x_weights) < (nx, nz)\r\n");
}

}  // namespace
}  // namespace quorvane
