// Runs of the program whose outputs fail, or that are killed, as a careful
// user would meet them: a full device, a disk out of room, a file named twice,
// a run killed or interrupted while it writes, standard descriptors closed,
// pipes whose reader has gone; and a file name that holds a NUL byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/program_support.hpp"
#include "support/system_support.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

using OutputFailuresTest = ProgramTest;

const std::string good_ctl = "VALUE 1\n0\n";

TEST_F(OutputFailuresTest, OutputsThatCannotBeWrittenOrOpened) {
  const Files files = {{"mesh", mesh_4x2}, {"ctl", good_ctl}};
  const std::string message = " ERROR: mesh file not found: quorvane.log";
  check_runs({
      {"a full device",
       files,
       failed("write error on stream 7, file '/dev/full'", mesh_log()),
       {"mesh", "ctl", "/dev/full"}},
      // The log keeps its lines: the model never reaches the file.
      {"the log's file",
       files,
       failed("file already open on stream 10: stream 7, file 'quorvane.log'", mesh_log()),
       {"mesh", "ctl", "quorvane.log"}},
      {"the log's file by another path",
       files,
       failed("file already open on stream 10: stream 7, file './quorvane.log'", mesh_log()),
       {"mesh", "ctl", "./quorvane.log"}},
      // An open that checks its status reports the refusal as its missing file.
      {"the log as the mesh",
       files,
       reported(crlf({"", message}), crlf({"", message})),
       {"quorvane.log", "ctl", "out"}},
  });
}

TEST_F(OutputFailuresTest, ALogOrAConsoleOnAFullDevice) {
  // The log's first line is the mesh's.
  std::string where = folder("log", {{"mesh", mesh_4x2}, {"ctl", good_ctl}});
  fs::create_symlink("/dev/full", where + "/quorvane.log");
  RunResult r = run_program({"mesh", "ctl", "out"}, where);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unchecked("write error on stream 10, file 'quorvane.log'"));
  EXPECT_FALSE(file_exists(where + "/out"));

  where = folder("console", {});
  r = run_program({}, where, [] { ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, unchecked("write error on stream 6, file '(console)'"));
  EXPECT_FALSE(file_exists(where + "/quorvane.log"));
}

// The output is also the FILE background, and the disk has room for 1024
// bytes of a file: the background stays whole.
TEST_F(OutputFailuresTest, ADiskOutOfRoomLeavesTheBackgroundWhole) {
  const std::string mesh = "1\n0. 100. 20\n1\n0. 50. 5\n";
  const std::string background = "20 5\n" + repeat("1.5 ", 100) + "\n";
  const std::string where = folder("run", {{"mesh", mesh}, {"ctl", "FILE bg.mod\n0\n"}, {"bg.mod", background}});
  const RunResult r = run_program({"mesh", "ctl", "bg.mod"}, where, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unchecked("write error on stream 7, file 'bg.mod'"));
  EXPECT_EQ(read_file(where + "/bg.mod"), background);
  EXPECT_EQ(read_file(where + "/quorvane.log"), mesh_log() + crlf({"background was read from file:  bg.mod"}));
  EXPECT_TRUE(hidden_files(where).empty());
}

