// Puts the survey data module back to its starting values, so that one
// process can read one file after another (table tests, benchmarks).
#pragma once

#include <string>

#include "quorvane/common/array.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane::testing {

inline void reset_survey_module() {
  namespace sd = survey_data;
  sd::ndat = 0;
  sd::ncur = 0;
  sd::use_z = false;
  sd::common_current = false;
  sd::data_header = std::string(100, ' ');
  sd::no_std = false;
  sd::max_spacing = sd::min_spacing = sd::mean_spacing = 0.0;
  for (Array1<int>* a : {&sd::ndat_cur, &sd::iptype, &sd::idat_idx, &sd::idat_pos}) *a = {};
  for (Array1<double>* a : {&sd::xa, &sd::xb, &sd::za, &sd::zb, &sd::xm, &sd::xn, &sd::zm, &sd::zn, &sd::dobs,
                            &sd::dstd, &sd::xa_file, &sd::xb_file, &sd::xm_file, &sd::xn_file})
    *a = {};
}

}  // namespace quorvane::testing
