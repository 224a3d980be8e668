#include "quorvane/common/internal/replacement.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace quorvane::detail {

namespace {

// The access list of a file, as the kernel keeps it.
constexpr const char* access_acl = "system.posix_acl_access";

// Hops through symbolic links before a name is taken to go round, as the
// kernel counts them.
constexpr int most_links = 40;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The temporary files that exist, for the signal handler: a slot is in use
// while its folder is not negative, and its name is written before its
// folder, so that the handler never reads a name being written.
struct Slot {
  std::atomic<int> folder{-1};
  char name[256] = {};
};
constexpr int slot_count = 64;
Slot slots[slot_count];
static_assert(std::atomic<int>::is_always_lock_free);

// A slot for the temporary file name in folder; -1 when every slot is taken
// (that file is then not removed on a signal).
int take_slot(int folder, const std::string& name) {
  if (name.size() >= sizeof slots[0].name) return -1;
  for (int n = 0; n < slot_count; ++n) {
    int free = -1;
    if (!slots[n].folder.compare_exchange_strong(free, -2)) continue;
    std::memcpy(slots[n].name, name.c_str(), name.size() + 1);
    slots[n].folder.store(folder);
    return n;
  }
  return -1;
}

void free_slot(int& slot) {
  if (slot >= 0) slots[slot].folder.store(-1);
  slot = -1;
}

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (Slot& s : slots) {
    const int folder = s.folder.load();
    if (folder >= 0) ::unlinkat(folder, s.name, 0);
  }
  // Blocked while the handler runs, the signal ends the process on its return.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int cleaned_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the signals that remove temporary files while one is made,
// renamed or removed and its slot taken or freed, so that the handler sees
// every temporary file that exists.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : cleaned_signals) sigaddset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Six letters or digits, different from call to call and from process to
// process, for the name of a temporary file. The bits come from the kernel's
// random source; where it gives none, from the clock, and a name that is taken
// is tried again.
std::string random_letters() {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
  std::string out(6, ' ');
  for (char& c : out) {
    c = letters[bits % 62];
    bits /= 62;
  }
  return out;
}

// Whether the kernel's protection of sticky folders refuses to follow a link
// of owner link_uid in the folder of status folder.
bool link_refused(uid_t link_uid, const struct stat& folder) {
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return shared && link_uid != ::geteuid() && link_uid != folder.st_uid;
}

// Whether a folder or file may not be renamed over or removed from: an
// append-only or immutable attribute, where the file system tells.
bool fixed_attributes(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
  const std::uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (sx.stx_attributes & sx.stx_attributes_mask & fixed) != 0;
}

// The access list of a file; false when it cannot be read. None (an empty
// text) when the file has none or its file system keeps none.
bool read_access_list(int fd, std::string& list) {
  list.clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, access_acl, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, access_acl, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
  }
  return false;
}

// Soft refusals of a temporary file: the folder is written directly.
bool temporary_refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

FileId id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino, {}};
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, -1);
    base_ = std::move(other.base_);
    exists_ = other.exists_;
    by_kernel_ = other.by_kernel_;
    checked_ = other.checked_;
    id_ = std::move(other.id_);
    fd_ = std::exchange(other.fd_, -1);
    temporary_ = std::exchange(other.temporary_, {});
    temporary_device_ = other.temporary_device_;
    temporary_inode_ = other.temporary_inode_;
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() {
  if (!temporary_.empty()) abandon();
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
  fd_ = -1;
  folder_ = -1;
}

