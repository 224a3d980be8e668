// The widths in which the row engine takes runs of rows: four rows at a time
// where the processor has AVX2, and the generic two, which every processor
// takes.
#pragma once

#include <gtest/gtest.h>

#include "quorvane/objective/internal/row_engine_testing.hpp"

namespace quorvane::testing {

// Sets the width for the life of the object and puts back the one before.
class RowPath {
 public:
  explicit RowPath(detail::RowWidth width) : was_(detail::set_row_width(width)) {}
  ~RowPath() { detail::set_row_width(was_); }
  RowPath(const RowPath&) = delete;
  RowPath& operator=(const RowPath&) = delete;

 private:
  detail::RowWidth was_;
};

// Runs body once in each width that ships, the widest first (on a processor
// without AVX2 both runs take two rows).
template <typename Body>
void on_each_row_path(const Body& body) {
  for (const detail::RowWidth width : {detail::RowWidth::widest, detail::RowWidth::generic}) {
    const RowPath path(width);
    SCOPED_TRACE(::testing::Message() << detail::row_width() << " rows at a time");
    body();
  }
}

}  // namespace quorvane::testing
