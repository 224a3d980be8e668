#include "quorvane/common/streams.hpp"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/input_file.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane {

namespace {

struct Stream {
  bool output = false;
  std::string name;
  // Input: the file, read line by line.
  detail::InputFile input;
  // Output: the file and what is not yet written to it.
  std::FILE* fp = nullptr;
  std::string pending;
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

void write_out(Stream& s) {
  if (s.pending.empty()) return;
  std::FILE* fp = s.fp;
  std::size_t n = std::fwrite(s.pending.data(), 1, s.pending.size(), fp);
  bool failed = n != s.pending.size();
  s.pending.clear();
  if (failed) unchecked_failure("write failed on " + s.name);
}

Stream& output_stream(int unit) {
  auto& t = streams();
  if (unit == console) {
    Stream& s = t[console];
    if (s.fp == nullptr) {
      s.output = true;
      s.fp = stdout;
      s.name = "(console)";
    }
    return s;
  }
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output)
    unchecked_failure("write to a stream that is not open for writing: " + describe(unit));
  return it->second;
}

void close_stream(Stream& s) {
  if (!s.output) return;
  try {
    write_out(s);
  } catch (const Termination&) {
    // The stream is going away; a failed final write cannot be reported twice.
  }
  if (s.fp == stdout) {
    std::fflush(stdout);
  } else if (s.fp != nullptr) {
    std::fclose(s.fp);
  }
  s.fp = nullptr;
}

}  // namespace

void open_log() { open_output(log_unit, log_file_name); }

bool open_input(int unit, std::string_view name) {
  close(unit);
  std::string n(trim(name));
  if (n.empty()) return false;
  Stream s;
  if (!s.input.open(unit, n)) return false;
  s.name = n;
  streams()[unit] = std::move(s);
  return true;
}

void open_input_unchecked(int unit, std::string_view name) {
  if (!open_input(unit, name))
    unchecked_failure("cannot open for reading: stream " + std::to_string(unit) + ", file '" +
                      std::string(trim(name)) + "'");
}

void open_output(int unit, std::string_view name) {
  close(unit);
  std::string n(trim(name));
  std::FILE* fp = n.empty() ? nullptr : std::fopen(n.c_str(), "wb");
  if (fp == nullptr)
    unchecked_failure("cannot open for writing: stream " + std::to_string(unit) + ", file '" + n + "'");
  Stream s;
  s.output = true;
  s.name = n;
  s.fp = fp;
  streams()[unit] = std::move(s);
}

bool is_open(int unit) { return unit != console && streams().count(unit) != 0; }

void close(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end()) return;
  close_stream(it->second);
  t.erase(it);
}

void close_all() {
  auto& t = streams();
  for (auto& [unit, s] : t) close_stream(s);
  t.clear();
  std::fflush(stdout);
}

void rewind(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end()) return;
  Stream& s = it->second;
  if (s.output) {
    write_out(s);
    std::rewind(s.fp);
  } else {
    s.input.rewind();
  }
}

void flush(int unit) {
  auto& t = streams();
  auto it = t.find(unit);
  if (it == t.end() || !it->second.output) return;
  write_out(it->second);
  std::fflush(it->second.fp);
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
  if (s.pending.size() >= flush_threshold) write_out(s);
}

void end_line(int unit) { write_partial(unit, "\r\n"); }

void write_line(int unit, std::string_view text) {
  Stream& s = output_stream(unit);
  s.pending.append(text);
  s.pending.append("\r\n");
  if (s.pending.size() >= flush_threshold) write_out(s);
}

namespace {
void write_lines(int unit, std::initializer_list<std::string_view> lines) {
  for (std::string_view l : lines) write_line(unit, l);
}
}  // namespace

void to_console_then_log(std::initializer_list<std::string_view> lines) {
  write_lines(console, lines);
  write_lines(log_unit, lines);
}

void to_log_then_console(std::initializer_list<std::string_view> lines) {
  write_lines(log_unit, lines);
  write_lines(console, lines);
}

void to_log(std::initializer_list<std::string_view> lines) { write_lines(log_unit, lines); }

void to_console(std::initializer_list<std::string_view> lines) { write_lines(console, lines); }

}  // namespace quorvane
