// What the tests of outputs need from the system beyond files: file systems
// mounted for one test, other users, and system calls made to fail.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// Two users (each with a group of the same number) that own nothing of the
// tests' own.
inline constexpr uid_t other_user = 65534;
inline constexpr uid_t second_user = 65533;

// Mounts made for one test, undone when it ends, whatever way it ends. The
// test's process first takes mounts of its own (a private mount namespace)
// where it may, so that nothing it mounts is seen or left elsewhere.
class Mounts {
 public:
  Mounts();
  ~Mounts();
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  // A tmpfs on the folder at, with options such as "size=64k,nr_inodes=8".
  // False when the system refuses it; why() then says why.
  bool tmpfs(const std::string& at, const std::string& options);
  // The file or folder from shown also at `at` (a bind mount).
  bool bind(const std::string& from, const std::string& at);
  const std::string& why() const { return why_; }

 private:
  std::vector<std::string> points_;
  std::string why_;
};

// Fills the file system of folder: files until no inode is left (when
// inodes), then one file until no block is left.
void fill_file_system(const std::string& folder, bool inodes);

// A system call and the error it is to fail with; with arg, only when that
// argument has one of the bits of mask set.
struct Refusal {
  long call;
  int error;
  int arg = -1;
  unsigned mask = 0;
};
// From here on in this process and every one it starts, each of the calls
// fails with its error. Irreversible: for a child process only. Returns false
// when the system does not allow it.
bool refuse_calls(const std::vector<Refusal>& refusals);

// From here on, this thread stops at each of the calls before the system
// runs it, while at_call runs in another thread; the call then goes on.
// Irreversible: for a child process only. Returns false when the system does
// not allow it.
bool pause_at_calls(const std::vector<long>& calls, std::function<void()> at_call);

// A second user: a child process of another uid that takes its steps one at
// a time when told to, so that what it does falls between two steps of a
// run, without a race. Made before the run's process, which then holds its
// pipes too and may tell it to take a step.
class SecondUser {
 public:
  // Each step returns a number from 0 to 254; the last one taken is the verdict.
  SecondUser(uid_t uid, std::vector<int (*)()> steps);
  ~SecondUser();
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;
  // Has the next step taken and waits until it is done.
  void step();
  // Waits for the process to end, every other process holding its pipes
  // having ended, and returns its verdict: 255 when it could not become the
  // user.
  int verdict();

 private:
  int go_ = -1;    // written to start a step
  int done_ = -1;  // read once the step is done
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace quorvane::testing
