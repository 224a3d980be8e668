#include "quorvane/common/streams.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quorvane/common/format.hpp"
#include "quorvane/common/internal/input_file.hpp"
#include "quorvane/common/internal/replacement.hpp"
#include "quorvane/common/internal/stream_lines.hpp"
#include "quorvane/common/internal/stream_table.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane {

namespace {

using detail::FileId;
using detail::Stream;

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino, {}}; }


constexpr std::size_t flush_threshold = 1 << 16;

std::string describe(int unit) {
  auto& t = detail::stream_table;
  auto it = t.find(unit);
  std::string name = it == t.end() ? std::string("(not open)") : it->second.name;
  return "stream " + std::to_string(unit) + ", file '" + name + "'";
}

std::string on_stream(std::string_view failure, const Stream& s) {
  return std::string(failure) + " on stream " + std::to_string(s.unit) + ", file '" + s.name + "'";
}

// Writes out what the stream holds. Returns false when the write fails; the
// stream is then marked failed and what it held is dropped.
bool write_pending(Stream& s) {
  if (s.pending.empty()) return true;
  if (s.fd == STDOUT_FILENO) std::fflush(stdout);  // whatever else went to stdout comes first
  // Text written after a rewind ends the file, as it would on tape.
  const bool ok = (!std::exchange(s.rewound, false) || ::ftruncate(s.fd, 0) == 0) &&
                  detail::write_all(s.fd, s.pending.data(), s.pending.size());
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
  auto& t = detail::stream_table;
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

// The diagnostic of a failed step of a file's close.
std::string diagnostic(detail::OutputFile::Failure failure, const Stream& s) {
  using Failure = detail::OutputFile::Failure;
  switch (failure) {
    case Failure::none:
      return {};
    case Failure::open:
      return "cannot open for writing: stream " + std::to_string(s.unit) + ", file '" + s.name + "'";
    case Failure::write:
      return on_stream("write error", s);
    case Failure::close:
      return on_stream("close error", s);
    case Failure::rename:
      return on_stream("rename error", s);
  }
  return {};
}

// Writes out and closes a stream; a file being replaced is put in its
// target's place, or removed when anything failed or `abandon` is set (the
// run did not return normally). A stream whose write failed before reports
// it again. Returns the diagnostic of a failure, empty when there is none.
std::string close_stream(Stream& s, bool abandon) {
  if (!s.output) return {};
  std::string failure;
  if (s.file.replacing() && abandon) {
    s.pending.clear();
    failure = diagnostic(s.file.abandon(), s);
  } else if (!write_pending(s) || s.failed) {
    failure = on_stream("write error", s);
    s.file.abandon();
  } else {
    failure = diagnostic(s.file.finish(), s);
  }
  s.fd = -1;
  return failure;
}

// The stream other than `unit` on which the file is open, 0 when none.
int open_elsewhere(int unit, const FileId& file) {
  for (const auto& [u, s] : detail::stream_table)
    if (u != unit && s.id == file) return u;
  return 0;
}

[[noreturn]] void cannot_open_for_writing(const Stream& s) {
  unchecked_failure(diagnostic(detail::OutputFile::Failure::open, s));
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
  if (!n || !s.file.resolve(*n)) cannot_open_for_writing(s);
  // A missing file that another stream is about to make counts as open too.
  if (int other = open_elsewhere(unit, s.file.id()); other != 0)
    unchecked_failure("file already open on stream " + std::to_string(other) + ": stream " + std::to_string(unit) +
                      ", file '" + s.name + "'");
  if (!s.file.open(replace)) cannot_open_for_writing(s);
  s.fd = s.file.fd();
  // A file being replaced is known by the file it replaces while it is written.
  s.id = s.file.replacing() ? s.file.id() : detail::id_of(s.fd);
  detail::stream_table[unit] = std::move(s);
}

}  // namespace

void open_log() {
  open_output(log_unit, log_file_name);
  detail::stream_table[log_unit].immediate = true;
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
  detail::stream_table[unit] = std::move(s);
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
  auto& t = detail::stream_table;
  auto it = t.find(unit);
  if (it == t.end()) return;
  const std::string failure = close_stream(it->second, false);
  t.erase(it);
  if (!failure.empty()) unchecked_failure(failure);
}

std::string close_all(bool abandon) {
  auto& t = detail::stream_table;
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
  auto& t = detail::stream_table;
  auto it = t.find(unit);
  if (it == t.end()) return;
  Stream& s = it->second;
  if (s.output) {
    write_out(s);
    if (s.fd != STDOUT_FILENO) {
      if (::lseek(s.fd, 0, SEEK_SET) < 0) unchecked_failure(on_stream("rewind error", s));
      s.rewound = true;
    }
  } else {
    s.input.rewind();
  }
}

void flush(int unit) {
  auto& t = detail::stream_table;
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output) return;
  write_out(it->second);
}

std::string stream_file_name(int unit) {
  auto& t = detail::stream_table;
  auto it = t.find(unit);
  return it == t.end() ? std::string() : it->second.name;
}

namespace {
detail::InputFile& input_stream(int unit) {
  auto& t = detail::stream_table;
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
