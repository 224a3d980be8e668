#include "quorvane/survey/common_current_format.hpp"

#include <cstdint>
#include <string>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/survey/internal/data_lines.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane {

namespace {

using namespace survey_lines;

std::string read_error_line(std::string_view fname) {
  return Line().a("Error reading data file: ").a(trim_right(fname)).str();
}

// Errors of the first pass are written to the log first.
[[noreturn]] void first_pass_error(std::string_view line, std::string_view fname) {
  to_log_then_console({"", trim_right(line), read_error_line(fname)});
  stop();
}

[[noreturn]] void second_pass_error(std::string_view line, std::string_view fname) {
  to_console_then_log({"", trim_right(line), read_error_line(fname)});
  stop();
}

bool read_location(std::string_view line, double& a, double& za, double& b, double& zb, int& nd) {
  if (survey_data::use_z) return read_reals_int(line, {&a, &za, &b, &zb}, nd);
  return read_reals_int(line, {&a, &b}, nd);
}

bool read_positions(std::string_view line, double& m, double& zm, double& n, double& zn) {
  if (survey_data::use_z) return read_reals(line, {&m, &zm, &n, &zn});
  return read_reals(line, {&m, &n});
}

// The positions, then the observed value and, when with_std, the standard
// deviation of datum k.
bool read_datum(std::string_view line, int k, bool with_std) {
  using namespace survey_data;
  double* std_target = with_std ? &dstd(k) : nullptr;
  if (use_z) {
    if (std_target) return read_reals(line, {&xm(k), &zm(k), &xn(k), &zn(k), &dobs(k), std_target});
    return read_reals(line, {&xm(k), &zm(k), &xn(k), &zn(k), &dobs(k)});
  }
  if (std_target) return read_reals(line, {&xm(k), &xn(k), &dobs(k), std_target});
  return read_reals(line, {&xm(k), &xn(k), &dobs(k)});
}

// First pass: counts the data and checks every line the second pass relies on.
void count_and_check(std::string& line, std::string_view fname, bool dc_data) {
  using namespace survey_data;
  if (!read_next_line(1, line)) first_pass_error(line, fname);
  {
    FreeRead in(line);
    in.get(ncur);
    if (!in.ok()) first_pass_error(line, fname);
  }
  int type = starting_type(dc_data);
  // One location's and one datum's values, held from line to line: an empty
  // value or a "/" leaves those of the line before.
  double a = 0.0, za = 0.0, b = 0.0, zb = 0.0;
  int nd = 0;
  double m = 0.0, zm = 0.0, n = 0.0, zn = 0.0;
  for (std::int64_t i = 1; i <= ncur; ++i) {
    if (!read_next_line(1, line)) first_pass_error(line, fname);
    if (is_iptype_line(line)) {
      if (!read_iptype(line, type)) first_pass_error(line, fname);
      // At the end of the file the line keeps the last one read, which then
      // fails as a location line.
      read_next_line(1, line);
    }
    if (!type_valid(type, dc_data)) {
      to_console_then_log({"", type_error_text(dc_data), trim_right(fname)});
      stop();
    }
    if (!read_location(line, a, za, b, zb, nd)) first_pass_error(line, fname);
    for (std::int64_t d = 1; d <= nd; ++d) {
      count_datum();
      if (!read_next_line(1, line)) first_pass_error(line, fname);
      if (!read_positions(line, m, zm, n, zn)) first_pass_error(line, fname);
      update_spacing(max_spacing, min_spacing, mean_spacing, a, b, m, n);
    }
  }
}

}  // namespace

void read_common_current_format(std::string_view fname, bool loc_only, bool dc_data) {
  using namespace survey_data;
  data_header = read_line_unchecked(1, header_length);
  std::string line(line_length, ' ');
  count_and_check(line, fname, dc_data);

  if (!ndat_cur.try_allocate(ncur) || !xa.try_allocate(ncur) || !xb.try_allocate(ncur) ||
      !xm.try_allocate(ndat) || !xn.try_allocate(ndat) || !iptype.try_allocate(ndat))
    out_of_memory();
  if (use_z) {
    za.allocate(ncur);
    zb.allocate(ncur);
    zm.allocate(ndat);
    zn.allocate(ndat);
  }
  if (!loc_only) {
    dobs.allocate(ndat);
    dstd.allocate(ndat);
  }

  // Second pass: the same lines, which the first pass has checked, into the
  // arrays; only the observed values and standard deviations are new.
  rewind(1);
  read_line_unchecked(1, header_length);
  read_next_line(1, line);
  {
    FreeRead in(line);
    in.get(ncur);
    require_reread(in.ok());
  }
  if (ncur < 1) return;
  int type = starting_type(dc_data);
  int k = 0;
  double unused = 0.0;
  for (std::int64_t i = 1; i <= ncur; ++i) {
    read_next_line(1, line);
    if (is_iptype_line(line)) {
      reread_iptype(line, type);
      read_next_line(1, line);
    }
    double& za_i = use_z ? za(i) : unused;
    double& zb_i = use_z ? zb(i) : unused;
    require_reread(read_location(line, xa(i), za_i, xb(i), zb_i, ndat_cur(i)));
    for (std::int64_t d = 1; d <= ndat_cur(i); ++d) {
      ++k;
      iptype(k) = type;
      read_next_line(1, line);
      bool ok;
      if (loc_only) {
        double& zm_k = use_z ? zm(k) : unused;
        double& zn_k = use_z ? zn(k) : unused;
        ok = read_positions(line, xm(k), zm_k, xn(k), zn_k);
      } else {
        // The first datum line of the file decides whether the file carries
        // standard deviations.
        if (k == 1) no_std = !read_datum(line, 1, true);
        ok = read_datum(line, k, !no_std);
      }
      if (!ok) second_pass_error(line, fname);
      if (!loc_only && !no_std && dstd(k) <= 0.0) std_dev_error(line, fname);
    }
  }
  if (!loc_only && no_std) dstd.fill(1.0);
}

}  // namespace quorvane
