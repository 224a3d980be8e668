// Files replaced whole or not at all, and only where they can be replaced as
// they were: every kind of target after a good and a failing run, the umask
// left alone, system calls that fail on the way, and a second user who
// shares the run's folders.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "support/system_support.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::file_exists;
using testing::hidden_files;
using testing::Mounts;
using testing::read_file;
using testing::run_captured;
using testing::run_in_child;
using testing::write_file;

namespace fs = std::filesystem;

// More than a stream holds before it writes out.
const std::string long_line(100000, 'x');
const std::string old_text = "old";
const std::string new_text = long_line + "\r\nend\r\n";
const std::string partial_text = long_line + "\r\n";
const std::string index_failure = "index 9 outside the array bounds 1:8";

std::string unchecked(const std::string& diagnostic) { return crlf({"quorvane: run-time failure: " + diagnostic}); }

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A good run writes the whole text and closes the stream; a failing one
// fails once more than a buffer's worth is written.
void write_replacement(const std::string& name, bool good) {
  open_replacement(7, name);
  write_line(7, long_line);
  if (!good) unchecked_failure(index_failure);
  write_line(7, "end");
  close(7);
}

// What a case needs of the system, beyond the files of its own user.
enum class Need { nothing, root, mount };

// Where the text goes: the file is replaced (a new file under the name), is
// written directly (the same file, truncated), or is not opened at all.
enum class Path { replaced, direct, refused };

// How a run ends.
enum class Ending { ok, failure, cannot_open, write_error, rename_error };

enum class Content { none, old, written, partial };

struct Outcome {
  Ending ending;
  Content content;
};

// A target "t/out" in the run's folder, made by make, written by the test's
// own user or another.
struct Target {
  const char* name;
  Need need;
  // Makes t/out and what goes with it; false (with the reason in why) when the
  // system does not allow it.
  bool (*make)(Mounts& mounts, std::string& why);
  uid_t writer;  // 0: the test's own user
  Path path;
  uid_t owner;  // after either run; 0: the writer
  mode_t bits;
  Outcome good;
  Outcome failing;
};
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

void make_file(const std::string& path, mode_t bits, uid_t owner = 0) {
  write_file(path, old_text);
  if (owner != 0) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), bits), 0);
}

bool missing(Mounts&, std::string&) { return true; }

bool own_file(Mounts&, std::string&) {
  make_file("t/out", 0640);
  return true;
}

bool another_owner(Mounts&, std::string&) {
  make_file("t/out", 0644, testing::other_user);
  return true;
}

// Given to a group other than the writer's, which only the superuser may
// give the new file.
bool another_group(Mounts&, std::string&) {
  make_file("t/out", 0640);
  return ::chown("t/out", -1, testing::other_user) == 0;
}

bool setuid_and_setgid(Mounts&, std::string&) {
  make_file("t/out", 06755);
  return true;
}

// The other name is checked to show the same text.
bool two_links(Mounts&, std::string&) {
  make_file("t/out", 0644);
  fs::create_hard_link("t/out", "t/other");
  return true;
}

// Another user's file that anyone may write, in a folder such as /tmp.
bool sticky_folder(Mounts&, std::string&) {
  make_file("t/out", 0666, testing::other_user);
  return ::chmod("t", 01777) == 0;
}

// The writer's own file in the writer's folder, which it may not write.
bool read_only_folder(Mounts&, std::string&) {
  make_file("t/out", 0644, testing::other_user);
  return ::chown("t", testing::other_user, testing::other_user) == 0 && ::chmod("t", 0555) == 0;
}

// The file src mounted on t/out.
bool bind_mount(Mounts& mounts, std::string& why) {
  make_file("src", 0644);
  write_file("t/out", "");
  if (mounts.bind("src", "t/out")) return true;
  why = mounts.why();
  return false;
}

// A tmpfs of 64 KiB with the old file, filled up: without inodes, a temporary
// file cannot be made; with inodes but no block, it cannot be written.
bool full_file_system(Mounts& mounts, std::string& why, bool inodes) {
  if (!mounts.tmpfs("t", "size=64k,nr_inodes=16,mode=0755")) {
    why = mounts.why();
    return false;
  }
  make_file("t/out", 0644);
  testing::fill_file_system("t", inodes);
  return true;
}
bool full_file_system(Mounts& mounts, std::string& why) { return full_file_system(mounts, why, true); }
bool full_disk_with_inodes(Mounts& mounts, std::string& why) { return full_file_system(mounts, why, false); }

