#include "quorvane/common/input_lines.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "quorvane/common/internal/stream_lines.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"

namespace quorvane {

void file_not_found(std::string_view what, std::string_view name) {
  std::string line = " ERROR: " + std::string(trim_right(what)) + " file not found: " + std::string(trim_right(name));
  to_console_then_log({"", line});
  stop();
}

void out_of_memory() {
  to_console_then_log({"", "ERROR: Not enough memory, program terminated!", ""});
  stop();
}

namespace input_lines {

bool read_next_line(int stream, std::string& line, int* count) {
  const std::size_t len = line.size();
  for (;;) {
    if (count != nullptr && *count < std::numeric_limits<int>::max()) ++*count;
    std::string_view v;
    if (!detail::next_line_prefix(stream, len, v)) return false;
    // In place, so that the caller's text keeps its storage from line to line.
    line.assign(v);
    line.resize(len, ' ');
    if (line.empty()) return true;  // a zero-length text holds no comment and no blank
    if (line[0] == '!' || line[0] == '%') continue;
    if (is_blank(line)) continue;
    return true;
  }
}

void strip_comment(std::string& line) {
  std::size_t p = line.find('!');
  if (p != std::string::npos) std::fill(line.begin() + static_cast<std::ptrdiff_t>(p), line.end(), ' ');
}

void check_input_file(std::string_view what, std::string_view line, std::string& name, bool& ok) {
  ok = true;
  std::string w(trim_right(what));
  if (line.empty()) {
    // A text of no characters holds no record to read the name from.
    to_console_then_log({"", "Error: expecting " + w + " file."});
    ok = false;
    return;
  }
  name = fixed(line, name.size());
  const std::optional<std::string> n = system_file_name(name);
  struct stat st {};
  if (n && ::stat(n->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return;
  to_console_then_log({"", "Error: " + w + " file does not exist:", trim_right(name)});
  ok = false;
}

}  // namespace input_lines
}  // namespace quorvane
