// Index sort of integer keys.
#pragma once

#include <span>

namespace quorvane {

// idx(1 .. n) receives a permutation of 1 .. n with
// keys(idx(1)) <= keys(idx(2)) <= ... <= keys(idx(n)), keys compared as signed
// 32-bit integers; keys is not changed. A heap sort: the order of equal keys
// is the one its steps give, not their original order. n <= 0 leaves idx
// unchanged; keys and idx shorter than n end the run with a consistency stop.
// Uses no module data.
void index_sort(std::span<const int> keys, int n, std::span<int> idx);

}  // namespace quorvane
