// The open streams of the process: one record per stream number, from the
// open to the close. Only streams.cpp reads and writes the table.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "quorvane/common/internal/input_file.hpp"
#include "quorvane/common/internal/replacement.hpp"

namespace quorvane::detail {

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
  bool failed = false;   // a write has failed: what was written is not whole
  bool rewound = false;  // what is written next ends the file
  std::string pending;
  // The file, written directly or replaced whole on close.
  detail::OutputFile file;
};

// The open streams by number. Empty until the first open; a stream's record
// leaves it at the stream's close.
inline std::map<int, Stream> stream_table;

}  // namespace quorvane::detail
