// The matrices of the model objective: one sparse matrix per term (the
// components) and their sum WTW, with the utilities that build them.
// Rows and columns are parameter numbers 1 .. npar (active_cells::npar), so
// the routines that take npar from there need the map built (read_active_cells).
#pragma once

#include <span>

#include "quorvane/common/array.hpp"

namespace quorvane {

// One matrix in compressed-row form (see objective/sparse_ops.hpp). A new
// record has all three arrays unallocated; the record owns them.
struct sparse_matrix {
  Array1<double> a;  // value of each entry, row after row
  Array1<int> ja;    // column of each entry
  Array1<int> ia;    // (npar + 1) row starts; ia(npar+1) is the entry count plus one
};

namespace model_objective {
// The components, from 1: smallest model (a diagonal: a(h) is row h's
// value, read by position), x smoothness, z smoothness and, when ncomp is 4,
// the cross term.
inline Array1<sparse_matrix> wtw_comp;
inline int ncomp = 0;  // size of wtw_comp: 3 or 4; 0 while it is unallocated
// The sum of the components: positions 1 .. wtw_ia(npar+1) - 1 of WTW and
// wtw_ja, which are allocated with the lengths of the components' a summed
// (zeros after the sum, in memory not touched until written).
inline Array1<double> WTW;
inline Array1<int> wtw_ja;
inline Array1<int> wtw_ia;  // (npar + 1)
}  // namespace model_objective

// comp receives a copy of the npar-row matrix (a, ja, ia), trimmed to its
// ia(npar+1) - 1 entries (none when that is not positive); the arrays comp
// held before are freed. The arguments may be longer than the matrix. May
// run any number of times.
void store_sparse(sparse_matrix& comp, std::span<const double> a, std::span<const int> ja,
                  std::span<const int> ia);

// B = A + A' for A of order npar. Row r of B is row r of A in its stored
// order (every entry), then, for s ascending, the first entry of column r in
// row s of A is added to the first entry of column s in B's row, or appended
// when there is none. The capacity of B is size(b) (and size(jb)); more
// entries stop with "icnt > size(B)". ib receives npar + 1 row starts. Sets no
// module data; may run any number of times.
void add_transpose(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<double> b, std::span<int> jb, std::span<int> ib);

// Allocates WTW, wtw_ja and wtw_ia and fills them with the sum of the
// components, row by row, columns ascending, every diagonal present. Each
// entry is its first contribution plus the later ones in component order.
// A row with more than 10 distinct columns stops with "icnt > size(row)".
// Needs wtw_comp filled (ncomp components). Runs once per process: the sum is
// allocated here and kept (a second call ends with the out-of-memory message).
void assemble_wtw();

// Writes to the log a warning for every row of the sum whose diagonal is
// missing or zero, and one for every row whose diagonal magnitude is not
// larger than the sum of the magnitudes of its other entries. Needs
// assemble_wtw and the log open; the builder runs it once.
void check_wtw_diagonal();

// Merges row irow of comp into the buffer (cols, vals) holding icnt slots:
// each entry is added to the slot of its column, or takes a new slot. The
// buffer's capacity is size(vals) (and size(cols)); more slots stop with
// "icnt > size(row)". Sets no module data; may run any number of times.
void merge_row(const sparse_matrix& comp, int irow, std::span<int> cols, std::span<double> vals, int& icnt);

}  // namespace quorvane
