// What the sum of the components and its diagonal check share with the
// builder that forms the sum row by row as it forms the components.
#pragma once

#include <string>
#include <vector>

namespace quorvane::detail {

// Slots of the buffer in which one row of the sum is merged: a row of more
// distinct columns stops the sum with "icnt > size(row)".
inline constexpr int sum_row_slots = 10;

// Appends to lines the diagonal warnings of row i of the sum: one when the
// row has no diagonal entry or it is zero, one when its magnitude d is not
// larger than s, the sum of the magnitudes of the row's other entries.
void add_diagonal_warnings(std::vector<std::string>& lines, int i, bool has_diagonal, double s, double d);

}  // namespace quorvane::detail
