// A minimal inversion-style program: opens the log, reads a mesh, stops; the
// installed version header agrees with the package's version.
#include <cstdio>
#include <fstream>

#include "common/stop.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/common/version.hpp"
#include "quorvane/mesh/mesh.hpp"

int main() {
  {
    std::ofstream mesh("mesh.txt");
    mesh << "1\n0 100 4\n1\n0 50 2\n";
  }
  int status = quorvane::run_guarded([] {
    quorvane::open_log();
    quorvane::read_mesh("mesh.txt");
    if (quorvane::mesh_data::nx != 4 || quorvane::mesh_data::nz != 2) quorvane::consistency_stop("bad mesh");
  });
  if (quorvane::version != PACKAGE_VERSION) {
    std::printf("header version %s, package version %s\n", quorvane::version.data(), PACKAGE_VERSION);
    return 1;
  }
  if (status == 0) std::printf("%s\n", consumer::stop_text());
  return status;
}