using testing::other_user;
using testing::second_user;
const Outcome written{Ending::ok, Content::written};
const Outcome failed_before_close{Ending::failure, Content::old};
const Outcome failed_partly_written{Ending::failure, Content::partial};

const std::vector<Target> targets = {
    {"missing", Need::nothing, missing, 0, Path::replaced, 0, 0644, written, {Ending::failure, Content::none}},
    {"own_file", Need::nothing, own_file, 0, Path::replaced, 0, 0640, written, failed_before_close},
    {"another_group", Need::root, another_group, 0, Path::replaced, 0, 0640, written, failed_before_close},
    {"another_owner", Need::root, another_owner, 0, Path::direct, other_user, 0644, written, failed_partly_written},
    {"setuid_and_setgid", Need::root, setuid_and_setgid, 0, Path::direct, 0, 06755, written, failed_partly_written},
    {"two_links", Need::nothing, two_links, 0, Path::direct, 0, 0644, written, failed_partly_written},
    {"sticky_folder", Need::root, sticky_folder, second_user, Path::direct, other_user, 0666, written,
     failed_partly_written},
    {"read_only_folder", Need::root, read_only_folder, other_user, Path::direct, other_user, 0644, written,
     failed_partly_written},
    // The rename is refused at close (EBUSY): the text is written over the file.
    {"bind_mount", Need::mount, bind_mount, 0, Path::direct, 0, 0644, written, failed_before_close},
    {"full_file_system", Need::mount, full_file_system, 0, Path::refused, 0, 0644,
     {Ending::cannot_open, Content::old}, {Ending::cannot_open, Content::old}},
    {"full_disk_with_inodes", Need::mount, full_disk_with_inodes, 0, Path::replaced, 0, 0644,
     {Ending::write_error, Content::old}, {Ending::write_error, Content::old}},
};

// Whether the system refuses another user's file in a sticky folder that
// anyone may write to an open with O_CREAT (fs.protected_regular).
bool protected_regular_files() {
  const std::string setting = read_file("/proc/sys/fs/protected_regular");
  return !setting.empty() && setting[0] != '0';
}
const Outcome refused_by_the_kernel{Ending::cannot_open, Content::old};

void expect_ending(const testing::RunResult& r, Ending ending, const std::string& name) {
  switch (ending) {
    case Ending::ok:
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      return;
    case Ending::failure:
      EXPECT_EQ(r.err, unchecked(index_failure));
      break;
    case Ending::cannot_open:
      EXPECT_EQ(r.err, unchecked("cannot open for writing: stream 7, file '" + name + "'"));
      break;
    case Ending::write_error:
      EXPECT_EQ(r.err, unchecked("write error on stream 7, file '" + name + "'"));
      break;
    case Ending::rename_error:
      EXPECT_EQ(r.err, unchecked("rename error on stream 7, file '" + name + "'"));
      break;
  }
  EXPECT_EQ(r.status, 2);
}

// The content of a file by name, so that a failure does not show the texts.
std::string content_of(const std::string& path) {
  if (!file_exists(path)) return "none";
  const std::string text = read_file(path);
  if (text == old_text) return "old";
  if (text == new_text) return "written";
  if (text == partial_text) return "partial";
  return "other (" + std::to_string(text.size()) + " bytes)";
}

void expect_content(const std::string& path, Content content) {
  const char* const names[] = {"none", "old", "written", "partial"};
  EXPECT_EQ(content_of(path), names[static_cast<int>(content)]);
}

// A target, and whether it is opened through a symbolic link to it.
class TargetTest : public testing::TempDirTest, public ::testing::WithParamInterface<std::tuple<Target, bool>> {};

