/*
 * Runs code under test with standard output and error captured. This happens either in this
 * process, by pointing descriptors 1 and 2 at temporary files, or in a forked child whose streams
 * go to files named after its pid in the temporary folder. start_child forks and redirects, and
 * start_executable and run_in_child hand it a body. finish_program waits for the pid, turns the
 * wait status into an exit status, and reads and removes both files, so each started pid is to be
 * finished once.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvane/common/stop.hpp"

namespace quorvane::testing {

namespace {

// Redirects a file descriptor into a temporary file for the lifetime of the object.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    char name[] = "/tmp/quorvane-capture-XXXXXX";
    tmp_ = ::mkstemp(name);
    path_ = name;
    // The original descriptor is duplicated before dup2 replaces it, so finish can put it back.
    saved_ = ::dup(fd_);
    ::dup2(tmp_, fd_);
  }
  // The descriptor is restored before the file is read, so later output goes where it went before.
  std::string finish() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(tmp_);
    std::string s = read_file(path_);
    std::remove(path_.c_str());
    return s;
  }

 private:
  int fd_;
  int tmp_;
  int saved_;
  std::string path_;
};

}  // namespace

RunResult run_captured(const std::function<void()>& body) {
  // Flushing here keeps text buffered earlier out of the capture; flushing after the body puts all
  // of its buffered text into the files.
  std::fflush(stdout);
  std::fflush(stderr);
  Capture out(1);
  Capture err(2);
  RunResult r;
  bool returned = false;
  r.status = run_guarded([&] {
    body();
    returned = true;
  });
  // returned is set only when body comes back normally, so a stop that run_guarded turned into a
  // status leaves it false.
  r.stopped = !returned;
  std::fflush(stdout);
  std::fflush(stderr);
  r.err = err.finish();
  r.out = out.finish();
  return r;
}

namespace {
// Where the run of process pid leaves its standard output and error.
std::string output_base(pid_t pid) {
  // The pid keeps concurrent children apart, and the parent builds the same name from the pid that
  // fork returned to it.
  return std::filesystem::temp_directory_path().string() + "/quorvane-run-" + std::to_string(pid);
}
}  // namespace

int start_program(const std::vector<std::string>& args, const std::string& dir,
                  const std::function<void()>& in_child) {
  return start_executable(QUORVANE_EXE, args, dir, in_child);
}

namespace {
// Starts a child process in dir with its standard output and error captured
// for finish_program; the child runs body, which does not return.
int start_child(const std::string& dir, const std::function<void()>& body) {
  // Without this flush the child would inherit, and later write out, a copy of text the parent had
  // already buffered.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string base = output_base(::getpid());
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int o = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // If body does return, for example when execv fails, the child exits with 127, as it does when
    // chdir fails.
    body();
    ::_exit(127);
  }
  return pid;
}
}  // namespace

int start_executable(const std::string& exe_path, const std::vector<std::string>& args, const std::string& dir,
                     const std::function<void()>& in_child) {
  return start_child(dir, [&] {
    if (in_child) in_child();
    // execv takes non-const char pointers, so the path and arguments are copied into strings that
    // live until the call.
    std::vector<char*> argv;
    std::string exe = exe_path;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
  });
}

RunResult run_in_child(const std::function<void()>& prepare, const std::function<void()>& body) {
  return finish_program(start_child(".", [&] {
    if (prepare) prepare();
    // _exit does not flush stdio, so this flush is what brings the body's output into the files.
    const int status = run_guarded(body);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }));
}

RunResult finish_program(int pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  // A death by signal is reported as 128 plus the signal, as shells do: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::string base = output_base(pid);
  r.out = read_file(base + ".out");
  r.err = read_file(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

RunResult run_program(const std::vector<std::string>& args, const std::string& dir,
                      const std::function<void()>& in_child) {
  return finish_program(start_program(args, dir, in_child));
}

RunResult run_executable(const std::string& exe_path, const std::vector<std::string>& args, const std::string& dir) {
  return finish_program(start_executable(exe_path, args, dir));
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> hidden_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().string());
  return names;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

void TempDirTest::SetUp() {
  old_cwd_ = std::filesystem::current_path().string();
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/quorvane-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(::mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
  // The old working directory is restored before the folder is removed, and the error_code form
  // leaves a failed removal unreported instead of throwing.
  std::filesystem::current_path(old_cwd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace quorvane::testing
