#include "quorvane/common/streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/internal/input_file.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane {

namespace {

// The file a name stands for: an existing file by its device and inode, a
// missing one by its folder's and the name it takes there.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  std::string missing;  // empty for an existing file
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino, {}}; }

struct Stream {
  bool output = false;
  std::string name;
  // The file, so that no file is open on two streams.
  std::optional<FileId> id;
  // Input: the file, read line by line.
  detail::InputFile input;
  // Output: the file descriptor and what is not yet written to it; the log and
  // the console write every line out before the call that writes it returns.
  int unit = 0;
  int fd = -1;
  bool immediate = false;
  bool failed = false;  // a write has failed: what was written is not whole
  std::string pending;
  // A file replaced whole: written under `temporary` in the target's folder
  // and renamed to `target` once closed.
  std::string temporary;
  std::string target;
};

std::map<int, Stream>& streams() {
  static std::map<int, Stream> table;
  return table;
}

constexpr std::size_t flush_threshold = 1 << 16;

std::string describe(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  std::string name = it == t.end() ? std::string("(not open)") : it->second.name;
  return "stream " + std::to_string(unit) + ", file '" + name + "'";
}

std::string on_stream(std::string_view failure, const Stream& s) {
  return std::string(failure) + " on stream " + std::to_string(s.unit) + ", file '" + s.name + "'";
}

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

// Writes out what the stream holds. Returns false when the write fails; the
// stream is then marked failed and what it held is dropped.
bool write_pending(Stream& s) {
  if (s.pending.empty()) return true;
  if (s.fd == STDOUT_FILENO) std::fflush(stdout);  // whatever else went to stdout comes first
  const bool ok = write_all(s.fd, s.pending.data(), s.pending.size());
  s.pending.clear();
  if (!ok) s.failed = true;
  return ok;
}

void write_out(Stream& s) {
  if (!write_pending(s)) unchecked_failure(on_stream("write error", s));
}

// After a write call: the log and the console write out at once, files when
// the buffer is full. Returns false when that write fails.
[[nodiscard]] bool write_if_due(Stream& s) {
  return !(s.immediate || s.pending.size() >= flush_threshold) || write_pending(s);
}

void written(Stream& s) {
  if (!write_if_due(s)) unchecked_failure(on_stream("write error", s));
}

Stream& output_stream(int unit) {
  auto& t = streams();
  if (unit == console) {
    Stream& s = t[console];
    if (s.fd < 0) {
      s.output = true;
      s.unit = console;
      s.fd = STDOUT_FILENO;
      s.immediate = true;
      s.name = "(console)";
    }
    return s;
  }
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output)
    unchecked_failure("write to a stream that is not open for writing: " + describe(unit));
  return it->second;
}

