// Shared helpers of the tests.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/array.hpp"

namespace quorvane::testing {

// What a run printed and how it ended.
struct RunResult {
  int status = 0;    // exit status that the run would end the process with
  std::string out;   // standard output (the console)
  std::string err;   // standard error
  bool stopped = false;  // the body ended through a stop of any kind
};

// Runs body as the program's handler would (a stop becomes an exit status and
// a standard-error line, every open stream is closed), capturing standard
// output and standard error.
RunResult run_captured(const std::function<void()>& body);

// Runs the built quorvane program with args in directory dir, capturing
// standard output and standard error. in_child, when given, runs in the
// child process just before the program starts (to set limits, signals or
// other standard streams).
RunResult run_program(const std::vector<std::string>& args, const std::string& dir,
                      const std::function<void()>& in_child = {});
// The same in two halves: start_program returns the child's process id at
// once, finish_program waits for it to end.
int start_program(const std::vector<std::string>& args, const std::string& dir,
                  const std::function<void()>& in_child = {});
RunResult finish_program(int pid);
// The same for any program.
int start_executable(const std::string& exe_path, const std::vector<std::string>& args, const std::string& dir,
                     const std::function<void()>& in_child = {});
RunResult run_executable(const std::string& exe_path, const std::vector<std::string>& args, const std::string& dir);

// Runs body as run_captured does, but in a child process in the working
// folder, after prepare (to take another user, refuse system calls, ...).
// The body's own test assertions are not seen: the caller checks what it left.
RunResult run_in_child(const std::function<void()>& prepare, const std::function<void()>& body);

// Whole-file helpers (bytes as they are).
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The paths of the files in a folder whose names begin with a dot, as the
// temporary files of a replacement do.
std::vector<std::string> hidden_files(const std::string& folder);

// Joins lines, each ended with CR LF, as the system writes them.
std::string crlf(const std::vector<std::string>& lines);

// A fixture that runs each test in a fresh temporary directory (made the
// working directory for the test, removed afterwards).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;
  std::string old_cwd_;
};

}  // namespace quorvane::testing

namespace quorvane {
// An array's elements compare with a plain vector of the same values, found
// by argument-dependent lookup through the arrays' allocator.
template <typename T, typename A, typename B>
  requires(!std::is_same_v<A, B>)
bool operator==(const std::vector<T, A>& x, const std::vector<T, B>& y) {
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}
}  // namespace quorvane

