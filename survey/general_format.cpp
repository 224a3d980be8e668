// The general format: a title line, then one datum per line in any order,
// "xa xb xm xn [obs [std_dev]]", with IPTYPE lines before any datum line.
#include <string>

#include "common/array.hpp"
#include "common/format.hpp"
#include "common/input_lines.hpp"
#include "common/stop.hpp"
#include "common/streams.hpp"
#include "survey/current_order.hpp"
#include "survey/data_lines.hpp"
#include "survey/survey_data.hpp"

namespace quorvane {

namespace {

using namespace survey_lines;

[[noreturn]] void read_error(std::string_view line, std::string_view fname) {
  to_console_then_log({"", trim_right(line), "Error reading data file.", trim_right(fname)});
  stop();
}

// First pass: counts the datum lines, checks IPTYPE lines, data types and
// positions, and gathers the spacing statistics.
void count_and_check(std::string& line, std::string_view fname, bool dc_data) {
  using namespace survey_data;
  int type = starting_type(dc_data);
  while (read_next_line(1, line)) {
    if (is_iptype_line(line)) {
      if (!read_iptype(line, type)) read_error(line, fname);
      // The next significant line is the datum it precedes; at the end of the
      // file the line keeps the last one read, which then fails as a datum.
      read_next_line(1, line);
    }
    if (!type_valid(type, dc_data)) {
      to_console_then_log({"", type_error_text(dc_data), trim_right(line), trim_right(fname)});
      stop();
    }
    double a = 0.0, b = 0.0, m = 0.0, n = 0.0;
    if (!read_reals(line, {&a, &b, &m, &n})) read_error(line, fname);
    update_spacing(max_spacing, min_spacing, mean_spacing, a, b, m, n);
    count_datum();
  }
}

}  // namespace

void read_general_format(std::string_view fname, bool loc_only, bool dc_data) {
  using namespace survey_data;
  data_header = read_line_unchecked(1, header_length);
  std::string line(line_length, ' ');
  count_and_check(line, fname, dc_data);

  Array1<int> iptype_file;
  if (!xa_file.try_allocate(ndat) || !xb_file.try_allocate(ndat) || !xm_file.try_allocate(ndat) ||
      !xn_file.try_allocate(ndat) || !iptype_file.try_allocate(ndat))
    out_of_memory();
  Array1<double> dobs_file, dstd_file;
  if (!loc_only) {
    dobs_file.allocate(ndat);
    dstd_file.allocate(ndat);
  }

  // Second pass: the values in file order.
  rewind(1);
  data_header = read_line_unchecked(1, header_length);
  int type = starting_type(dc_data);
  for (int k = 1; k <= ndat; ++k) {
    read_next_line(1, line);
    if (is_iptype_line(line)) {
      reread_iptype(line, type);
      read_next_line(1, line);
    }
    iptype_file(k) = type;
    bool ok;
    if (loc_only) {
      ok = read_reals(line, {&xa_file(k), &xb_file(k), &xm_file(k), &xn_file(k)});
    } else {
      // Whether the file carries standard deviations is decided by its first
      // datum line: if it does not read with one, no line is read with one.
      if (k == 1)
        no_std = !read_reals(line, {&xa_file(1), &xb_file(1), &xm_file(1), &xn_file(1),
                                    &dobs_file(1), &dstd_file(1)});
      if (no_std)
        ok = read_reals(line, {&xa_file(k), &xb_file(k), &xm_file(k), &xn_file(k), &dobs_file(k)});
      else
        ok = read_reals(line, {&xa_file(k), &xb_file(k), &xm_file(k), &xn_file(k), &dobs_file(k),
                               &dstd_file(k)});
    }
    if (!ok) read_error(line, fname);
    // Plain ordered comparison: a NaN standard deviation passes.
    if (!loc_only && !no_std && dstd_file(k) <= 0.0) std_dev_error(line, fname);
  }
  if (!loc_only && no_std) dstd_file.fill(1.0);

  Array1<int> isort;
  isort.allocate(ndat);
  sort_by_current_electrodes(xa_file.span(), xb_file.span(), isort.span());

  // Each run of equal (xa, xb) in sorted order is one current location; the
  // comparison is exact, so a NaN always opens a new one.
  Array1<int> loc_count;
  loc_count.allocate(ndat);
  ncur = 0;
  double cur_a = 0.0, cur_b = 0.0;
  for (int k = 1; k <= ndat; ++k) {
    const int j = isort(k);
    const double a = xa_file(j), b = xb_file(j);
    if (ncur > 0 && a == cur_a && b == cur_b) {
      ++loc_count(ncur);
    } else {
      ++ncur;
      loc_count(ncur) = 1;
      cur_a = a;
      cur_b = b;
    }
  }

  ndat_cur.allocate(ncur);
  xa.allocate(ncur);
  xb.allocate(ncur);
  xm.allocate(ndat);
  xn.allocate(ndat);
  iptype.allocate(ndat);
  if (!loc_only) {
    dobs.allocate(ndat);
    dstd.allocate(ndat);
  }
  int k = 1;
  for (int i = 1; i <= ncur; ++i) {
    xa(i) = xa_file(isort(k));
    xb(i) = xb_file(isort(k));
    ndat_cur(i) = loc_count(i);
    for (int p = k; p < k + loc_count(i); ++p) {
      const int j = isort(p);
      xm(p) = xm_file(j);
      xn(p) = xn_file(j);
      iptype(p) = iptype_file(j);
      if (!loc_only) {
        dobs(p) = dobs_file(j);
        dstd(p) = dstd_file(j);
      }
    }
    k += loc_count(i);
  }

  idat_pos.allocate(ndat);
  for (int p = 1; p <= ndat; ++p) idat_pos(isort(p)) = p;
}

}  // namespace quorvane
