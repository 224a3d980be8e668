/*
 * Gives the output tests control over the system. Mounts keeps each mount that succeeds and, when
 * destroyed, detaches the ones it kept in reverse order. refuse_calls and pause_at_calls build a
 * seccomp BPF program that checks the architecture and then the call number, and install it on the
 * calling thread after setting no-new-privileges, which the kernel requires of an unprivileged
 * process. SecondUser forks a child that drops to another uid and takes one step for each byte it
 * reads from a go pipe, answering on a done pipe, so the parent decides when each step happens.
 */
#include "support/system_support.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace quorvane::testing {

Mounts::Mounts() {
  // Once per process: a test's process that may not have mounts of its own
  // mounts where it stands, and undoes its mounts itself.
  static const bool own = [] {
    // Making the root mount recursively private after unshare keeps mounts made here from
    // spreading back to the mounts the process came from; if either call fails the result is
    // ignored and later mounts land in the shared namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)own;
}

Mounts::~Mounts() {
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

bool Mounts::tmpfs(const std::string& at, const std::string& options) {
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_ = "the system refuses to mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  points_.push_back(at);
  return true;
}

bool Mounts::bind(const std::string& from, const std::string& at) {
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_ = "the system refuses a bind mount here (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  points_.push_back(at);
  return true;
}

void fill_file_system(const std::string& folder, bool inodes) {
  // With O_EXCL an existing filler is left alone and block filling is skipped; otherwise whole
  // 4096-byte writes go on until one fails or writes nothing.
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // What is left is less than a block.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  // Runs only when inodes is set, after the blocks are gone, creating empty files filler0, filler1
  // and so on until an open fails, either for lack of inodes or on a name that already exists.
  for (int n = 0; inodes; ++n) {
    const int f = ::open((folder + "/filler" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         0644);
    if (f < 0) break;
    ::close(f);
  }
}

namespace {
#if defined(__x86_64__)
constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned arch = 0;
#endif
}  // namespace

bool refuse_calls(const std::vector<Refusal>& refusals) {
  // On an architecture without an audit value no filter is installed, and the caller learns this
  // from false.
  if (arch == 0) return false;
  // A call made under another ABI matches no arch, falls onto the first allow and is never
  // compared by number.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const Refusal& r : refusals) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (r.arg < 0) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 1));
    } else {
      // The argument's low 32 bits.
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 3));
      // Arguments lie 8 bytes apart, so arg 2 is read at the args offset plus 16; on a different
      // call the jump above skips 3 instructions: this load, the bit test and the error return.
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * r.arg)));
      // If any bit of mask is set in that word, control falls through to the error return; if none
      // is, the return is skipped.
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.mask, 0, 1));
    }
    // Masking with SECCOMP_RET_DATA keeps the error in the low 16 bits so it cannot alter the
    // action; the call then returns -1 with errno set to it.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(r.error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool pause_at_calls(const std::vector<long>& calls, std::function<void()> at_call) {
  if (arch == 0) return false;
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (long call : calls) {
    // A match returns a user notification and a miss skips that return to the next test; a call
    // that matches none is allowed.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // The thread that answers is made before the filter, which then holds
  // this thread alone; it learns the filter's descriptor without a call that
  // the filter stops.
  static std::atomic<int> listener{-1};
  std::thread([at_call = std::move(at_call)] {
    while (listener.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listener.load() == -2) return;
    for (;;) {
      seccomp_notif call {};
      // RECV blocks until the filtered thread makes a listed call; an interrupted wait is retried,
      // and any other error ends the thread.
      if (::ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
        if (errno == EINTR) continue;
        return;
      }
      at_call();
      seccomp_notif_resp answer {};
      answer.id = call.id;
      // CONTINUE has the kernel run the held call as it was made, once at_call has returned; the
      // id pairs this answer with the notification received.
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener.load(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }).detach();
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // The seccomp call is used directly because it can ask for a listener descriptor; a refusal of
  // either step gives -1.
  const int fd = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                     ? static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter))
                     : -1;
  listener.store(fd < 0 ? -2 : fd);
  return fd >= 0;
}

SecondUser::SecondUser(uid_t uid, std::vector<int (*)()> steps) {
  int go[2];
  int done[2];
  if (::pipe(go) != 0 || ::pipe(done) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(go[1]);
    ::close(done[0]);
    // Groups are set first and the gid before the uid, since after the uid is dropped they can no
    // longer be changed; 255 marks a child that could not become the user.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    int verdict = 0;
    char c;
    for (auto step : steps) {
      // End of file on go, when the parent closes it, ends the child early with the last step's
      // result, or 0 if no step ran.
      if (::read(go[0], &c, 1) != 1) break;
      verdict = step();
      if (::write(done[1], "d", 1) != 1) break;
    }
    ::_exit(verdict);
  }
  ::close(go[0]);
  ::close(done[1]);
  go_ = go[1];
  done_ = done[0];
}

SecondUser::~SecondUser() { verdict(); }

void SecondUser::step() {
  char c;
  if (::write(go_, "g", 1) == 1) (void)!::read(done_, &c, 1);
}

// The first call closes go so that a child still waiting for a step ends, then reaps it; a death
// by signal counts as 255, and later calls return the stored status.
int SecondUser::verdict() {
  if (pid_ > 0) {
    ::close(go_);
    ::close(done_);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 255;
    pid_ = -1;
  }
  return status_;
}

}  // namespace quorvane::testing