// Each run in a folder of its own, with the target made afresh.
TEST_P(TargetTest, GoodAndFailingRuns) {
  const auto& [c, through_link] = GetParam();
  if ((c.need != Need::nothing || c.writer != 0) && ::geteuid() != 0)
    GTEST_SKIP() << "needs the superuser, to mount or to give files to other users and write as one";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // so that another writer reaches its folder
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "good run" : "failing run");
    // Where the system protects files in sticky folders, another user's
    // file there is refused to an open that may create it.
    const bool protected_here = std::string(c.name) == "sticky_folder" && protected_regular_files();
    const Outcome& expected = protected_here ? refused_by_the_kernel : good ? c.good : c.failing;
    const std::string folder = dir_ + (good ? "/good" : "/failing");
    fs::create_directory(folder);
    fs::current_path(folder);
    fs::create_directory("t");
    Mounts mounts;
    std::string why;
    if (!c.make(mounts, why)) GTEST_SKIP() << why;
    if (through_link) fs::create_symlink("t/out", "link");
    const std::string name = through_link ? "link" : "t/out";
    const uid_t writer = c.writer != 0 ? c.writer : ::geteuid();
    const bool existed = file_exists("t/out");
    struct stat before {};
    if (existed) before = status_of("t/out");
    const testing::RunResult r = run_in_child(
        [&] {
          ::umask(022);
          if (c.writer != 0 && (::setgid(c.writer) != 0 || ::setuid(c.writer) != 0)) ::_exit(120);
        },
        [&] { write_replacement(name, good); });
    expect_ending(r, expected.ending, name);
    expect_content("t/out", expected.content);
    if (file_exists("t/out")) {
      const struct stat after = status_of("t/out");
      EXPECT_EQ(after.st_uid, c.owner != 0 ? c.owner : writer);
      EXPECT_EQ(after.st_gid, existed ? before.st_gid : ::getegid());
      EXPECT_EQ(after.st_mode & 07777, c.bits);
      // The file under the name is a new one only when a replacement was made.
      const bool same_file = existed && after.st_ino == before.st_ino;
      EXPECT_EQ(same_file, existed && (c.path != Path::replaced || expected.content == Content::old));
    }
    if (file_exists("t/other")) {
      EXPECT_EQ(content_of("t/other"), content_of("t/out"));
    }
    if (through_link) {
      EXPECT_TRUE(fs::is_symlink("link"));
    }
    EXPECT_TRUE(hidden_files("t").empty());
    EXPECT_TRUE(hidden_files(".").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetTest, ::testing::Combine(::testing::ValuesIn(targets), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_through_a_link" : "");
                         });

class ReplacementTest : public testing::TempDirTest {};

// Files made by another thread while replacements are made keep the umask
// they were made under, and the replacements keep their bits.
TEST_F(ReplacementTest, TheUmaskIsLeftAlone) {
  fs::create_directory("made");
  write_file("kept", old_text);
  ASSERT_EQ(::chmod("kept", 0644), 0);
  const mode_t saved = ::umask(077);
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::atomic<int> wrong{0};
  std::thread maker([&] {
    for (int n = 0; !done; ++n) {
      const std::string path = "made/" + std::to_string(n % 64);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0600) ++wrong;
      ::close(fd);
      ::unlink(path.c_str());
      ++made;
    }
  });
  int bad_bits = 0;
  const testing::RunResult r = run_captured([&] {
    for (int n = 0; n < 1000; ++n) {
      ::unlink("new");
      for (const char* name : {"new", "kept"}) {
        open_replacement(7, name);
        write_line(7, "n");
        close(7);
      }
      struct stat st {};
      if (::stat("new", &st) != 0 || (st.st_mode & 07777) != 0600) ++bad_bits;
      if (::stat("kept", &st) != 0 || (st.st_mode & 07777) != 0644) ++bad_bits;
    }
  });
  done = true;
  maker.join();
  ::umask(saved);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "of " << made.load() << " files made meanwhile";
  EXPECT_EQ(bad_bits, 0);
}

// How the body of a run ends while a file and a new one are being replaced.
struct RunEnding {
  const char* name;
  void (*end)();
  int status;
  std::string err;
  bool published;  // the new files are in place
};
void PrintTo(const RunEnding& c, std::ostream* os) { *os << c.name; }

class RunEndingTest : public testing::TempDirTest, public ::testing::WithParamInterface<RunEnding> {};

