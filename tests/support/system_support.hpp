// What the tests of outputs need from the system beyond files: file systems
// mounted for one test, other users, and system calls made to fail.
#pragma once

#include <sys/types.h>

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

// A system call and the error it is to fail with.
struct Refusal {
  long call;
  int error;
};
// From here on in this process and every one it starts, each of the calls
// fails with its error. Irreversible: for a child process only. Returns false
// when the system does not allow it.
bool refuse_calls(const std::vector<Refusal>& refusals);

}  // namespace quorvane::testing
