// The reader of the general format, which read_data calls. The format:
// a title line, then one datum per line in any order, "xa xb xm xn [obs
// [std_dev]]", with IPTYPE lines before any datum line.
#pragma once

#include <string_view>

namespace quorvane {

// Reads the general format into survey_data: counts and checks the data,
// sorts them by their current electrodes and groups them into current
// locations. Needs stream 1 open at the start of the file, ndat 0 and the
// spacing statistics at their starting values, as read_data leaves them.
// Allocates the module's arrays, so it runs once, inside read_data; stream 1
// stays open.
void read_general_format(std::string_view fname, bool loc_only, bool dc_data);

}  // namespace quorvane
