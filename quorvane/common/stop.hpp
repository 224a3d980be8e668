// How a run ends. Every ending is an exception of type Termination, so that the
// library can be driven from tests and from inversion programs alike; one
// handler, run_guarded(), closes every open stream and turns it into the
// process's exit status and standard-error line.
//
// - stop(): the ordinary end of a run (after success or after a reported
//   error): exit status 0, nothing on standard error.
// - consistency_stop(text): an internal check failed; the text goes to standard
//   error as one line, nothing to the log, exit status 0.
// - unchecked_failure(diagnostic): an operation that does not check its status
//   failed; one diagnostic line on standard error, non-zero exit status.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane {

class Termination : public std::exception {
 public:
  enum class Kind { stop, consistency, unchecked };
  Termination(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  // The line written to standard error (empty for a plain stop).
  const std::string& text() const { return text_; }
  int exit_status() const { return kind_ == Kind::unchecked ? 2 : 0; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string text_;
};

[[noreturn]] void stop();
[[noreturn]] void consistency_stop(std::string_view text);
[[noreturn]] void unchecked_failure(std::string_view diagnostic);

// Runs body; whatever way it ends, every open stream is flushed and closed.
// A file being replaced (open_replacement) whose stream is still open is put
// in its place only when body returns; after a stop of any kind, or any other
// exception, it is left as it was. A Termination's text goes to standard error
// as one line; an exception that is neither a Termination nor a
// std::exception goes on to the caller once the streams are closed. Returns
// the exit status the process should end with (0 when body returns normally,
// and after a stop too). A library routine that succeeds returns; one that
// stops has reported an error, so a body that must tell the two apart catches
// the Termination (its kind() and text()) and rethrows it. A write or close
// that fails while the streams are closed turns a status-0 ending into an
// unchecked failure, with its diagnostic after any stop text. May run any
// number of times; module data outlive it, so a routine that runs once per
// process still runs once across the calls.
int run_guarded(const std::function<void()>& body);

// Sets the run's floating-point environment: every exception masked,
// flush-to-zero and denormals-are-zero on. run_guarded sets it on entry.
void set_fp_environment();

}  // namespace quorvane
