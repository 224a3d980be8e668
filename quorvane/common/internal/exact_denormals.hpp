// Denormals kept exact for the conversions of the output notation. The
// floating-point environment itself is set by set_fp_environment (stop.hpp).
#pragma once

namespace quorvane {

// While it lives, denormal operands and results are kept as they are, whatever
// the environment: flush-to-zero governs the run's arithmetic, and turning a
// value into text is none, so a denormal is written as its value.
class ExactDenormals {
 public:
  ExactDenormals();
  ~ExactDenormals();
  ExactDenormals(const ExactDenormals&) = delete;
  ExactDenormals& operator=(const ExactDenormals&) = delete;

 private:
  unsigned long saved_ = 0;  // the flush bits in force before
};

}  // namespace quorvane
