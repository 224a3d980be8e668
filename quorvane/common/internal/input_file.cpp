#include "quorvane/common/internal/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "quorvane/common/internal/test_hooks.hpp"
#include "quorvane/common/stop.hpp"

namespace quorvane::detail {

namespace {
std::size_t piece_size = InputFile::default_piece_size;
}  // namespace

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this == &other) return *this;
  release();
  fd_ = std::exchange(other.fd_, -1);
  keep_all_ = other.keep_all_;
  buffer_ = std::move(other.buffer_);
  capacity_ = std::exchange(other.capacity_, 0);
  filled_ = std::exchange(other.filled_, 0);
  base_ = other.base_;
  at_end_ = other.at_end_;
  next_ = other.next_;
  active_ = std::exchange(other.active_, false);
  begin_ = other.begin_;
  scanned_ = other.scanned_;
  end_ = other.end_;
  complete_ = other.complete_;
  errno_ = other.errno_;
  opening_ = other.opening_;
  unit_ = other.unit_;
  name_ = std::move(other.name_);
  return *this;
}

InputFile::~InputFile() { release(); }

void InputFile::failure(const char* what) const {
  unchecked_failure(std::string(what) + " (" + std::strerror(errno_) + "): stream " + std::to_string(unit_) +
                    ", file '" + name_ + "'");
}

void InputFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool InputFile::open(int unit, const std::string& name) {
  release();
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  unit_ = unit;
  name_ = name;
  keep_all_ = !S_ISREG(st.st_mode);
  // A small regular file gets a buffer of its own size, so that it is held
  // whole and a rewind reads nothing again.
  capacity_ = piece_size;
  if (!keep_all_ && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) < capacity_)
    capacity_ = static_cast<std::size_t>(st.st_size) + 1;
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  filled_ = 0;
  base_ = 0;
  at_end_ = false;
  next_ = 0;
  active_ = false;
  errno_ = 0;
  opening_ = true;
  fill();
  opening_ = false;
  if (errno_ != 0) {
    release();
    return false;
  }
  return true;
}

bool InputFile::fill() {
  if (at_end_) return false;
  if (fd_ < 0) {
    at_end_ = true;
    return false;
  }
  if (filled_ == capacity_) {
    if (!keep_all_) {
      // Only the current line (or, between lines, nothing before the next
      // one) is still needed.
      const std::size_t keep = active_ ? begin_ : next_;
      std::memmove(buffer_.get(), buffer_.get() + keep, filled_ - keep);
      filled_ -= keep;
      base_ += static_cast<long long>(keep);
      next_ -= std::min(next_, keep);
      if (active_) {
        begin_ -= keep;
        scanned_ -= keep;
      }
    }
    // What is kept fills more than half the buffer: double it, so that a
    // long line costs amortised linear time.
    if (filled_ > capacity_ / 2) {
      const std::size_t bigger = std::max(capacity_ * 2, piece_size);
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), buffer_.get(), filled_);
      buffer_ = std::move(grown);
      capacity_ = bigger;
    }
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.get() + filled_, capacity_ - filled_);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    filled_ += static_cast<std::size_t>(n);
    return true;
  }
  at_end_ = true;
  if (n < 0) {
    errno_ = errno;
    if (!opening_) failure("read failed");
  }
  return false;
}

bool InputFile::start_line() {
  if (active_) skip_rest();
  active_ = false;
  if (next_ >= filled_ && !fill()) return false;
  active_ = true;
  begin_ = next_;
  scanned_ = next_;
  complete_ = false;
  return true;
}

bool InputFile::find_end() {
  if (complete_) return true;
  const void* lf = std::memchr(buffer_.get() + scanned_, '\n', filled_ - scanned_);
  scanned_ = filled_;
  if (lf == nullptr) {
    // At the end of the file the line ends there.
    if (!at_end_) return false;
    end_ = filled_;
    next_ = filled_;
  } else {
    end_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get());
    next_ = end_ + 1;
  }
  complete_ = true;
  return true;
}

void InputFile::take(std::size_t want) {
  // One more than wanted, for a CR held back at the end.
  while (!find_end() && filled_ - begin_ <= want) fill();
}

void InputFile::more() { take(filled_ - begin_); }

void InputFile::skip_rest() {
  while (!find_end()) {
    // Nothing of this line is needed any more.
    if (!keep_all_) begin_ = filled_;
    fill();
  }
}

std::string_view InputFile::line() const {
  const std::size_t stop = complete_ ? end_ : filled_;
  std::size_t len = stop - begin_;
  if (len > 0 && buffer_[stop - 1] == '\r') --len;
  return std::string_view(buffer_.get() + begin_, len);
}

void InputFile::rewind() {
  active_ = false;
  next_ = 0;
  if (base_ == 0) return;  // the buffer still holds the file from its start
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    errno_ = errno;
    failure("rewind failed");
  }
  filled_ = 0;
  base_ = 0;
  at_end_ = false;
}

}  // namespace quorvane::detail

namespace quorvane::test_hooks {

void set_input_piece_size(std::size_t bytes) { detail::piece_size = std::max<std::size_t>(bytes, 1); }

}  // namespace quorvane::test_hooks
