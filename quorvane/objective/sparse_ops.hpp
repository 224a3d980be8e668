// Kernels on sparse matrices in compressed-row form.
//
// A matrix of m rows is three arrays, numbered from 1: values a, column
// numbers ja and row starts ia (m + 1 of them). Row i holds the positions
// ia(i) .. ia(i+1) - 1 (empty when that range is empty, which includes a pair
// of row starts that decreases); ia(m+1) is the entry count plus one. The
// arrays may be longer than the matrix. Element k of an array is element
// k - 1 of its span.
//
// Input matrices may hold the columns of a row in any order and a column
// more than once. The vector products and the first factor of
// csr_weighted_product use every entry; csr_transpose, the input of
// csr_normal_product and the second factor of csr_weighted_product use only
// the first entry (lowest position) of each column of a row. The matrices the
// kernels produce start at row start 1, rows in order, columns ascending and
// distinct within each row.
//
// Each routine takes its row count from the length of one argument:
//   csr_matvec            m = size(y)
//   csr_matvec_t          m = size(x); y is cleared over its whole length
//   csr_weighted_product  n = size(ic) - 1; C is n by n
//   csr_transpose         rows of A: size(ia) - 1; rows of the result: size(iat) - 1
//   csr_normal_product    rows of A: size(ia) - 1; C is n by n, n = size(ic) - 1
//
// The products and the transpose run in time proportional to the entries
// they touch plus n, with scratch space of O(n + entries) of their own.
//
// Arguments that do not describe what a routine reads or cannot take what it
// writes end the run with a consistency stop naming the array, before any
// element outside an array is touched: a row that runs outside a or ja, a
// missing row start, a column outside the vector it indexes, a result that
// would not fit ("p > size(c)"). A y that shares an element with x or a
// stops csr_matvec and csr_matvec_t with "y overlaps x" or "y overlaps a"
// before anything is written. The results of the other kernels must not
// overlap their inputs. The kernels use no module data and may run any
// number of times.
#pragma once

#include <span>

namespace quorvane {

// y = A·x over the first size(y) rows.
// Requires: every column of those rows in 1 .. size(x); y shares no element
// with x or a (else "y overlaps x" or "y overlaps a").
// Sets y(i) to the products of row i summed in ascending position from 0 (0
// for an empty row), rows ascending; a stop leaves the rows before the
// faulty one set.
void csr_matvec(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                std::span<const double> x, std::span<double> y);

// y = A'·x, A having size(x) rows.
// Requires: every column of those rows in 1 .. size(y); y shares no element
// with x or a (else "y overlaps x" or "y overlaps a").
// Sets y: cleared over its whole length, then a(k)·x(i) added to y(ja(k)) one
// at a time, row by row in ascending position.
void csr_matvec_t(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                  std::span<const double> x, std::span<double> y);

// C = A1·diag(w)·A2, of order n = size(ic) - 1.
// Requires: room in c and jc for C's entries; w covers every column of A1 that
// meets a stored term.
// Sets (c, jc, ic) to C. Entry (i, j) sums
// (a1(k)·w(col))·a2(l) over the entries k of row i of A1 in ascending
// position, col = ja1(k), l the first entry of row col of A2 in column j,
// starting from 0; a sum that is zero (of either sign) is not stored, nor a
// column without terms.
void csr_weighted_product(std::span<const double> a1, std::span<const int> ja1, std::span<const int> ia1,
                          std::span<const double> a2, std::span<const int> ja2, std::span<const int> ia2,
                          std::span<double> c, std::span<int> jc, std::span<int> ic, std::span<const double> w);

// (at, jat, iat) = A' restricted to columns 1 .. size(iat) - 1.
// Requires: room in at and jat for its entries.
// Sets (at, jat, iat): each row of A gives the first entry of each column,
// value unchanged.
void csr_transpose(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<double> at, std::span<int> jat, std::span<int> iat);

// C = A'·diag(w)·A, of order n = size(ic) - 1, w indexed by rows of A.
// Requires: room in c and jc for A' and for C; ia at least n + 1 long.
// Sets (c, jc, ic) to C and (a, ja, ia) to A'. A' is formed first (as
// csr_transpose does, in c, jc, ic) and copied over ia(1 .. n+1), a and ja
// (its entry count of them). Entry (i, j) of C sums (A(h,j)·w(h))·A(h,i)
// over the rows h that hold both columns, ascending h, from 0; it is stored
// whenever such a row exists, even when the sum is zero.
void csr_normal_product(std::span<double> a, std::span<int> ja, std::span<int> ia, std::span<double> c,
                        std::span<int> jc, std::span<int> ic, std::span<const double> w);

}  // namespace quorvane