TEST_P(RunEndingTest, OnlyACloseOrAReturnPutsTheFileInPlace) {
  const RunEnding& c = GetParam();
  write_file("out", old_text);
  const testing::RunResult r = run_captured([&] {
    open_replacement(7, "out");
    open_replacement(8, "new");
    for (int unit : {7, 8}) {
      write_line(unit, long_line);
      write_line(unit, "end");
    }
    c.end();
  });
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  expect_content("out", c.published ? Content::written : Content::old);
  expect_content("new", c.published ? Content::written : Content::none);
  EXPECT_TRUE(hidden_files(".").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEndingTest,
    ::testing::Values(RunEnding{"stop", [] { stop(); }, 0, "", false},
                      RunEnding{"consistency_stop", [] { consistency_stop("bounds problem"); }, 0,
                                crlf({"bounds problem"}), false},
                      RunEnding{"failure", [] { unchecked_failure(index_failure); }, 2, unchecked(index_failure),
                                false},
                      RunEnding{"return", [] {}, 0, "", true},
                      RunEnding{"close_then_stop",
                                [] {
                                  close(7);
                                  close(8);
                                  stop();
                                },
                                0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A system call of the replacement that fails, as a disk or a file system
// may fail it.
struct FailedCall {
  const char* name;
  std::vector<testing::Refusal> refused;
  Ending ending;
  Content content;
  bool new_file = false;  // the replacement makes "out"; else it replaces one of 0640
};
void PrintTo(const FailedCall& c, std::ostream* os) { *os << c.name; }

class FailedCallTest : public testing::TempDirTest, public ::testing::WithParamInterface<FailedCall> {};

TEST_P(FailedCallTest, EndsAsItShould) {
  const FailedCall& c = GetParam();
  if (!c.new_file) {
    write_file("out", old_text);
    ASSERT_EQ(::chmod("out", 0640), 0);
  }
  const testing::RunResult r = run_in_child(
      [&] {
        if (!testing::refuse_calls(c.refused)) ::_exit(121);
      },
      [] { write_replacement("out", true); });
  if (r.status == 121) GTEST_SKIP() << "the system does not let a process refuse itself system calls";
  expect_ending(r, c.ending, "out");
  expect_content("out", c.content);
  if (!c.new_file) {
    EXPECT_EQ(status_of("out").st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(hidden_files(".").empty());
}

// A stop while the file is written, in a folder that no longer lets the
// temporary file be removed: the run says so rather than leave it silently.
TEST_F(ReplacementTest, ATemporaryFileThatCannotBeRemovedIsReported) {
  write_file("out", old_text);
  const testing::RunResult r = run_in_child(
      [] {
        if (!testing::refuse_calls({{SYS_unlinkat, EIO}})) ::_exit(121);
      },
      [] {
        open_replacement(7, "out");
        write_line(7, long_line);
        stop();
      });
  if (r.status == 121) GTEST_SKIP() << "the system does not let a process refuse itself system calls";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, unchecked("close error on stream 7, file 'out'"));
  expect_content("out", Content::old);
  EXPECT_EQ(hidden_files(".").size(), 1u);
}

// Every call that renames a file refused with error.
std::vector<testing::Refusal> renames_refused(int error) {
  std::vector<testing::Refusal> calls = {{SYS_renameat, error}, {SYS_renameat2, error}};
#ifdef SYS_rename
  calls.push_back({SYS_rename, error});
#endif
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCallTest,
    ::testing::Values(FailedCall{"fchmod", {{SYS_fchmod, EPERM}}, Ending::cannot_open, Content::old},
                      FailedCall{"fsync", {{SYS_fsync, EIO}}, Ending::write_error, Content::old},
                      // A refused rename is never followed by a write through the name;
                      // only a file mounted on it (EBUSY) is written over.
                      FailedCall{"rename_across_file_systems", renames_refused(EXDEV), Ending::rename_error,
                                 Content::old},
                      FailedCall{"rename_not_permitted", renames_refused(EPERM), Ending::rename_error, Content::old},
                      FailedCall{"rename_busy", renames_refused(EBUSY), Ending::ok, Content::written},
                      FailedCall{"rename_refused_otherwise", renames_refused(EIO), Ending::rename_error,
                                 Content::old},
                      // A new file is put in place only where the name is free: by a
                      // rename that replaces nothing, else by a second name.
                      FailedCall{"no_rename_that_replaces_nothing", {{SYS_renameat2, EINVAL}}, Ending::ok,
                                 Content::written, true},
                      FailedCall{"no_rename_that_replaces_nothing_nor_second_names",
                                 {{SYS_renameat2, EINVAL}, {SYS_linkat, EPERM}},
                                 Ending::rename_error,
                                 Content::none,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// Attacks on a run by a second user sharing its folders, and the ways of a
// body that used to leave a replacement wrong. The writer is another user
// still (other_user), with a private folder "home" holding "home/secret";
// "shared" is a folder that anyone may write, sticky like /tmp; the second
// user (second_user) takes its steps between the writer's, told when by a
// pipe.
const std::string model_text = crlf({"model"});
const std::string secret_text = "secret";

void make_folder(const std::string& path, uid_t owner, gid_t group, mode_t bits) {
  fs::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), bits), 0);
}

void make_owned_file(const std::string& path, const std::string& text, uid_t owner, gid_t group, mode_t bits) {
  write_file(path, text);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), bits), 0);
}

// The writer's own folders, and the shared one.
void make_home_and_shared() {
  make_folder("home", other_user, other_user, 0700);
  make_owned_file("home/secret", secret_text, other_user, other_user, 0600);
  make_folder("shared", 0, 0, 01777);
}

// An access list in the form the kernel keeps (version 2, then entries of a
// tag, permissions and an id, sorted by tag and id): the owner, group and
// others as the bits give them, and one more user with read access.
std::string access_list(mode_t bits, uid_t reader) {
  struct Entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  };
  const std::uint32_t none = ~0u;
  const Entry entries[] = {{0x01, static_cast<std::uint16_t>((bits >> 6) & 7), none},
                           {0x02, 4, reader},
                           {0x04, static_cast<std::uint16_t>((bits >> 3) & 7), none},
                           {0x10, static_cast<std::uint16_t>(((bits >> 3) & 7) | 4), none},
                           {0x20, static_cast<std::uint16_t>(bits & 7), none}};
  std::string list(4, '\0');
  list[0] = 2;
  for (const Entry& e : entries) {
    char bytes[sizeof e];
    std::memcpy(bytes, &e, sizeof e);
    list.append(bytes, sizeof e);
  }
  return list;
}

std::string xattr_of(const std::string& path, const char* name) {
  char value[1024];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// A folder "acl" of the writer whose default access list lets the second
// user read what is made in it, with the writer's file "acl/out" (0640, no
// access list of its own) made before.
void make_default_acl_folder() {
  make_folder("acl", other_user, other_user, 0755);
  make_owned_file("acl/out", old_text, other_user, other_user, 0640);
  const std::string list = access_list(0755, second_user);
  ASSERT_EQ(::setxattr("acl", "system.posix_acl_default", list.data(), list.size(), 0), 0);
}

bool set_append_only(const std::string& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Whether the second user can open a file for reading: 1 when it can.
int can_read(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0 ? 1 : 0;
}

int fifo_reader = -1;  // in the second user's process

// Writes the model to name, with the second user's step between the open
// and the close.
void write_with_step_between(const char* name, const std::function<void()>& between) {
  open_replacement(7, name);
  write_line(7, "model");
  between();
  close(7);
}

struct stat link_status(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

enum class Needs { own_user, two_users, acl, append_only };

// When the second user's first step comes: where the run's body says
// (between its open and its close), at the first call after a temporary file
// appears in "team", or at the run's second look at the status of a file
// (the name is then looked at once, or twice by hand).
enum class When { between, temporary_made, second_look };

struct Attack {
  const char* name;
  Needs needs;
  void (*setup)();  // as the superuser, in the test's folder
  std::vector<int (*)()> second;  // the second user's steps
  std::size_t during;  // how many of them the run takes (between); the rest come after it
  void (*body)(const std::function<void()>& between);
  std::string err;  // the status is 0 when it is empty, else 2
  void (*check)(int verdict);  // verdict: what the second user's last step found
  When when = When::between;  // when the run takes its first step
};
void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

const std::string rename_error_shared = unchecked("rename error on stream 7, file 'shared/out'");

const std::vector<Attack> attacks = {
    {"a_link_to_the_writers_file_planted_during_the_write", Needs::two_users, make_home_and_shared,
     {[] { return ::symlink((fs::current_path() / "home/secret").c_str(), "shared/out") == 0 ? 0 : 254; }}, 1,
     [](const auto& between) { write_with_step_between("shared/out", between); }, rename_error_shared,
     [](int verdict) {
       EXPECT_EQ(verdict, 0);
       EXPECT_EQ(read_file("home/secret"), secret_text);
       EXPECT_TRUE(S_ISLNK(link_status("shared/out").st_mode));
     }},
    {"a_file_anyone_may_write_planted_during_the_write", Needs::two_users, make_home_and_shared,
     {[] {
       const int fd = ::open("shared/out", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
       return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 ? 0 : 254;
     }},
     1,
     [](const auto& between) { write_with_step_between("shared/out", between); }, rename_error_shared,
     [](int verdict) {
       EXPECT_EQ(verdict, 0);
       EXPECT_EQ(read_file("shared/out"), "");
       EXPECT_EQ(link_status("shared/out").st_uid, second_user);
     }},
    {"a_fifo_planted_during_the_write", Needs::two_users, make_home_and_shared,
     {[] {
        if (::mkfifo("shared/out", 0666) != 0 || ::chmod("shared/out", 0666) != 0) return 254;
        fifo_reader = ::open("shared/out", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fifo_reader >= 0 ? 0 : 254;
      },
      [] {
        char piece[256];
        return ::read(fifo_reader, piece, sizeof piece) > 0 ? 1 : 0;
      }},
     1,
     [](const auto& between) { write_with_step_between("shared/out", between); }, rename_error_shared,
     [](int verdict) {
       EXPECT_EQ(verdict, 0) << "the second user read the model";
       EXPECT_TRUE(S_ISFIFO(link_status("shared/out").st_mode));
     }},
    // The name is a link when the run looks at it: the second user's link
    // in a sticky folder is not followed, whatever the system's setting.
    {"a_link_planted_before_the_run", Needs::two_users,
     [] {
       make_home_and_shared();
       ASSERT_EQ(::symlink((fs::current_path() / "home/secret").c_str(), "shared/out"), 0);
       ASSERT_EQ(::lchown("shared/out", second_user, second_user), 0);
     },
     {}, 0, [](const auto& between) { write_with_step_between("shared/out", between); },
     unchecked("cannot open for writing: stream 7, file 'shared/out'"),
     [](int) {
       EXPECT_EQ(read_file("home/secret"), secret_text);
       EXPECT_TRUE(S_ISLNK(link_status("shared/out").st_mode));
     }},
    // A member of the folder's group who may not read the old file tries to
    // read the temporary file as soon as it is made.
    {"the_temporary_file_read_as_soon_as_it_is_made", Needs::two_users,
     [] {
       make_folder("team", other_user, second_user, 02775);
       make_owned_file("team/out", old_text, other_user, other_user, 0640);
     },
     {[] {
       int read = 0;
       for (const std::string& t : hidden_files("team")) read |= can_read(t.c_str());
       return hidden_files("team").empty() ? 254 : read;
     }},
     1,
     [](const auto&) { write_with_step_between("team/out", [] {}); },
     "",
     [](int verdict) {
       EXPECT_EQ(verdict, 0) << "the second user read the temporary file";
       EXPECT_EQ(read_file("team/out"), model_text);
       EXPECT_EQ(link_status("team/out").st_gid, other_user);
       EXPECT_EQ(link_status("team/out").st_mode & 07777, 0640u);
     },
     When::temporary_made},
    // The name is missing at a first look and a link at a second one.
    {"a_name_flipped_from_missing_to_a_link_while_it_is_looked_at", Needs::two_users, make_home_and_shared,
     {[] { return ::symlink((fs::current_path() / "home/secret").c_str(), "shared/out") == 0 ? 0 : 254; }}, 1,
     [](const auto& between) { write_with_step_between("shared/out", between); },
     unchecked("cannot open for writing: stream 7, file 'shared/out'"),
     [](int verdict) {
       EXPECT_EQ(verdict, 0);
       EXPECT_EQ(read_file("home/secret"), secret_text);
       EXPECT_EQ(link_status("home/secret").st_mode & 07777, 0600u);
     },
     When::second_look},
    {"a_folder_whose_default_acl_lets_another_user_read", Needs::acl, make_default_acl_folder,
     {[] { return can_read("acl/out"); }}, 0,
     [](const auto&) { write_with_step_between("acl/out", [] {}); },
     "",
     [](int verdict) {
       EXPECT_EQ(verdict, 0) << "the replaced file is readable by the second user";
       EXPECT_EQ(read_file("acl/out"), model_text);
       EXPECT_EQ(xattr_of("acl/out", "system.posix_acl_access"), "");
       EXPECT_EQ(link_status("acl/out").st_mode & 07777, 0640u);
     }},
    // A file with an access list keeps it; a new one takes the folder's
    // default list, as any file made there does.
    {"an_access_acl_kept_and_a_default_acl_taken", Needs::acl,
     [] {
       make_default_acl_folder();
       const std::string list = access_list(0640, second_user);
       ASSERT_EQ(::setxattr("acl/out", "system.posix_acl_access", list.data(), list.size(), 0), 0);
     },
     {[] { return can_read("acl/out") + 2 * can_read("acl/new"); }}, 0,
     [](const auto&) {
       const std::string before = xattr_of("acl/out", "system.posix_acl_access");
       for (const char* name : {"acl/out", "acl/new"}) write_with_step_between(name, [] {});
       if (xattr_of("acl/out", "system.posix_acl_access") != before) unchecked_failure("the access list changed");
     },
     "",
     [](int verdict) {
       EXPECT_EQ(verdict, 3);
       EXPECT_EQ(read_file("acl/out"), model_text);
       EXPECT_EQ(read_file("acl/new"), model_text);
       EXPECT_NE(xattr_of("acl/new", "system.posix_acl_access"), "");
       EXPECT_EQ(link_status("acl/out").st_mode & 07777, 0640u);
     }},
    // No rename or removal is allowed there: written directly, no litter.
    {"an_append_only_folder", Needs::append_only,
     [] {
       make_folder("log", other_user, other_user, 0755);
       make_owned_file("log/out", old_text, other_user, other_user, 0644);
       ASSERT_TRUE(set_append_only("log", true));
     },
     {}, 0,
     [](const auto&) {
       for (const char* name : {"log/out", "log/new"}) write_with_step_between(name, [] {});
     },
     "",
     [](int) {
       EXPECT_TRUE(hidden_files("log").empty());
       EXPECT_TRUE(set_append_only("log", false));
       EXPECT_EQ(read_file("log/out"), model_text);
       EXPECT_EQ(read_file("log/new"), model_text);
     }},
    {"a_body_that_throws_an_exception_of_another_type", Needs::own_user, [] { write_file("out", old_text); }, {}, 0,
     [](const auto&) {
       try {
         run_guarded([] {
           open_replacement(7, "out");
           write_line(7, long_line);
           throw 42;
         });
       } catch (int) {
       }
       // This run returns, and must not put the other's file in place.
     },
     "",
     [](int) {
       expect_content("out", Content::old);
       EXPECT_TRUE(hidden_files(".").empty());
     }},
    {"a_failed_write_then_a_close", Needs::own_user, [] {}, {}, 0,
     [](const auto&) {
       open_output(7, "/dev/full");
       try {
         write_line(7, long_line);
       } catch (const Termination&) {
       }
       close(7);
     },
     unchecked("write error on stream 7, file '/dev/full'"), [](int) {}},
    {"a_replacement_whose_write_failed_then_a_close", Needs::own_user, [] { write_file("out", old_text); }, {}, 0,
     [](const auto&) {
       ::signal(SIGXFSZ, SIG_IGN);
       const rlimit limit{1024, 1024};
       ::setrlimit(RLIMIT_FSIZE, &limit);
       open_replacement(7, "out");
       try {
         write_line(7, long_line);
       } catch (const Termination&) {
       }
       close(7);
     },
     unchecked("write error on stream 7, file 'out'"),
     [](int) {
       expect_content("out", Content::old);
       EXPECT_TRUE(hidden_files(".").empty());
     }},
    {"a_rewind_then_shorter_text", Needs::own_user, [] { write_file("direct", old_text + old_text); }, {}, 0,
     [](const auto&) {
       open_output(7, "direct");
       open_replacement(8, "replaced");
       for (int unit : {7, 8}) {
         write_line(unit, long_line);
         rewind(unit);
         write_line(unit, "model");
         close(unit);
       }
     },
     "",
     [](int) {
       EXPECT_EQ(read_file("direct"), model_text);
       EXPECT_EQ(read_file("replaced"), model_text);
     }},
    {"the_working_folder_changed_between_open_and_close", Needs::own_user,
     [] {
       write_file("out", old_text);
       fs::create_directory("elsewhere");
     },
     {}, 0,
     [](const auto&) {
       open_replacement(7, "out");
       write_line(7, "model");
       ::chdir("elsewhere");
       close(7);
     },
     "",
     [](int) {
       EXPECT_EQ(read_file("out"), model_text);
       EXPECT_TRUE(hidden_files(".").empty());
       EXPECT_TRUE(hidden_files("elsewhere").empty());
     }},
};

class AttackTest : public testing::TempDirTest, public ::testing::WithParamInterface<Attack> {};

TEST_P(AttackTest, LeavesEveryFileAsItShould) {
  const Attack& a = GetParam();
  if (a.needs != Needs::own_user && ::geteuid() != 0)
    GTEST_SKIP() << "needs the superuser, to act as two other users";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  if (a.needs == Needs::acl) {
    fs::create_directory("probe");
    const std::string list = access_list(0755, second_user);
    if (::setxattr("probe", "system.posix_acl_default", list.data(), list.size(), 0) != 0)
      GTEST_SKIP() << "the file system here keeps no access lists (" << std::strerror(errno) << ")";
    fs::remove("probe");
  }
  if (a.needs == Needs::append_only) {
    fs::create_directory("probe");
    if (!set_append_only("probe", true))
      GTEST_SKIP() << "the file system here has no append-only folders (" << std::strerror(errno) << ")";
    ASSERT_TRUE(set_append_only("probe", false));
    fs::remove("probe");
  }
  a.setup();
  if (HasFatalFailure()) return;
  testing::SecondUser second(second_user, a.second);
  const bool other = a.needs != Needs::own_user;
  const testing::RunResult r = run_in_child(
      [&] {
        ::umask(022);
        if (other && (::setgroups(0, nullptr) != 0 || ::setgid(other_user) != 0 || ::setuid(other_user) != 0))
          ::_exit(120);
        if (a.when != When::between) {
          static int looks = 0;
          static bool taken = false;
          const bool paused = testing::pause_at_calls(
              {SYS_fstat, SYS_newfstatat, SYS_statx, SYS_fchown, SYS_fchmod, SYS_fsetxattr, SYS_fremovexattr,
               SYS_write},
              [&] {
                const bool now = a.when == When::temporary_made ? !hidden_files("team").empty() : ++looks == 2;
                if (!taken && now) {
                  taken = true;
                  second.step();
                }
              });
          if (!paused) ::_exit(121);
        }
      },
      [&] {
        a.body([&] {
          if (a.when == When::between) second.step();
        });
      });
  ASSERT_NE(r.status, 120) << "the writer could not become another user";
  if (r.status == 121) GTEST_SKIP() << "the system does not let a process stop at its own calls (seccomp listeners)";
  // The second user's later steps come once the run has ended.
  for (std::size_t n = a.during; n < a.second.size(); ++n) second.step();
  const int verdict = second.verdict();
  ASSERT_NE(verdict, 255) << "the second user could not be taken";
  ASSERT_NE(verdict, 254) << "the second user's step failed";
  EXPECT_EQ(r.err, a.err);
  EXPECT_EQ(r.status, a.err.empty() ? 0 : 2);
  a.check(verdict);
  for (const char* folder : {".", "shared", "home", "team", "acl", "log"})
    if (file_exists(folder)) {
      EXPECT_TRUE(hidden_files(folder).empty()) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, AttackTest, ::testing::ValuesIn(attacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