// Waits until a temporary file in the folder holds part of the model (for at
// most 20 seconds); false when none does.
bool wait_for_a_partly_written_temporary_file(const std::string& where) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& t : hidden_files(where)) {
      std::error_code ec;
      if (fs::file_size(t, ec) > 0 && !ec) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Killed once the model is partly written (2000 by 1000 cells, 26 MB): the
// old model stays under its name, and the log holds the lines written before.
TEST_F(OutputFailuresTest, ARunKilledWhileWritingLeavesTheOldModel) {
  const std::string mesh = "1\n0. 2000. 2000\n1\n0. 1000. 1000\n";
  const std::string where = folder("run", {{"mesh", mesh}, {"ctl", "VALUE 2\n1\n0 1000 0 500 3\n"}, {"out", "old"}});
  const int pid = start_program({"mesh", "ctl", "out"}, where);
  const bool partly_written = wait_for_a_partly_written_temporary_file(where);
  ::kill(pid, SIGKILL);
  const RunResult r = finish_program(pid);
  ASSERT_TRUE(partly_written);
  ASSERT_EQ(r.status, 128 + SIGKILL) << "the run ended before it was killed";
  EXPECT_EQ(read_file(where + "/out"), "old");
  EXPECT_EQ(read_file(where + "/quorvane.log"), mesh_log());
}

// Standard descriptors closed before the run: none of the run's files takes
// their number, so a closed console is a write error, a message still
// reaches the log, and a diagnostic does not land in it. Nor can a file
// named /dev/stdout reopen what holds a closed console for writing, and no
// /dev/null is needed to hold it. A descriptor that cannot be held ends the
// run before any file is opened.
TEST_F(OutputFailuresTest, ClosedStandardDescriptors) {
  const Files files = {{"mesh", mesh_4x2}, {"ctl", good_ctl}};
  const std::string message = " ERROR: mesh file not found: nomesh";
  const std::string console_failure = "write error on stream 6, file '(console)'";
  // What the child does after closing them, before the program starts.
  enum class Then { nothing, no_dev_null, no_folder_opens };
  struct Case {
    std::string name;
    std::vector<int> closed;
    std::vector<std::string> args;
    Files files;
    Expected expected;
    Then then = Then::nothing;
  };
  // A failure whose diagnostic goes nowhere, standard error being closed.
  const auto unseen = [](const std::string& log) {
    Expected e = failed("", log);
    e.err = "";
    return e;
  };
  Expected not_held;
  not_held.status = 2;
  not_held.err = crlf({"quorvane: run-time failure: standard descriptor 1 is closed and cannot be held"});
  not_held.log_made = false;
  const std::vector<Case> cases = {
      {"the console", {1}, {"nomesh", "ctl", "out"}, files, failed(console_failure, crlf({"", message}))},
      {"all three, with a message", {0, 1, 2}, {"nomesh", "ctl", "out"}, files, unseen(crlf({"", message}))},
      {"all three, a good run", {0, 1, 2}, {"mesh", "ctl", "out"}, files, wrote(mesh_log(), model_4x2("1111", "1111"))},
      // An empty control file is an unchecked failure.
      {"standard error", {2}, {"mesh", "ctl", "out"}, {{"mesh", mesh_4x2}, {"ctl", ""}}, unseen(mesh_log())},
      {"the console, the model named /dev/stdout",
       {1},
       {"mesh", "ctl", "/dev/stdout"},
       files,
       failed("cannot open for writing: stream 7, file '/dev/stdout'", mesh_log())},
      {"the console, without /dev/null", {1}, {"nomesh", "ctl", "out"}, files,
       failed(console_failure, crlf({"", message})), Then::no_dev_null},
      {"the console, no folder to hold it on", {1}, {"mesh", "ctl", "out"}, files, not_held, Then::no_folder_opens},
  };
  int n = 0;
  std::string skipped;  // the cases that the system does not allow
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = folder("case" + std::to_string(n++), c.files);
    const RunResult r = run_program(c.args, where, [&] {
      for (int fd : c.closed) ::close(fd);
      if (c.then == Then::no_dev_null) {
        // An empty /dev, in mounts of the child's own.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "size=16k") != 0)
          ::_exit(125);
      }
      if (c.then == Then::no_folder_opens) {
        std::vector<Refusal> folder_opens = {{SYS_openat, EMFILE, 2, O_DIRECTORY}};
#ifdef SYS_open
        folder_opens.push_back({SYS_open, EMFILE, 1, O_DIRECTORY});
#endif
        if (!refuse_calls(folder_opens)) ::_exit(125);
      }
    });
    if (r.status == 125) {
      skipped += " " + c.name + ";";
      continue;
    }
    expect_run(r, where, c.expected);
  }
  if (!skipped.empty())
    GTEST_SKIP() << "the system does not let a child take mounts of its own or refuse itself calls:" << skipped;
}

