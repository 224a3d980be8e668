// The reading side of a stream: a file taken line by line through a buffer
// that holds only the line being read.
//
// A regular file is read in pieces: the buffer keeps the current line from its
// start to as far as a reader has asked for, so memory does not grow with text
// that no reader reaches (the rest of a line after the last value a read needs,
// or the lines after the last one read). A file of any other kind (a pipe, a
// device) is kept whole from its start as far as it has been read, so that it
// can be rewound.
//
// A line ends at LF, and a CR before the LF is not part of it; the last line
// may lack its LF. Views into the buffer stay valid until the next call on
// the same file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::detail {

class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens name for reading on stream unit and takes its first piece. False
  // when it cannot be opened or read, or when it is a directory. A read that
  // fails later ends the run as an unchecked failure naming the stream.
  bool open(int unit, const std::string& name);

  // Begins the next line, leaving the rest of the current one unread. False
  // when no line is left.
  bool start_line();
  // The part of the current line at hand: the whole line once complete() is
  // true, else what the buffer holds of it, which after take(want) is at
  // least its first `want` characters. A CR at the end of that part is left
  // out, since it may be the one before the LF.
  std::string_view line() const;
  bool complete() const { return complete_; }
  // Reads until the buffer holds the current line's first `want` characters,
  // or the whole line.
  void take(std::size_t want);
  // Reads more of the current line than is at hand; nothing once complete.
  void more();

  // Back to the first line.
  void rewind();

  // The size of the pieces a regular file is read in, unless a test sets
  // another (test_hooks.hpp).
  static constexpr std::size_t default_piece_size = std::size_t{1} << 18;

 private:
  // Reads more of the file into the buffer, first moving the bytes still
  // needed to its front. False at the end of the file; a failed read is an
  // unchecked failure, or, while opening, makes the open fail.
  bool fill();
  // Looks for the current line's end in what the buffer holds; true once
  // found (or the file has ended).
  bool find_end();
  // Finds the end of the current line without keeping the text before it.
  void skip_rest();
  void release();
  // Ends the run as an unchecked failure of what, with errno_'s text.
  [[noreturn]] void failure(const char* what) const;

  int fd_ = -1;
  bool keep_all_ = false;  // not a regular file: nothing read is dropped
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;      // bytes of the buffer that hold file text
  long long base_ = 0;          // file offset of buffer_[0]
  bool at_end_ = false;         // the file has no more bytes
  std::size_t next_ = 0;        // where the next line begins (no line active)
  bool active_ = false;         // a line has been started
  std::size_t begin_ = 0;       // the current line's start
  std::size_t scanned_ = 0;     // searched for LF up to here
  std::size_t end_ = 0;         // the line's end (its LF, or the file's end)
  bool complete_ = false;
  int errno_ = 0;
  bool opening_ = false;
  int unit_ = 0;
  std::string name_;
};

}  // namespace quorvane::detail
