// The reader of the common current format, which read_data calls. The
// format: "COMMON_CURRENT", the number of current locations, then per location
// an optional IPTYPE line, the location line "xa xb nd" (with z:
// "xa za xb zb nd") and its nd datum lines "xm xn [obs [std_dev]]" (with z:
// "xm zm xn zn ..."), all kept in file order.
#pragma once

#include <string_view>

namespace quorvane {

// Reads the common current format into survey_data, in file order; takes
// use_z from the module. Needs stream 1 open at the start of the file, ndat 0
// and the spacing statistics at their starting values, as read_data leaves
// them. Allocates the module's arrays, so it runs once, inside read_data;
// stream 1 stays open.
void read_common_current_format(std::string_view fname, bool loc_only, bool dc_data);

}  // namespace quorvane