// Writes the finished temporary file of s over its target directly. Returns
// the diagnostic of a failure.
std::string write_over(const Stream& s) {
  const int from = ::open(s.temporary.c_str(), O_RDONLY | O_CLOEXEC);
  int to = -1;
  if (from >= 0) {
    to = ::open(s.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (to < 0 && errno == ENOENT) to = ::open(s.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (to < 0) {
    if (from >= 0) ::close(from);
    return on_stream("rename error", s);
  }
  std::string failure;
  std::string piece(flush_threshold, '\0');
  while (failure.empty()) {
    const ssize_t n = ::read(from, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !write_all(to, piece.data(), static_cast<std::size_t>(n))) failure = on_stream("write error", s);
  }
  ::close(from);
  if (::close(to) != 0 && failure.empty()) failure = on_stream("close error", s);
  return failure;
}

// Puts the finished temporary file of s in its target's place: renamed over
// it, or written over it where the rename is refused for a reason that
// writing the file does not share (a file mounted on the target's name,
// another file system, a folder that allows no renames). Returns the
// diagnostic of a failure; the old file is left as it was when the rename
// fails for any other reason.
std::string publish(const Stream& s) {
  if (::rename(s.temporary.c_str(), s.target.c_str()) == 0) return {};
  std::string failure =
      errno == EBUSY || errno == EXDEV || errno == EPERM ? write_over(s) : on_stream("rename error", s);
  ::unlink(s.temporary.c_str());
  return failure;
}

// Writes out and closes a stream; a file being replaced is put in its
// target's place, or removed when anything failed or `abandon` is set (the
// run did not return normally). Returns the diagnostic of a failure, empty
// when there is none.
std::string close_stream(Stream& s, bool abandon) {
  if (!s.output) return {};
  if (!s.temporary.empty() && abandon) {
    ::close(s.fd);
    s.fd = -1;
    ::unlink(s.temporary.c_str());
    s.temporary.clear();
    s.pending.clear();
    return {};
  }
  std::string failure;
  if (!write_pending(s)) failure = on_stream("write error", s);
  // A new file reaches the disk before it is renamed, so that after a crash
  // of the machine the name holds the old file or the new one, never a file
  // that is empty or partly written.
  if (!s.temporary.empty() && failure.empty() && !s.failed && ::fsync(s.fd) != 0)
    failure = on_stream("write error", s);
  if (s.fd >= 0 && s.fd != STDOUT_FILENO) {
    if (::close(s.fd) != 0 && failure.empty()) failure = on_stream("close error", s);
  }
  s.fd = -1;
  if (!s.temporary.empty()) {
    if (!s.failed && failure.empty()) {
      failure = publish(s);
    } else {
      ::unlink(s.temporary.c_str());
    }
    s.temporary.clear();
  }
  return failure;
}

// The stream other than `unit` on which the file is open, 0 when none.
int open_elsewhere(int unit, const FileId& file) {
  for (const auto& [u, s] : streams())
    if (u != unit && s.id == file) return u;
  return 0;
}

[[noreturn]] void cannot_open_for_writing(const Stream& s) {
  unchecked_failure("cannot open for writing: stream " + std::to_string(s.unit) + ", file '" + s.name + "'");
}

// Six letters or digits, different from call to call and from process to
// process, for the name of a temporary file.
std::string random_letters() {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 generator = [] {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      seed ^= std::random_device()();
    } catch (const std::exception&) {
      // No source of randomness: the clock alone, and the retries on a name taken.
    }
    return std::mt19937_64(seed);
  }();
  std::uint64_t bits = generator() ^ (static_cast<std::uint64_t>(::getpid()) << 40);
  std::string out(6, ' ');
  for (char& c : out) {
    c = letters[bits % 62];
    bits /= 62;
  }
  return out;
}

// The folder part of a path, with its final slash: empty for a name alone.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that name stands for once its symbolic links are followed, link by
// link: name itself when it is no link, and the name a missing file would take
// when the last link points nowhere. None when the links go round.
std::optional<std::string> followed_links(const std::string& name) {
  std::string path = name;
  char to[4096];
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) return std::nullopt;
    const std::string link(to, static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : folder_of(path) + link;
  }
  return std::nullopt;
}

// The missing file that a path (its links followed) names; none when it names
// no file in a folder.
std::optional<FileId> missing_id(const std::string& file) {
  const std::string folder = folder_of(file);
  struct stat st {};
  if (file.size() == folder.size() || ::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, file.substr(folder.size())};
}

// Whether an existing file can be replaced by a new one as it was: a regular
// file with no other name, of the effective user, without setuid or setgid
// bits, that the user may write.
bool replaceable(const std::string& file, const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_ISUID | S_ISGID)) == 0 && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// Makes the temporary file of a replacement of file (its links followed) in
// its folder; existing is its status, null when it does not exist. Leaves
// s.fd negative when the file is to be written directly: a folder where no
// temporary file may be made (EACCES, EPERM, EROFS), or a group the new file
// cannot be given. Any other failure (no room, no inode, no descriptor) ends
// the run with the file untouched. A new file takes the bits that the umask
// and the folder's default ACL give; one that is replaced keeps its group and
// permission bits.
void open_temporary(Stream& s, const std::string& file, const struct stat* existing) {
  const std::string folder = folder_of(file);
  const std::string base = file.substr(folder.size());
  if (base.empty()) return;
  // Hidden, and short enough for any folder whatever the target's name.
  const std::string stem = folder + "." + base.substr(0, 200) + ".";
  const mode_t mode = existing != nullptr ? existing->st_mode & 0777 : 0666;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
    temporary = stem + random_letters();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return;
    cannot_open_for_writing(s);
  }
  if (existing != nullptr) {
    struct stat made {};
    if (::fstat(fd, &made) != 0 || (made.st_gid != existing->st_gid && ::fchown(fd, -1, existing->st_gid) != 0)) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return;
    }
    if (::fchmod(fd, existing->st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      cannot_open_for_writing(s);
    }
  }
  s.fd = fd;
  s.temporary = std::move(temporary);
  s.target = file;
}

