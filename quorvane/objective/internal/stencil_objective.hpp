// The components of the model objective and their sum, formed from the
// stencil of the rectilinear mesh in one pass over the cells.
//
// On this mesh the rows of the difference operators are pairs of
// neighbouring cells (or the single zero entry in column 1), so each row of
// a smoothness term, of the cross term and of the sum draws on the operator
// rows of a few cells around its own. Each of those rows is formed where it
// is needed, its sums taken term by term in the order of the general
// kernels, and written straight into its component and into the sum: the
// operators, their transposes and the one-sided cross product are never
// held.
#pragma once

#include <span>

namespace quorvane::detail {

// Forms components 2 and 3 of wtw_comp and, when ncomp is 4, component 4,
// then the sum WTW, wtw_ja, wtw_ia, and logs the sum's diagonal warnings.
// Every value, column, row start and log line is what build_wx, build_wz,
// csr_normal_product, csr_weighted_product (room 5·npar, more than the
// 4·npar entries that X = Wx'·diag(Bxz)·Wz can have), add_transpose (room
// for every entry), store_sparse, assemble_wtw and check_wtw_diagonal give
// in that order, and where they stop this stops with the same text:
// "irow /= npar" when the cells taken are not npar, "icnt > size(row)" for
// a row of the sum of more than ten columns. A map whose parameters do not
// run 1 .. npar in cell order stops with "actidx not numbered in cell
// order" before anything is formed.
//
// Needs the mesh and the map read, wtw_comp allocated with ncomp (3 or 4)
// elements, component 1 in place and the others unallocated, and Bx, Bz of
// npar entries each, and Bxz too when ncomp is 4 (else it may be empty).
// They are read only. With release, each of them is the start of an array
// of the library's (allocate_block) that nothing reads after the call: the
// pages of the coefficients that the rows still to come no longer read go
// back to the system during the pass, so that they do not add to the
// memory that the components and the sum take.
void build_objective_from_stencil(std::span<const double> Bx, std::span<const double> Bz,
                                  std::span<const double> Bxz, bool release);

}  // namespace quorvane::detail
