// The model objective function over the parameter cells: its per-cell
// coefficients, the difference operators, the builder of its component
// matrices and their sum, and its product with a model.
//
// Every routine that visits cells takes them in cell order (z outer, x inner)
// and takes every cell whose actidx is not 0; the n-th cell taken writes
// entry n of a coefficient array or row n of an operator. The map must have
// no influence cells: with them more cells are taken than npar and the
// routines stop with their consistency texts before writing past an array.
// They need the mesh read and the map built (read_active_cells);
// build_model_objective calls each of them once, in order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quorvane/common/array.hpp"
#include "quorvane/objective/sum_matrix.hpp"

namespace quorvane {

namespace model_objective {
// true: the reference model is subtracted in every term; false: in the
// smallest-model term only. Set by build_model_objective.
inline bool ref_in_deriv = true;
}  // namespace model_objective

// WTWs(n) = dz(k)·dx(i)·s_weights(i, k)·zone_as(zone(i, k)) for the n-th cell
// taken. More cells than entries stop with "icount > size(WTWs)". zone and
// s_weights are nx by nz. Needs the zone arrays (read_dipping_file).
void compute_wtws(std::span<double> WTWs, const Array2<int>& zone, const Array2<double>& s_weights);

// The smoothness coefficients of each cell taken, its zone's x and z
// coefficients weighted by the cell's weights and turned by the zone's dip:
//   Bx = wx·c·c·ax + wz·s·s·az,  Bz = wx·s·s·ax + wz·c·c·az,
//   Bxz = (c·s)·(wx·ax − wz·az),  s, c the sine and cosine of the dip.
// Then frees the zone arrays, so it needs read_dipping_file run since they
// were last freed. More cells than entries of Bx stop with
// "icount > size(Bx)"; Bz and Bxz must be at least as long as Bx.
// Bx, Bz and Bxz may lie in the storage of the weights, each beginning where
// one of x_weights, z_weights or another (nx, nz) array begins, so long as
// no two of the three overlap: the n-th cell taken reads its weights at its
// own offset in the arrays, which is never before n, and only then writes
// entry n of each coefficient, so no weight is overwritten before it is read.
void compute_bx_bz_bxz(std::span<double> Bx, std::span<double> Bz, std::span<double> Bxz, const Array2<int>& zone,
                       const Array2<double>& x_weights, const Array2<double>& z_weights);

// The x-difference operator Wx, one row per cell taken: the pair with the
// right neighbour when that is not inactive, else with the left one, else a
// single 0.0 in column 1. A pair's row is −d in the first cell's column and +d
// in the second's, d = sqrt(dz(k)·h)/h, h the distance between the centres.
// Stops with "irow /= npar" or "ndx > size(Wx)" before anything is written.
// ia takes npar + 1 row starts.
void build_wx(std::span<double> a, std::span<int> ja, std::span<int> ia);

// The z-difference operator Wz, in the same way along z: the pair with the
// cell below, else with the cell above, else a single 0.0 in column 1;
// d = sqrt(dx(i)·h)/h. Stops with "irow /= npar" or "ndz > size(Wz)".
void build_wz(std::span<double> a, std::span<int> ja, std::span<int> ia);

// Assembles the components of the model objective (wtw_comp, ncomp) and their
// sum WTW, once per process, and sets ref_in_deriv to ref_flag. weight_input
// and weight_files choose the weights (see get_weights), dip_input and
// dip_file the zones (see read_dipping_file). Logs the reference-model line,
// the readers' lines and the diagonal warnings of the sum (a warning only:
// the rows of a dipping zone's cross term are seldom dominant, and the sum
// is built and kept all the same). Needs the log open, the mesh and
// topography read, the map built without influence cells and set_alphas run
// when dip_input is not 1. The map's parameters must run 1 .. npar in cell
// order, as read_active_cells numbers them; a map changed since stops with
// "irow /= npar" when it takes fewer cells than npar, and with "actidx not
// numbered in cell order" otherwise, once the coefficients are formed and
// before any component but the first. A cell that a smaller weight file
// leaves unset weighs 1.0. Sets ref_in_deriv, wtw_comp, ncomp, WTW, wtw_ja
// and wtw_ia. Runs once per process: a second call is an unchecked
// allocation failure.
void build_model_objective(int weight_input, std::span<const std::string> weight_files, int dip_input,
                           std::string_view dip_file, bool ref_flag);

// g = WTW·(m − mref) when ref_in_deriv is true; otherwise
// g = W_1·(m − mref) + W_2·m + ... + W_ncomp·m, added term by term.
// m and mref hold at least npar values and g exactly npar; g may be the
// array of m or of mref, written in place. Needs
// build_model_objective; may run any number of times.
void apply_wtw(std::span<const double> m, std::span<const double> mref, std::span<double> g);

}  // namespace quorvane
