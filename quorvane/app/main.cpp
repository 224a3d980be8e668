// The quorvane program: main readies the process (standard descriptors,
// SIGPIPE), then runs block_model_main of quorvane/app/block_model.hpp inside
// run_guarded.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quorvane/app/block_model.hpp"
#include "quorvane/common/internal/replacement.hpp"
#include "quorvane/common/stop.hpp"

namespace {

// A standard descriptor (0, 1, 2) that is closed is held on the root folder,
// opened for reading: no file of the run takes its number, a write to it
// fails (a closed console is a write error), and it cannot be opened again
// for writing through /dev/stdout or /proc/self/fd. Returns the first that
// cannot be held, -1 when all are open or held.
int hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held < 0) return fd;
    if (held != fd) {
      const bool moved = ::dup2(held, fd) == fd;
      ::close(held);
      if (!moved) return fd;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: otherwise a file of the run could take the
  // number of the console or of standard error.
  if (const int closed = hold_closed_standard_descriptors(); closed >= 0) {
    const std::string line = "quorvane: run-time failure: standard descriptor " + std::to_string(closed) +
                             " is closed and cannot be held\r\n";
    if (closed != STDERR_FILENO) (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 2;
  }
  // A pipe whose reader has gone is a write error on the stream writing to
  // it, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  quorvane::detail::remove_temporaries_on_signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::run_guarded([&] { quorvane::block_model_main(args); });
}
