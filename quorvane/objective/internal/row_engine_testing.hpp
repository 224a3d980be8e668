// The tests' hook into the row engine: the tests take every width that ships
// on the machine at hand. Internal: not installed.
#pragma once

namespace quorvane::detail {

// The widths in which row_sums takes runs of rows: widest is four rows where
// the processor has AVX2 (else two), generic is two rows on any processor.
enum class RowWidth { widest, generic };

// Makes row_sums take the given width from now on; returns the one before.
RowWidth set_row_width(RowWidth width);

// The rows that row_sums takes at once now: 4 or 2.
int row_width();

}  // namespace quorvane::detail
