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
#include "quorvane/common/stop.hpp"

namespace {

// A standard descriptor (0, 1, 2) that is closed is opened on /dev/null the
// other way round, standard input for writing and the outputs for reading:
// no file of the run takes its number, and a write to a closed console fails
// as a write error.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // A pipe whose reader has gone is a write error on the stream writing to
  // it, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::run_guarded([&] { quorvane::block_model_main(args); });
}
