#include "quorvane/survey/survey_data.hpp"

#include <cmath>
#include <limits>

#include "quorvane/common/freeform.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/survey/data_lines.hpp"

namespace quorvane {

namespace {
// std::fmax and std::fmin, written out so that they inline: a NaN operand
// gives the other operand, otherwise the larger (smaller) of the two. The
// operands here are absolute values and statistics built from them, never a
// negative zero, so which of two equal operands is returned cannot show.
inline double larger(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x > y ? x : y;
}
inline double smaller(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x < y ? x : y;
}
}  // namespace

// NaN positions give NaN distances; fmax and fmin pass over them, so one bad
// position does not wipe out the statistics of every other datum.
void update_spacing(double& max_sp, double& min_sp, double& sum_sp, double a, double b, double m,
                    double n) {
  const double am = std::abs(a - m);
  const double an = std::abs(a - n);
  const double bm = std::abs(b - m);
  const double bn = std::abs(b - n);
  // A distance left out equals one that counts.
  max_sp = larger(max_sp, am);
  min_sp = smaller(min_sp, am);
  if (m != n) {
    max_sp = larger(max_sp, an);
    min_sp = smaller(min_sp, an);
  }
  if (a != b) {
    max_sp = larger(max_sp, bm);
    min_sp = smaller(min_sp, bm);
    if (m != n) {
      max_sp = larger(max_sp, bn);
      min_sp = smaller(min_sp, bn);
    }
  }
  sum_sp = sum_sp + larger(larger(larger(am, an), bm), bn);
}

void normalize_data_by_std() {
  using namespace survey_data;
  for (int i = 1; i <= dobs.size(); ++i) dobs(i) = dobs(i) / dstd(i);
}

namespace survey_lines {

namespace {
constexpr std::string_view iptype_keyword = "IPTYPE=";
}

bool is_iptype_line(std::string_view line) { return line.substr(0, iptype_keyword.size()) == iptype_keyword; }

bool read_iptype(std::string_view line, int& type) {
  FreeRead in(line.substr(std::min(line.size(), iptype_keyword.size())));
  in.get(type);
  return in.ok();
}

void reread_iptype(std::string_view line, int& type) { require_reread(read_iptype(line, type)); }

int starting_type(bool dc_data) { return dc_data ? iptype_dc : iptype_chargeability; }

bool type_valid(int type, bool dc_data) {
  if (dc_data) return type == iptype_dc;
  return type == iptype_chargeability || type == iptype_secondary_potential;
}

std::string_view type_error_text(bool dc_data) {
  return dc_data ? "Error: for DC data, IPTYPE should be 0." : "Error: for IP data, IPTYPE should be 1 or 2.";
}

bool read_reals(std::string_view line, std::initializer_list<double*> targets) {
  FreeRead in(line);
  for (double* t : targets) in.get(*t);
  return in.ok();
}

bool read_reals_int(std::string_view line, std::initializer_list<double*> targets, int& count) {
  FreeRead in(line);
  for (double* t : targets) in.get(*t);
  in.get(count);
  return in.ok();
}

void require_reread(bool ok) {
  if (!ok) unchecked_failure("read error on stream 1, file '" + stream_file_name(1) + "'");
}

void count_datum() {
  if (survey_data::ndat >= std::numeric_limits<int>::max() - 1) out_of_memory();
  ++survey_data::ndat;
}

void std_dev_error(std::string_view line, std::string_view fname) {
  to_console_then_log({"", trim_right(line), "Standard deviation must be greater than zero.", trim_right(fname)});
  stop();
}

}  // namespace survey_lines

}  // namespace quorvane
