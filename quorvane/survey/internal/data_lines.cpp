/*
 * Implements the line rules both survey layouts share: spotting and reading IPTYPE lines, checking
 * a data type against DC or IP data, free-form reads of reals, counting data and the error exits.
 * Each read goes through a FreeRead over one line and reports success through its ok() after all
 * values are taken.
 */
#include "quorvane/survey/internal/data_lines.hpp"

#include <algorithm>
#include <limits>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane {

namespace survey_lines {

namespace {
constexpr std::string_view iptype_keyword = "IPTYPE=";
}

// A line shorter than the keyword yields itself, so it can never match.
bool is_iptype_line(std::string_view line) { return line.substr(0, iptype_keyword.size()) == iptype_keyword; }

bool read_iptype(std::string_view line, int& type) {
  // Clamping the start keeps substr from throwing std::out_of_range on a line shorter than the
  // keyword.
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
  // Stopping at max-1 keeps ndat+1, which build_data_index stores as idat_idx(ncur+1), within int.
  if (survey_data::ndat >= std::numeric_limits<int>::max() - 1) out_of_memory();
  ++survey_data::ndat;
}

void std_dev_error(std::string_view line, std::string_view fname) {
  to_console_then_log({"", trim_right(line), "Standard deviation must be greater than zero.", trim_right(fname)});
  stop();
}

}  // namespace survey_lines

}  // namespace quorvane
