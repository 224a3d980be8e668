#include "quorvane/common/stop.hpp"

#include <cfenv>
#include <cstdio>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "quorvane/common/array.hpp"
#include "quorvane/common/internal/exact_denormals.hpp"
#include "quorvane/common/streams.hpp"

namespace quorvane {

void stop() { throw Termination(Termination::Kind::stop, ""); }

void consistency_stop(std::string_view text) {
  throw Termination(Termination::Kind::consistency, std::string(text));
}

namespace {
const std::string unchecked_prefix = "quorvane: run-time failure: ";
}  // namespace

void unchecked_failure(std::string_view diagnostic) {
  throw Termination(Termination::Kind::unchecked, unchecked_prefix + std::string(diagnostic));
}

namespace detail {
void array_index_failure(std::int64_t index, std::int64_t lo, std::int64_t hi) {
  unchecked_failure("index " + std::to_string(index) + " outside the array bounds " + std::to_string(lo) + ":" +
                    std::to_string(hi));
}
void array_state_failure(const char* what) { unchecked_failure(what); }
}  // namespace detail

namespace {
void write_stderr_line(const std::string& text) {
  std::fflush(stdout);
  std::string line = text + "\r\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

int run_guarded(const std::function<void()>& body) {
  set_fp_environment();
  int status = 0;
  std::string text;
  bool returned = false;
  try {
    body();
    returned = true;
  } catch (const Termination& t) {
    status = t.exit_status();
    text = t.text();
  } catch (const std::bad_alloc&) {
    status = 2;
    text = unchecked_prefix + "allocation failed: not enough memory";
  } catch (const std::exception& e) {
    status = 2;
    text = unchecked_prefix + e.what();
  } catch (...) {
    // Not an ending of the library's: the files being replaced are left as
    // they were, and the caller gets its exception back.
    close_all(true);
    throw;
  }
  // A failure while closing turns an ending with status 0 into an unchecked
  // failure; after one already reported it adds nothing. Only a body that
  // returned puts the files it was replacing in their place.
  const std::string closing = close_all(!returned);
  if (!text.empty()) write_stderr_line(text);
  if (status == 0 && !closing.empty()) {
    write_stderr_line(unchecked_prefix + closing);
    status = 2;
  }
  return status;
}

namespace {
#if defined(__SSE__) || defined(__x86_64__)
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned long flush_bits = 0x8040u;
unsigned long control_word() { return _mm_getcsr(); }
void set_control_word(unsigned long w) { _mm_setcsr(static_cast<unsigned>(w)); }
#elif defined(__aarch64__)
constexpr unsigned long flush_bits = 1ul << 24;  // FZ
unsigned long control_word() {
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}
void set_control_word(unsigned long w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w)); }
#else
constexpr unsigned long flush_bits = 0;
unsigned long control_word() { return 0; }
void set_control_word(unsigned long) {}
#endif
}  // namespace

void set_fp_environment() {
  std::fenv_t env;
  std::feholdexcept(&env);  // clears the flags and masks every exception
  set_control_word(control_word() | flush_bits);
}

// Only the flush bits are set back, so that exception flags raised meanwhile
// stay raised.
ExactDenormals::ExactDenormals() : saved_(control_word() & flush_bits) {
  if (saved_ != 0) set_control_word(control_word() & ~flush_bits);
}

ExactDenormals::~ExactDenormals() {
  if (saved_ != 0) set_control_word((control_word() & ~flush_bits) | saved_);
}

}  // namespace quorvane