// SIGINT, SIGTERM and SIGHUP while the model is partly written: the program
// removes the temporary file and ends as the signal ends it, the old model
// and the log as they were. A signal ignored when the program starts (as
// nohup ignores SIGHUP) stays ignored: the run goes on and writes the model.
TEST_F(OutputFailuresTest, ASignalRemovesTheTemporaryFile) {
  const std::string mesh = "1\n0. 2000. 2000\n1\n0. 1000. 1000\n";
  const std::string ctl = "VALUE 2\n1\n0 1000 0 500 3\n";
  struct Case {
    std::string name;
    int signal;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}, {"SIGHUP ignored", SIGHUP, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = folder("run" + std::to_string(n++), {{"mesh", mesh}, {"ctl", ctl}, {"out", "old"}});
    const int pid = start_program({"mesh", "ctl", "out"}, where, [&] {
      if (c.ignored) ::signal(c.signal, SIG_IGN);
    });
    const bool partly_written = wait_for_a_partly_written_temporary_file(where);
    ::kill(pid, c.signal);
    const RunResult r = finish_program(pid);
    ASSERT_TRUE(partly_written);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(where + "/quorvane.log"), mesh_log());
    EXPECT_TRUE(hidden_files(where).empty());
    if (c.ignored) {
      EXPECT_EQ(r.status, 0);
      std::vector<std::string> lines = {" 2000 1000"};
      for (int row = 1; row <= 1000; ++row)
        lines.push_back(repeat(row <= 500 ? "  3.00000E+00" : "  2.00000E+00", 1000) + repeat("  2.00000E+00", 1000));
      EXPECT_TRUE(read_file(where + "/out") == crlf(lines)) << "the model is not the one expected";
    } else {
      EXPECT_EQ(r.status, 128 + c.signal) << "the run ended before the signal";
      EXPECT_EQ(read_file(where + "/out"), "old");
    }
  }
}

// A console that is a pipe whose reader has gone, and a model written to a
// FIFO whose reader goes: each is a write error on its stream.
TEST_F(OutputFailuresTest, APipeWhoseReaderHasGone) {
  std::string where = folder("console", {{"mesh", mesh_4x2}, {"ctl", good_ctl}});
  RunResult r = run_program({"nomesh", "ctl", "out"}, where, [] {
    ::signal(SIGPIPE, SIG_DFL);
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(120);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
  });
  const std::string message = " ERROR: mesh file not found: nomesh";
  expect_run(r, where, failed("write error on stream 6, file '(console)'", crlf({"", message})));

  // 400 by 200 cells, a megabyte: the reader takes the first piece and goes.
  where = folder("fifo", {{"mesh", "1\n0. 400. 400\n1\n0. 200. 200\n"}, {"ctl", good_ctl}});
  ASSERT_EQ(::mkfifo((where + "/out").c_str(), 0644), 0);
  const int reader = ::open((where + "/out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int pid = start_program({"mesh", "ctl", "out"}, where, [] { ::signal(SIGPIPE, SIG_DFL); });
  char piece[4096];
  bool got = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!got && std::chrono::steady_clock::now() < give_up) {
    got = ::read(reader, piece, sizeof piece) > 0;
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(reader);
  r = finish_program(pid);
  ASSERT_TRUE(got);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unchecked("write error on stream 7, file 'out'"));
  EXPECT_EQ(read_file(where + "/quorvane.log"), mesh_log());
}

TEST_F(OutputFailuresTest, ANameHoldingANulByteOpensNoFile) {
  // The name on the FILE line runs on past the NUL; "bg.mod" is not read.
  const std::string name(" bg.mod\0.old", 12);
  const std::string message = " ERROR: background file not found: " + name;
  check_runs({{"NUL in the background's name",
               {{"mesh", mesh_4x2}, {"ctl", "FILE" + name + "\n0\n"}, {"bg.mod", "4 2\n8*1\n"}},
               reported(crlf({"", message}), mesh_log() + crlf({"", message}))}});
}

}  // namespace
}  // namespace quorvane::testing
