// Puts the library's module data back to their starting state, so that one
// process can run a reader on many inputs.
#pragma once

#include <string>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane::fuzz {

// Run after every input, so that the next input's reader starts from the same empty module data as
// the first one did, whether or not the previous reader stopped partway.
inline void reset_all() {
  close_all();
  {
    using namespace mesh_data;
    nnx = nnz = nx = nz = 0;
    xnode = {};
    znode = {};
    dx = {};
    dz = {};
    xc = {};
    zc = {};
    xmid = ztop = 0.0;
    nnode = nnz_plus_1 = 0;
  }
  topo_data::ztopo = {};
  topo_data::nair = {};
  topo_data::have_topo = false;
  {
    using namespace survey_data;
    ndat = ncur = 0;
    use_z = common_current = no_std = false;
    // The starting header is a text of 100 blanks, not an empty string.
    data_header = std::string(100, ' ');
    max_spacing = min_spacing = mean_spacing = 0.0;
    ndat_cur = {};
    xa = {};
    xb = {};
    za = {};
    zb = {};
    xm = {};
    xn = {};
    zm = {};
    zn = {};
    iptype = {};
    dobs = {};
    dstd = {};
    idat_idx = {};
    idat_pos = {};
    xa_file = {};
    xb_file = {};
    xm_file = {};
    xn_file = {};
  }
  {
    using namespace active_cells;
    actidx = {};
    // Zero counts make loops that run up to npar or ncells do nothing until a reader sets them
    // again.
    npar = ninactive = ninfluence = ncells = 0;
    m_inactive = {};
    m_influence = {};
    actidx_save = {};
    // The saved copies are cleared as well, so a later restore cannot bring back the previous
    // input's active cells.
    npar_save = 0;
  }
  dipping_zones::zone_as = {};
  dipping_zones::zone_ax = {};
  dipping_zones::zone_az = {};
  dipping_zones::zone_dip = {};
  model_alphas::a_s = model_alphas::a_x = model_alphas::a_z = 0.0;
}

}  // namespace quorvane::fuzz
