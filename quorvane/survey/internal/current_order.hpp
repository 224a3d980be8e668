// The order in which the general format stores its data.
//
// The data are ordered by two exchange sorts on a permutation:
//
//   by xa:  for i = 1 .. n-1, for j = i+1 .. n:
//             if xa(isort(i)) > xa(isort(j)) exchange isort(i), isort(j)
//   by xb, among equal xa:  for i = 1 .. n-1, j = i+1 while j <= n and
//             xa(isort(j)) == xa(isort(i)):
//             if xb(isort(i)) > xb(isort(j)) exchange isort(i), isort(j)
//
// Stored files depend on the exact permutation these loops leave (ties and
// NaN keys included), so the routines below perform exactly the same
// exchanges, in the same order, without the quadratic number of comparisons
// in the common case. They use no module data and may run any number of times.
#pragma once

#include <span>

namespace quorvane {

// Performs the exchanges of "for i, for j > i: if keys(i) > keys(j) exchange"
// on keys and perm together (both of one length).
void exchange_sort(std::span<double> keys, std::span<int> perm);

// Sets isort (of the length of xa and xb) to the permutation, with values
// from 1, that the two exchange sorts above leave, starting from isort(k) = k.
void sort_by_current_electrodes(std::span<const double> xa, std::span<const double> xb,
                                std::span<int> isort);

}  // namespace quorvane
