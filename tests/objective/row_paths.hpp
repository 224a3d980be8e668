// The ways the products take rows that repeat a pattern: eight or four rows
// at a time in vectors, where the processor has them, and two at a time.
#pragma once

#include <gtest/gtest.h>

#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane::testing {

// Sets the way for the life of the object and puts back the one before.
class RowPath {
 public:
  explicit RowPath(detail::RunLanes lanes) : was_(detail::set_run_lanes(lanes)) {}
  ~RowPath() { detail::set_run_lanes(was_); }
  RowPath(const RowPath&) = delete;
  RowPath& operator=(const RowPath&) = delete;

 private:
  detail::RunLanes was_;
};

// Runs body once each way, the widest first (on a processor without the
// wider ones, those runs take the widest it has).
template <typename Body>
void on_each_row_path(const Body& body) {
  using detail::RunLanes;
  for (const RunLanes lanes : {RunLanes::eight, RunLanes::four, RunLanes::two}) {
    SCOPED_TRACE(lanes == RunLanes::eight ? "eight rows at a time"
                 : lanes == RunLanes::four ? "four rows at a time"
                                           : "two rows at a time");
    const RowPath path(lanes);
    body();
  }
}

}  // namespace quorvane::testing
