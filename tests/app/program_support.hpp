// Helpers of the tests that run the quorvane program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::testing {

// Four cells of 25 in x (nodes 0, 25, 50, 75, 100), two of 25 in z (nodes 0, 25, 50).
inline const std::string mesh_4x2 = "1\n0. 100. 4\n1\n0. 50. 2\n";

// The log of a run that got past the mesh file "mesh".
inline std::string mesh_log() { return crlf({"", "mesh was read from: mesh"}); }

inline std::string unchecked(const std::string& diagnostic) {
  return crlf({"quorvane: run-time failure: " + diagnostic});
}

// One model line of the 13-column fields for a row pattern of digits: the
// digit d stands for the value d.
inline std::string digits_row(const std::string& pattern) {
  std::string row;
  for (char c : pattern) row += std::string("  ") + c + ".00000E+00";
  return row;
}

// A model file of the 4 by 2 mesh from two row patterns.
inline std::string model_4x2(const std::string& row1, const std::string& row2) {
  return crlf({"    4    2", digits_row(row1), digits_row(row2)});
}

// count copies of a field.
inline std::string repeat(const std::string& field, int count) {
  std::string s;
  for (int n = 0; n < count; ++n) s += field;
  return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// What one run must leave behind, byte for byte.
struct Expected {
  int status = 0;
  std::string out;
  std::string err;
  std::string log;       // absent when empty and log_made is false
  bool log_made = true;  // whether "quorvane.log" exists
  std::string model;     // the output file "out"; absent when empty
};

inline void expect_run(const RunResult& r, const std::string& where, const Expected& e) {
  EXPECT_EQ(r.status, e.status);
  EXPECT_EQ(r.out, e.out);
  EXPECT_EQ(r.err, e.err);
  EXPECT_EQ(file_exists(where + "/quorvane.log"), e.log_made);
  if (e.log_made) {
    EXPECT_EQ(read_file(where + "/quorvane.log"), e.log);
  }
  EXPECT_EQ(file_exists(where + "/out"), !e.model.empty());
  if (!e.model.empty()) {
    EXPECT_EQ(read_file(where + "/out"), e.model);
  }
}

// A run that writes its model file, with nothing on the console.
inline Expected wrote(std::string log, std::string model) {
  Expected e;
  e.log = std::move(log);
  e.model = std::move(model);
  return e;
}

// A run that ends with a message on the console, repeated in the log.
inline Expected reported(std::string out, std::string log) {
  Expected e;
  e.out = std::move(out);
  e.log = std::move(log);
  return e;
}

// A run that ends as an unchecked failure.
inline Expected failed(const std::string& diagnostic, std::string log) {
  Expected e;
  e.status = 2;
  e.err = unchecked(diagnostic);
  e.log = std::move(log);
  return e;
}

// One run of the program in a folder of its own.
struct ProgramRun {
  std::string name;
  Files files;
  Expected expected;
  std::vector<std::string> args = {"mesh", "ctl", "out"};
};

class ProgramTest : public TempDirTest {
 protected:
  // A fresh folder for one run of the program, holding the given files (a
  // file name may include folders).
  std::string folder(const std::string& name, const Files& files) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(path);
    for (const auto& [file, content] : files) {
      std::filesystem::path target = path + "/" + file;
      std::filesystem::create_directories(target.parent_path());
      write_file(target.string(), content);
    }
    return path;
  }

  void check_runs(const std::vector<ProgramRun>& runs) {
    int n = 0;
    for (const ProgramRun& run : runs) {
      SCOPED_TRACE(run.name);
      std::string where = folder("case" + std::to_string(n++), run.files);
      expect_run(run_program(run.args, where), where, run.expected);
    }
  }
};

}  // namespace quorvane::testing