bool OutputFile::resolve(const std::string& name) {
  release();
  exists_ = false;
  by_kernel_ = false;
  std::string path = name;
  int from = AT_FDCWD;  // the folder a relative path starts from
  for (int hops = 0;; ++hops) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    base_ = slash == std::string::npos ? path : path.substr(slash + 1);
    folder_ = ::openat(from, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (from != AT_FDCWD) ::close(from);
    if (folder_ < 0 || base_.empty()) return false;
    struct stat st {};
    struct stat folder_status {};
    if (::fstat(folder_, &folder_status) != 0) return false;
    if (::fstatat(folder_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      id_ = {folder_status.st_dev, folder_status.st_ino, base_};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists_ = true;
      checked_ = st;
      id_ = {st.st_dev, st.st_ino, {}};
      return true;
    }
    // The links of /proc name what a process holds open, not a path.
    struct statfs fs {};
    if (::fstatfs(folder_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      if (::fstatat(folder_, base_.c_str(), &st, 0) != 0) return false;
      by_kernel_ = true;
      exists_ = true;
      checked_ = st;
      id_ = {st.st_dev, st.st_ino, {}};
      return true;
    }
    if (hops == most_links || link_refused(st.st_uid, folder_status)) return false;
    char to[4096];
    const ssize_t n = ::readlinkat(folder_, base_.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) return false;
    path.assign(to, static_cast<std::size_t>(n));
    from = std::exchange(folder_, -1);
  }
}

bool OutputFile::open(bool replace) {
  if (folder_ < 0) return false;
  if (!replace || by_kernel_ || base_ == "." || base_ == ".." || fixed_attributes(folder_)) return open_directly();
  if (!exists_) {
    if (open_temporary(0666)) return true;
    return temporary_refused(errno) && open_directly();
  }
  const bool replaceable = S_ISREG(checked_.st_mode) && checked_.st_nlink == 1 && checked_.st_uid == ::geteuid() &&
                           (checked_.st_mode & (S_ISUID | S_ISGID)) == 0 &&
                           (::geteuid() == 0 || (checked_.st_mode & S_IWUSR) != 0);
  if (!replaceable) return open_directly();
  switch (open_replacing()) {
    case Made::made:
      return true;
    case Made::refused:
      return open_directly();
    case Made::failed:
      break;
  }
  return false;
}

// Makes the temporary file with mode, open for reading and writing, and lists
// it for the signal handler. False (errno telling why) when it cannot be made.
bool OutputFile::open_temporary(mode_t mode) {
  // Hidden, and short enough for any folder whatever the target's name.
  std::string stem(1, '.');
  stem.append(base_, 0, 200).push_back('.');
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = stem + random_letters();
    SignalsHeld held;
    const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat st {};
      ::fstat(fd, &st);
      fd_ = fd;
      temporary_ = name;
      temporary_device_ = st.st_dev;
      temporary_inode_ = st.st_ino;
      slot_ = take_slot(folder_, name);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

// Makes the temporary file of an existing file: 0600, then the old file's
// group, access list and bits, before a byte is written. Refused when the
// file is to be written directly: a folder that refuses the temporary file, a
// group the user may not give, an old file that cannot be read (its access
// list with it) or that is not the one checked. Failed when the run cannot go
// on: no room for the temporary file, a call that fails.
OutputFile::Made OutputFile::open_replacing() {
  const int old = ::openat(folder_, base_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0) return Made::refused;
  struct stat now {};
  std::string list;
  const bool readable = ::fstat(old, &now) == 0 && same_file(now, checked_) && !fixed_attributes(old) &&
                        read_access_list(old, list);
  ::close(old);
  if (!readable) return Made::refused;
  if (!open_temporary(0600)) return temporary_refused(errno) ? Made::refused : Made::failed;
  struct stat made {};
  if (::fstat(fd_, &made) != 0 || (made.st_gid != checked_.st_gid && ::fchown(fd_, -1, checked_.st_gid) != 0)) {
    abandon();
    return Made::refused;
  }
  const bool listed = list.empty() ? ::fremovexattr(fd_, access_acl) == 0 || errno == ENODATA || errno == EOPNOTSUPP
                                   : ::fsetxattr(fd_, access_acl, list.data(), list.size(), 0) == 0;
  if (!listed || ::fchmod(fd_, checked_.st_mode & 07777) != 0) {
    abandon();
    return Made::failed;
  }
  return Made::made;
}

// Opens the file found for writing as it is, and only when it is the file
// that was checked (a missing file only when it is still missing).
bool OutputFile::open_directly() {
  const int follow = by_kernel_ ? 0 : O_NOFOLLOW;
  const int create = exists_ ? O_CREAT : O_CREAT | O_EXCL;
  fd_ = ::openat(folder_, base_.c_str(), O_WRONLY | create | follow | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  struct stat now {};
  bool ok = ::fstat(fd_, &now) == 0;
  if (ok && exists_ && !by_kernel_) ok = same_file(now, checked_);
  if (ok && exists_ && S_ISREG(now.st_mode)) ok = ::ftruncate(fd_, 0) == 0;
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
  }
  return ok;
}

OutputFile::Failure OutputFile::close() {
  if (fd_ < 0) return Failure::none;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? Failure::none : Failure::close;
}

// Removes the temporary file when its name still holds it.
OutputFile::Failure OutputFile::remove_temporary() {
  if (temporary_.empty()) return Failure::none;
  Failure failure = Failure::none;
  {
    SignalsHeld held;
    struct stat st {};
    if (::fstatat(folder_, temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == temporary_device_ &&
        st.st_ino == temporary_inode_ && ::unlinkat(folder_, temporary_.c_str(), 0) != 0 && errno != ENOENT)
      failure = Failure::close;
    free_slot(slot_);
  }
  temporary_.clear();
  return failure;
}

OutputFile::Failure OutputFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return remove_temporary();
}

// Writes the finished temporary file over the checked file, both opened
// through the folder and compared with what was checked and made.
OutputFile::Failure OutputFile::write_over() {
  const int from = ::openat(folder_, temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int to = ::openat(folder_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  struct stat a {};
  struct stat b {};
  Failure failure = Failure::none;
  if (from < 0 || to < 0 || ::fstat(from, &a) != 0 || a.st_dev != temporary_device_ ||
      a.st_ino != temporary_inode_ || ::fstat(to, &b) != 0 || !same_file(b, checked_)) {
    failure = Failure::rename;
  } else if (::ftruncate(to, 0) != 0) {
    failure = Failure::write;
  }
  std::string piece(1 << 16, '\0');
  while (failure == Failure::none) {
    const ssize_t n = ::read(from, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !write_all(to, piece.data(), static_cast<std::size_t>(n))) failure = Failure::write;
  }
  if (from >= 0) ::close(from);
  if (to >= 0 && ::close(to) != 0 && failure == Failure::none) failure = Failure::close;
  return failure;
}

OutputFile::Failure OutputFile::finish() {
  if (temporary_.empty()) return close();
  // A new file reaches the disk before it is renamed, so that after a crash
  // of the machine the name holds the old file or the new one, never a file
  // that is empty or partly written.
  Failure failure = ::fsync(fd_) == 0 ? Failure::none : Failure::write;
  if (::close(std::exchange(fd_, -1)) != 0 && failure == Failure::none) failure = Failure::close;
  if (failure != Failure::none) {
    remove_temporary();
    return failure;
  }
  SignalsHeld held;
  struct stat st {};
  bool renamed = false;
  if (::fstatat(folder_, temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != temporary_device_ ||
      st.st_ino != temporary_inode_) {
    failure = Failure::rename;
  } else if (!exists_) {
    // Only where the name is still free: an entry that appeared meanwhile
    // stays as it is.
    renamed = ::renameat2(folder_, temporary_.c_str(), folder_, base_.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed && (errno == EINVAL || errno == ENOSYS) &&
        ::linkat(folder_, temporary_.c_str(), folder_, base_.c_str(), 0) == 0) {
      return remove_temporary();  // the new file is in place under both names
    }
    if (!renamed) failure = Failure::rename;
  } else if (::fstatat(folder_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, checked_)) {
    failure = Failure::rename;  // the name no longer holds the file checked
  } else {
    renamed = ::renameat(folder_, temporary_.c_str(), folder_, base_.c_str()) == 0;
    // A file mounted on the name cannot be renamed over, only written over.
    if (!renamed) failure = errno == EBUSY ? write_over() : Failure::rename;
  }
  if (renamed) {
    free_slot(slot_);
    temporary_.clear();
    return Failure::none;
  }
  remove_temporary();
  return failure;
}

void remove_temporaries_on_signals() {
  for (int s : cleaned_signals) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;  // as nohup leaves it
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    for (int other : cleaned_signals) sigaddset(&action.sa_mask, other);
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace quorvane::detail
