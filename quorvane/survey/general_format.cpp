#include "quorvane/survey/general_format.hpp"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/survey/internal/current_order.hpp"
#include "quorvane/survey/internal/data_lines.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane {

namespace {

using namespace survey_lines;

[[noreturn]] void read_error(std::string_view line, std::string_view fname) {
  to_console_then_log({"", trim_right(line), "Error reading data file.", trim_right(fname)});
  stop();
}

// One datum line as the file gives it.
struct FileDatum {
  double a = 0.0, b = 0.0, m = 0.0, n = 0.0;
  double obs = 0.0, sd = 0.0;
  int type = 0;
};

// The data of the file in file order, and the first fault of their observed
// values and deviations. The file is read once. The first line that fails the
// checks of positions, types or IPTYPE lines stops the run at once. A fault
// of the values only is noted, and the first in file order is reported once
// the whole file has passed those checks. The data sit in blocks that never
// move, so keeping them costs no copies as the file goes on.
class FileData {
 public:
  void push(const FileDatum& d) {
    if (size_ % block == 0) {
      try {
        blocks_.push_back(std::make_unique<FileDatum[]>(block));
      } catch (const std::bad_alloc&) {
        out_of_memory();
      }
    }
    blocks_.back()[size_ % block] = d;
    ++size_;
  }
  // Datum i, from 0.
  const FileDatum& operator[](std::size_t i) const { return blocks_[i / block][i % block]; }

  void note_fault(const std::string& line, bool is_std) {
    if (have_fault) return;
    have_fault = true;
    fault_is_std = is_std;
    fault_line = line;
  }

  // Whether the file carries no standard deviations, once its first datum is read.
  bool no_std = false;
  bool have_fault = false;
  bool fault_is_std = false;  // else the values do not read
  std::string fault_line;

 private:
  static constexpr std::size_t block = 4096;
  std::vector<std::unique_ptr<FileDatum[]>> blocks_;
  std::size_t size_ = 0;
};

// Reads every datum line: counts the data, checks IPTYPE lines, data types
// and positions, gathers the spacing statistics and keeps the values.
void read_datum_lines(std::string& line, std::string_view fname, bool loc_only, bool dc_data, FileData& f) {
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
    FileDatum d;
    d.type = type;
    // One read of the line: its first four values are the positions, and the
    // values after them are what a read of five or six values would take.
    FreeRead in(line);
    in.get(d.a).get(d.b).get(d.m).get(d.n);
    if (!in.ok()) read_error(line, fname);
    update_spacing(max_spacing, min_spacing, mean_spacing, d.a, d.b, d.m, d.n);
    count_datum();
    if (!loc_only && !f.have_fault) {
      in.get(d.obs);
      const bool ok5 = in.ok();
      // Whether the file carries standard deviations is decided by its first
      // datum line: if it does not read with one, no line is read with one.
      if (ndat == 1 || !f.no_std) {
        in.get(d.sd);
        if (ndat == 1) f.no_std = !in.ok();
      }
      if (!(f.no_std ? ok5 : in.ok())) {
        f.note_fault(line, false);
      } else if (!f.no_std && d.sd <= 0.0) {
        // Plain ordered comparison: a NaN standard deviation passes.
        f.note_fault(line, true);
      }
    }
    f.push(d);
  }
}

}  // namespace

void read_general_format(std::string_view fname, bool loc_only, bool dc_data) {
  using namespace survey_data;
  data_header = read_line_unchecked(1, header_length);
  std::string line(line_length, ' ');
  FileData f;
  read_datum_lines(line, fname, loc_only, dc_data, f);

  if (!xa_file.try_allocate(ndat) || !xb_file.try_allocate(ndat) || !xm_file.try_allocate(ndat) ||
      !xn_file.try_allocate(ndat))
    out_of_memory();
  no_std = f.no_std;
  if (f.have_fault) {
    if (f.fault_is_std) std_dev_error(f.fault_line, fname);
    read_error(f.fault_line, fname);
  }
  for (int k = 1; k <= ndat; ++k) {
    const FileDatum& d = f[static_cast<std::size_t>(k - 1)];
    xa_file(k) = d.a;
    xb_file(k) = d.b;
    xm_file(k) = d.m;
    xn_file(k) = d.n;
  }

  Array1<int> isort;
  isort.allocate(ndat);
  sort_by_current_electrodes(xa_file.span(), xb_file.span(), isort.span());

  // Each run of equal (xa, xb) in sorted order is one current location; the
  // comparison is exact, so a NaN always opens a new one.
  auto opens_location = [&](int k) {
    if (k == 1) return true;
    const int j = isort(k), prev = isort(k - 1);
    return !(xa_file(j) == xa_file(prev) && xb_file(j) == xb_file(prev));
  };
  ncur = 0;
  for (int k = 1; k <= ndat; ++k) ncur += opens_location(k);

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
  for (int k = 1, i = 0; k <= ndat; ++k) {
    if (opens_location(k)) ++i;
    ++ndat_cur(i);
  }
  int k = 1;
  for (int i = 1; i <= ncur; ++i) {
    xa(i) = xa_file(isort(k));
    xb(i) = xb_file(isort(k));
    for (int p = k; p < k + ndat_cur(i); ++p) {
      const int j = isort(p);
      xm(p) = xm_file(j);
      xn(p) = xn_file(j);
      const FileDatum& d = f[static_cast<std::size_t>(j - 1)];
      iptype(p) = d.type;
      if (!loc_only) {
        dobs(p) = d.obs;
        dstd(p) = no_std ? 1.0 : d.sd;
      }
    }
    k += ndat_cur(i);
  }

  idat_pos.allocate(ndat);
  for (int p = 1; p <= ndat; ++p) idat_pos(isort(p)) = p;
}

}  // namespace quorvane
