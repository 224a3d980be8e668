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
    saved_ = ::dup(fd_);
    ::dup2(tmp_, fd_);
  }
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
  r.stopped = !returned;
  std::fflush(stdout);
  std::fflush(stderr);
  r.err = err.finish();
  r.out = out.finish();
  return r;
}

RunResult run_program(const std::vector<std::string>& args, const std::string& dir) {
  return run_executable(QUORVANE_EXE, args, dir);
}

RunResult run_executable(const std::string& exe_path, const std::vector<std::string>& args, const std::string& dir) {
  std::string base = std::filesystem::temp_directory_path().string() + "/quorvane-run-" + std::to_string(::getpid());
  std::string out_path = base + ".out";
  std::string err_path = base + ".err";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    std::string exe = exe_path;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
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
  std::filesystem::current_path(old_cwd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace quorvane::testing
