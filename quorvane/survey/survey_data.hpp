// Survey data: electrode positions grouped by current location, observed data
// with their standard deviations, data types and electrode-spacing statistics.
//
// read_data() fills the module once per process from a survey data file in one
// of two layouts:
// - the general format: a title line, then one datum per line
//   (xa xb xm xn [obs [std_dev]]), in any order; the data are sorted by their
//   current electrodes and grouped into current locations;
// - the common current format: line 1 "COMMON_CURRENT", the number of current
//   locations, then per location (xa xb nd, or xa za xb zb nd with z
//   positions) followed by its nd datum lines, kept in file order.
// Lines after line 1 are taken 500 characters long; blank lines and lines
// beginning with "!" or "%" are skipped. A line "IPTYPE=<n>" sets the data
// type of the data after it.
//
// read_data needs only the log open, not the mesh: it may run at any time
// after open_log() and before write_iteration_log, which reports ndat.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvane/common/array.hpp"
#include "quorvane/survey/common_current_format.hpp"
#include "quorvane/survey/general_format.hpp"

namespace quorvane {

namespace survey_data {
inline int ndat = 0;                 // number of data
inline int ncur = 0;                 // number of current locations
inline bool use_z = false;           // electrode lines carry z positions
inline bool common_current = false;  // line 1 is "COMMON_CURRENT"
inline constexpr std::size_t header_length = 100;
inline std::string data_header(header_length, ' ');  // line 1, cut or padded to header_length
inline bool no_std = false;          // the datum lines carry no standard deviation
inline double max_spacing = 0.0;     // largest current-to-potential distance in x
inline double min_spacing = 0.0;     // smallest such distance
inline double mean_spacing = 0.0;    // mean over the data of each datum's largest distance

// Per current location (ncur).
inline Array1<int> ndat_cur;
inline Array1<double> xa, xb;
inline Array1<double> za, zb;  // only with use_z
// Per datum (ndat), location by location.
inline Array1<double> xm, xn;
inline Array1<double> zm, zn;  // only with use_z
inline Array1<int> iptype;     // 0 DC, 1 apparent chargeability, 2 secondary potential
inline Array1<double> dobs;    // not when only positions are read
inline Array1<double> dstd;    // not when only positions are read; 1.0 with no_std
// idat_idx(i) .. idat_idx(i+1)-1 are the data of current location i (ncur+1).
inline Array1<int> idat_idx;
// General format only: for the k-th datum of the file its stored index, and
// the four position columns in file order (ndat).
inline Array1<int> idat_pos;
inline Array1<double> xa_file, xb_file, xm_file, xn_file;
}  // namespace survey_data

// Data types.
inline constexpr int iptype_dc = 0;
inline constexpr int iptype_chargeability = 1;
inline constexpr int iptype_secondary_potential = 2;

// Updates the spacing statistics with one datum's x positions a, b (current
// electrodes) and m, n (potential electrodes): the largest and smallest
// counted distance, and the running sum of the datum's largest distance.
// Uses no module data; may run any number of times.
void update_spacing(double& max_sp, double& min_sp, double& sum_sp, double a, double b, double m,
                    double n);

// dobs(i) = dobs(i) / dstd(i), i = 1 .. size(dobs), in place; nothing when
// only positions were read. Needs read_data; every call divides again.
void normalize_data_by_std();

// Reads the survey data file fname into survey_data. loc_only: electrode
// positions only; use_z: the lines carry z positions (common current format
// only); dc_data: DC data (type 0) rather than IP data (types 1 and 2).
// Sets every variable of survey_data, allocating its arrays; stream 1 is
// closed on return. Needs the log open. Runs once per process: a second call
// ends with the out-of-memory message at the layout reader's first allocation.
void read_data(std::string_view fname, bool loc_only, bool use_z, bool dc_data);

}  // namespace quorvane
