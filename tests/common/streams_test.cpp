// Output streams that never fail silently: failed writes and closes, files
// replaced whole or not at all, lines that reach the log and the console at
// once, one file on one stream, and names that no file can have.
#include "quorvane/common/streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::file_exists;
using testing::hidden_files;
using testing::read_file;
using testing::run_captured;
using testing::write_file;

namespace fs = std::filesystem;

std::string unchecked(const std::string& diagnostic) { return crlf({"quorvane: run-time failure: " + diagnostic}); }

unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// More than a stream holds before it writes out.
const std::string long_line(100000, 'x');

class StreamsTest : public testing::TempDirTest {};

TEST_F(StreamsTest, FailedWritesAndClosesAreUncheckedFailures) {
  const std::string full = "write error on stream 7, file '/dev/full'";
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string err;
    bool returns = false;  // the body runs to its end; the failure comes at the final close
  };
  const std::vector<Case> cases = {
      {"the final piece written at close",
       [] {
         open_replacement(7, "/dev/full");
         write_line(7, "x");
         close(7);
       },
       unchecked(full)},
      {"a full buffer written out",
       [] {
         open_output(7, "/dev/full");
         write_line(7, long_line);
       },
       unchecked(full)},
      {"a flush",
       [] {
         open_output(7, "/dev/full");
         write_partial(7, "x");
         flush(7);
       },
       unchecked(full)},
      {"a line of the log",
       [] {
         fs::create_symlink("/dev/full", "quorvane.log");
         open_log();
         to_log({"x"});
       },
       unchecked("write error on stream 10, file 'quorvane.log'")},
      {"a line of the console",
       [] {
         ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
         to_console({"x"});
       },
       unchecked("write error on stream 6, file '(console)'")},
      {"a stream closed by a stop",
       [] {
         open_output(7, "/dev/full");
         write_line(7, "x");
         stop();
       },
       unchecked(full)},
      {"a stream closed by a consistency stop",
       [] {
         open_output(7, "/dev/full");
         write_line(7, "x");
         consistency_stop("bounds problem");
       },
       crlf({"bounds problem"}) + unchecked(full)},
      {"a stream closed after an unchecked failure adds nothing",
       [] {
         open_output(7, "/dev/full");
         write_line(7, "x");
         unchecked_failure("first");
       },
       unchecked("first")},
      {"a stream left open when the run returns",
       [] {
         open_output(7, "/dev/full");
         write_line(7, "x");
       },
       unchecked(full), true},
      {"a replacement whose temporary file is gone",
       [] {
         fs::create_directory("d");
         open_replacement(7, "d/out");
         for (const std::string& t : hidden_files("d")) fs::remove(t);
         close(7);
       },
       unchecked("rename error on stream 7, file 'd/out'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ended = false;
    const testing::RunResult r = run_captured([&] {
      c.body();
      ended = true;
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ended, c.returns);
    fs::remove("quorvane.log");
  }
  EXPECT_FALSE(file_exists("d/out"));
  EXPECT_TRUE(hidden_files(".").empty());
}

TEST_F(StreamsTest, ReplacedFilesAppearWholeOrNotAtAll) {
  write_file("out", "old");
  ::chmod("out", 0640);
  run_captured([] {
    open_replacement(7, "out");
    write_line(7, long_line);
    // Written out, but under another name until the close.
    EXPECT_EQ(read_file("out"), "old");
    ASSERT_EQ(hidden_files(".").size(), 1u);
    EXPECT_EQ(read_file(hidden_files(".")[0]), long_line + "\r\n");
    write_line(7, "end");
    close(7);
  });
  EXPECT_EQ(read_file("out"), long_line + "\r\nend\r\n");
  EXPECT_EQ(mode_of("out"), 0640u);
  EXPECT_TRUE(hidden_files(".").empty());

  // A new file takes the permission bits that the umask gives.
  const mode_t old_mask = ::umask(027);
  run_captured([] {
    open_replacement(7, "new");
    write_line(7, "n");
  });
  ::umask(old_mask);
  EXPECT_EQ(read_file("new"), "n\r\n");
  EXPECT_EQ(mode_of("new"), 0640u);

  // Through a link, the file it points to is replaced and the link kept.
  fs::create_directory("d");
  write_file("d/real", "old");
  fs::create_symlink("d/real", "link");
  run_captured([] {
    open_replacement(7, "link");
    write_line(7, "via link");
  });
  EXPECT_TRUE(fs::is_symlink("link"));
  EXPECT_EQ(read_file("d/real"), "via link\r\n");
  EXPECT_TRUE(hidden_files(".").empty());
  EXPECT_TRUE(hidden_files("d").empty());

  // A failure while the file is written leaves it as it was.
  const testing::RunResult r = run_captured([] {
    open_replacement(7, "out");
    write_line(7, long_line);
    unchecked_failure("index 9 outside the array bounds 1:8");
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file("out"), long_line + "\r\nend\r\n");
  EXPECT_TRUE(hidden_files(".").empty());
}

TEST_F(StreamsTest, DevicesAndPipesAreWrittenDirectly) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const int reader = ::open("pipe", O_RDWR | O_NONBLOCK);  // so that the writer's open does not wait
  ASSERT_GE(reader, 0);
  const testing::RunResult r = run_captured([] {
    open_replacement(7, "pipe");
    write_line(7, "through");
    close(7);
    open_replacement(7, "/dev/null");
    write_line(7, long_line);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf), "through\r\n");
  ::close(reader);
  EXPECT_EQ(fs::status("pipe").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_TRUE(hidden_files(".").empty());
}

// The writer runs in a child process, as an ordinary user when the tests run
// as the superuser, whom a folder that is not writable does not stop.
TEST_F(StreamsTest, AFolderWithoutRoomForATemporaryFileIsWrittenDirectly) {
  fs::create_directory("ro");
  write_file("ro/out", "old");
  ::chmod("ro/out", 0666);
  ::chmod("ro", 0555);
  ::chmod(".", 0755);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    if (::access("ro", W_OK) == 0) ::_exit(4);  // no temporary file can be made there
    const int status = run_guarded([] {
      open_replacement(7, "ro/out");
      write_line(7, "new");
    });
    ::_exit(status);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ::chmod("ro", 0755);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  EXPECT_EQ(read_file("ro/out"), "new\r\n");
}

// A run killed while it writes: the child process logs a line, shows one on
// the console, writes more than a buffer's worth of a replacement and is
// killed before the close.
TEST_F(StreamsTest, AKilledRunLeavesWhatItLoggedAndTheOldFileOrNone) {
  write_file("old", "old model");
  for (const std::string target : {"old", "none"}) {
    SCOPED_TRACE(target);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open("console", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      open_log();
      to_log({"logged"});
      to_console({"shown"});
      open_replacement(7, target);
      for (int n = 0; n < 10; ++n) write_line(7, long_line);
      ::raise(SIGKILL);
      ::_exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
    EXPECT_EQ(read_file("quorvane.log"), crlf({"logged"}));
    EXPECT_EQ(read_file("console"), crlf({"shown"}));
    // The temporary file stays behind; the target is untouched.
    EXPECT_EQ(hidden_files(".").size(), 1u);
    for (const std::string& t : hidden_files(".")) fs::remove(t);
  }
  EXPECT_EQ(read_file("old"), "old model");
  EXPECT_FALSE(file_exists("none"));
}

// Many lines logged in one call go out whole, each ended, before the call
// returns: a run killed right after has them all.
TEST_F(StreamsTest, ManyLinesLoggedTogetherAreWrittenAtOnce) {
  const std::vector<std::string> lines{"first", "", " third "};
  const pid_t pid = ::fork();
  if (pid == 0) {
    open_log();
    to_log(lines);
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
  EXPECT_EQ(read_file("quorvane.log"), crlf({"first", "", " third "}));
}

TEST_F(StreamsTest, AFileIsOpenOnOneStreamAtATime) {
  write_file("a", "1\n");
  fs::create_directory("d");
  // Output opens refused: the log keeps what it holds.
  struct Refused {
    std::string name;
    std::function<void()> open;
    std::string diagnostic;
  };
  const std::vector<Refused> refused = {
      {"the log's name", [] { open_output(7, "quorvane.log"); },
       "file already open on stream 10: stream 7, file 'quorvane.log'"},
      {"a replacement", [] { open_replacement(7, " ./quorvane.log "); },
       "file already open on stream 10: stream 7, file './quorvane.log'"},
      {"a hard link",
       [] {
         fs::create_hard_link("quorvane.log", "d/other");
         open_replacement(7, "d/other");
       },
       "file already open on stream 10: stream 7, file 'd/other'"},
      {"an input file",
       [] {
         ASSERT_TRUE(open_input(1, "a"));
         open_output(7, "a");
       },
       "file already open on stream 1: stream 7, file 'a'"},
      // A file that a replacement is to make is open before it exists.
      {"a file to be made, as an output",
       [] {
         open_replacement(7, "new");
         open_output(11, "new");
       },
       "file already open on stream 7: stream 11, file 'new'"},
      {"a file to be made, as a replacement",
       [] {
         open_replacement(7, "new");
         open_replacement(8, "new");
       },
       "file already open on stream 7: stream 8, file 'new'"},
      {"a file to be made, by another path",
       [] {
         open_replacement(7, "new");
         open_output(11, "d/../new");
       },
       "file already open on stream 7: stream 11, file 'd/../new'"},
      {"a file to be made, through a link",
       [] {
         fs::create_symlink("../new", "d/link");
         open_replacement(7, "new");
         open_replacement(8, "d/link");
       },
       "file already open on stream 7: stream 8, file 'd/link'"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    const testing::RunResult r = run_captured([&] {
      open_log();
      to_log({"kept"});
      c.open();
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, unchecked(c.diagnostic));
    EXPECT_EQ(read_file("quorvane.log"), crlf({"kept"}));
    EXPECT_EQ(read_file("a"), "1\n");
    EXPECT_FALSE(file_exists("new"));
    fs::remove("d/other");
    fs::remove("d/link");
  }
  // Opens that check their status report the refusal as a failed open.
  const testing::RunResult r = run_captured([] {
    open_log();
    EXPECT_FALSE(open_input(1, "quorvane.log"));
    ASSERT_TRUE(open_input(1, "a"));
    EXPECT_FALSE(open_input(3, "a"));
    EXPECT_TRUE(open_input(1, "a"));  // the same stream opened again
    close(1);
    EXPECT_TRUE(open_input(3, "a"));
    open_output(1, "b");
    EXPECT_FALSE(open_input(11, "b"));
    close(1);
    EXPECT_TRUE(open_input(11, "b"));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(StreamsTest, ANameHoldingANulByteOpensNoFile) {
  write_file("a", "1\n");
  const std::string name("a\0b", 3);
  testing::RunResult r = run_captured([&] {
    open_log();
    EXPECT_FALSE(open_input(1, name));
    EXPECT_FALSE(open_input(1, std::string(" a\0", 3)));
    EXPECT_TRUE(open_input(1, " a "));
    std::string checked(8, ' ');
    bool ok = true;
    input_lines::check_input_file("data", name, checked, ok);
    EXPECT_FALSE(ok);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf({"", "Error: data file does not exist:", name}));

  r = run_captured([&] { open_replacement(7, name); });
  EXPECT_EQ(r.err, unchecked("cannot open for writing: stream 7, file '" + name + "'"));
  EXPECT_EQ(read_file("a"), "1\n");
}

}  // namespace
}  // namespace quorvane
