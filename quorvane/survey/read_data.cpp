// Part of quorvane/survey/survey_data.hpp: read_data, the survey data driver.
#include <cstdint>
#include <limits>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/survey/common_current_format.hpp"
#include "quorvane/survey/internal/data_lines.hpp"
#include "quorvane/survey/general_format.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane {

namespace {

constexpr std::string_view common_current_keyword = "COMMON_CURRENT";
constexpr const char* index_mismatch = "idat_idx(ncur+1)-1 /= ndat";

// The make-up of IP data, by data type.
void log_ip_makeup() {
  using namespace survey_data;
  int secondary = 0;
  for (int k = 1; k <= iptype.size(); ++k)
    if (iptype(k) == iptype_secondary_potential) ++secondary;
  if (secondary == 0) {
    to_log({"All IP data are apparent chargeabilities."});
  } else if (secondary == ndat) {
    to_log({"All IP data are secondary potentials."});
  } else {
    to_log({"IP data is made up of:",
            Line().a("# of apparent chargeabilities:", 35).i(ndat - secondary, 5).str(),
            Line().a("    # of secondary potentials:", 35).i(secondary, 5).str()});
  }
  to_log({""});
}

// idat_idx(i+1) = idat_idx(i) + ndat_cur(i). A file may give negative
// location counts, and such counts never add up to ndat. So an index outside
// the integer range fails the same check, before it is stored.
void build_data_index() {
  using namespace survey_data;
  idat_idx.allocate(static_cast<std::int64_t>(ncur) + 1);
  idat_idx(1) = 1;
  std::int64_t next = 1;
  for (std::int64_t i = 1; i <= ncur; ++i) {
    next += ndat_cur(i);
    if (next < std::numeric_limits<int>::min() || next > std::numeric_limits<int>::max())
      consistency_stop(index_mismatch);
    idat_idx(i + 1) = static_cast<int>(next);
  }
  if (static_cast<std::int64_t>(idat_idx(std::int64_t{ncur} + 1)) - 1 != ndat) consistency_stop(index_mismatch);
}

}  // namespace

void read_data(std::string_view fname, bool loc_only, bool use_z, bool dc_data) {
  using namespace survey_data;
  survey_data::use_z = use_z;
  if (!open_input(1, fname)) file_not_found("data location", trim_right(fname));

  data_header = read_line_unchecked(1, survey_lines::header_length);
  common_current = data_header == fixed(common_current_keyword, survey_lines::header_length);
  if (!common_current && use_z) {
    to_console_then_log({"", "The Z locations in the data file can only be used with the",
                         "common current format.", trim_right(fname)});
    stop();
  }

  rewind(1);
  max_spacing = 0.0;
  min_spacing = 1e50;
  mean_spacing = 0.0;
  ndat = 0;
  if (common_current)
    read_common_current_format(fname, loc_only, dc_data);
  else
    read_general_format(fname, loc_only, dc_data);
  close(1);

  // The sum of the data's largest distances becomes their mean.
  mean_spacing = mean_spacing / ndat;

  to_log({Line().a(loc_only ? "electrode locations" : "data").a(" were read from: ").a(trim_right(fname)).str()});
  to_log({Line().a("# of current locations:", 30).i(ncur, 5).str(),
          Line().a("             # of data:", 30).i(ndat, 5).str()});

  if (ndat < 1 || ncur < 1) {
    to_console_then_log({"", "Error: there is no data.", trim_right(fname)});
    stop();
  }

  if (!dc_data) log_ip_makeup();

  build_data_index();
}

}  // namespace quorvane
