// The two ways the products take rows that repeat a pattern: eight rows at a
// time in wide vectors, where the processor has them, and two at a time.
#pragma once

#include <gtest/gtest.h>

#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane::testing {

// Sets the way for the life of the object and puts back the one before.
class RowPath {
 public:
  explicit RowPath(bool wide) : was_(detail::set_wide_rows(wide)) {}
  ~RowPath() { detail::set_wide_rows(was_); }
  RowPath(const RowPath&) = delete;
  RowPath& operator=(const RowPath&) = delete;

 private:
  bool was_;
};

// Runs body once each way, the wide one first (on a processor without it,
// both runs take the pairs).
template <typename Body>
void on_each_row_path(const Body& body) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide rows" : "pairs of rows");
    const RowPath path(wide);
    body();
  }
}

}  // namespace quorvane::testing