// Opens name for writing on unit; with `replace`, a missing file, or one that
// can be replaced as it was, is written under a temporary name in its folder
// and put in its place on close.
void open_writing(int unit, std::string_view name, bool replace) {
  close(unit);
  Stream s;
  s.output = true;
  s.unit = unit;
  s.name = trim(name);
  const std::optional<std::string> n = system_file_name(name);
  if (!n) cannot_open_for_writing(s);
  struct stat st {};
  const bool exists = ::stat(n->c_str(), &st) == 0;
  const bool missing = !exists && errno == ENOENT;
  const std::optional<std::string> file = followed_links(*n);
  // A missing file that another stream is about to make counts as open too.
  const std::optional<FileId> id = exists ? id_of(st) : missing && file ? missing_id(*file) : std::nullopt;
  if (id) {
    if (int other = open_elsewhere(unit, *id); other != 0)
      unchecked_failure("file already open on stream " + std::to_string(other) + ": stream " + std::to_string(unit) +
                        ", file '" + s.name + "'");
  }
  if (replace && file && (missing || (exists && replaceable(*file, st))))
    open_temporary(s, *file, exists ? &st : nullptr);
  if (s.fd < 0) {
    // An existing file is opened without O_CREAT, which a sticky folder may
    // refuse for a file of another user.
    s.fd = exists ? ::open(n->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
    if (s.fd < 0 && (!exists || errno == ENOENT))
      s.fd = ::open(n->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s.fd < 0) cannot_open_for_writing(s);
  }
  // A file being replaced is known by the file it replaces while it is written.
  struct stat opened {};
  if (!s.temporary.empty()) {
    s.id = id;
  } else if (::fstat(s.fd, &opened) == 0) {
    s.id = id_of(opened);
  }
  streams()[unit] = std::move(s);
}

}  // namespace

void open_log() {
  open_output(log_unit, log_file_name);
  streams()[log_unit].immediate = true;
}

std::optional<std::string> system_file_name(std::string_view name) {
  const std::string_view n = trim(name);
  if (n.empty() || n.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(n);
}

bool open_input(int unit, std::string_view name) {
  close(unit);
  const std::optional<std::string> n = system_file_name(name);
  if (!n) return false;
  // A file already open on another stream is not opened again.
  struct stat st {};
  if (::stat(n->c_str(), &st) != 0 || open_elsewhere(unit, id_of(st)) != 0) return false;
  Stream s;
  if (!s.input.open(unit, *n)) return false;
  s.name = *n;
  s.id = id_of(st);
  streams()[unit] = std::move(s);
  return true;
}

void open_input_unchecked(int unit, std::string_view name) {
  if (!open_input(unit, name))
    unchecked_failure("cannot open for reading: stream " + std::to_string(unit) + ", file '" +
                      std::string(trim(name)) + "'");
}

void open_output(int unit, std::string_view name) { open_writing(unit, name, false); }

void open_replacement(int unit, std::string_view name) { open_writing(unit, name, true); }

void close(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end()) return;
  const std::string failure = close_stream(it->second, false);
  t.erase(it);
  if (!failure.empty()) unchecked_failure(failure);
}

std::string close_all(bool abandon) {
  auto& t = streams();
  std::string first;
  for (auto& [unit, s] : t) {
    std::string failure = close_stream(s, abandon);
    if (first.empty()) first = std::move(failure);
  }
  t.clear();
  std::fflush(stdout);
  return first;
}

void rewind(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end()) return;
  Stream& s = it->second;
  if (s.output) {
    write_out(s);
    if (s.fd != STDOUT_FILENO && ::lseek(s.fd, 0, SEEK_SET) < 0) unchecked_failure(on_stream("rewind error", s));
  } else {
    s.input.rewind();
  }
}

void flush(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output) return;
  write_out(it->second);
}

std::string stream_file_name(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  return it == t.end() ? std::string() : it->second.name;
}

namespace {
detail::InputFile& input_stream(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end() || it->second.output)
    unchecked_failure("read from a stream that is not open for reading: " + describe(unit));
  return it->second.input;
}
}  // namespace

namespace detail {
bool next_line_prefix(int unit, std::size_t limit, std::string_view& line) {
  InputFile& in = input_stream(unit);
  if (!in.start_line()) return false;
  in.take(limit);
  line = in.line().substr(0, limit);
  return true;
}

bool next_line_start(int unit, std::string_view& line, bool& complete) {
  InputFile& in = input_stream(unit);
  if (!in.start_line()) return false;
  in.take(1);
  line = in.line();
  complete = in.complete();
  return true;
}

void more_of_line(int unit, std::string_view& line, bool& complete) {
  InputFile& in = input_stream(unit);
  in.more();
  line = in.line();
  complete = in.complete();
}
}  // namespace detail

ReadStatus read_line(int unit, std::string& line, std::size_t len) {
  std::string_view v;
  if (!detail::next_line_prefix(unit, len, v)) return ReadStatus::end_of_file;
  line.assign(v);
  line.resize(len, ' ');
  return ReadStatus::ok;
}

std::string read_line_unchecked(int unit, std::size_t len) {
  std::string line;
  if (read_line(unit, line, len) != ReadStatus::ok) unchecked_failure("end of file on " + describe(unit));
  return line;
}

void write_partial(int unit, std::string_view text) {
  Stream& s = output_stream(unit);
  s.pending.append(text);
  written(s);
}

void end_line(int unit) { write_partial(unit, "\r\n"); }

void write_line(int unit, std::string_view text) {
  Stream& s = output_stream(unit);
  s.pending.append(text);
  s.pending.append("\r\n");
  written(s);
}

namespace {
// Adds the lines to what the stream holds; returns false when writing them
// out fails.
template <typename Lines>
[[nodiscard]] bool put_lines(Stream& s, const Lines& lines) {
  for (std::string_view l : lines) {
    s.pending.append(l);
    s.pending.append("\r\n");
  }
  return write_if_due(s);
}

// The lines go out together, in one write on the log and the console.
template <typename Lines>
void write_lines(int unit, const Lines& lines) {
  Stream& s = output_stream(unit);
  if (!put_lines(s, lines)) unchecked_failure(on_stream("write error", s));
}

// The same lines to two streams in turn. A failed write on the first does not
// keep them from the second, so that a message reaches the log whatever
// happens to the console; the first failure then ends the run.
void write_lines_to_both(int first, int second, std::initializer_list<std::string_view> lines) {
  Stream& a = output_stream(first);
  Stream& b = output_stream(second);
  const bool a_written = put_lines(a, lines);
  const bool b_written = put_lines(b, lines);
  if (!a_written) unchecked_failure(on_stream("write error", a));
  if (!b_written) unchecked_failure(on_stream("write error", b));
}
}  // namespace

void to_console_then_log(std::initializer_list<std::string_view> lines) {
  write_lines_to_both(console, log_unit, lines);
}

void to_log_then_console(std::initializer_list<std::string_view> lines) {
  write_lines_to_both(log_unit, console, lines);
}

void to_log(std::initializer_list<std::string_view> lines) { write_lines(log_unit, lines); }

void to_log(std::span<const std::string> lines) { write_lines(log_unit, lines); }

void to_console(std::initializer_list<std::string_view> lines) { write_lines(console, lines); }

}  // namespace quorvane
