/*
 * Tests the routines that copy one component of the model objective, add a component to its
 * transpose, sum the components into WTW and check the sum's diagonal. set_components fills
 * model_objective::wtw_comp with the diagonal first and then the other components. assemble_wtw
 * reads those components and active_cells::npar and writes WTW, wtw_ja and wtw_ia, which
 * check_wtw_diagonal then reads to write its warnings to the log. Each test sets npar itself
 * before the call, since every routine takes its row count from it. Stops are caught by
 * run_captured and compared by their error text.
 */
#include "quorvane/objective/sum_matrix.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "objective/sparse_random.hpp"
#include "objective/sparse_reference.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::run_captured;
using testing::RunResult;
using testing::TempDirTest;

// A quiet NaN for the diagonal checks: every comparison with it is false, so the expected log
// shows a NaN diagonal counted as present but raising no dominance warning.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// The array is sized to the vector before the copy.
template <typename T>
Array1<T> array_of(const std::vector<T>& v) {
  Array1<T> arr;
  arr.allocate(static_cast<std::int64_t>(v.size()));
  std::copy(v.begin(), v.end(), arr.data());
  return arr;
}

// Copies the whole array, so any room past the entries comes along too.
template <typename T>
std::vector<T> vector_of(const Array1<T>& arr) {
  return {arr.vector().begin(), arr.vector().end()};
}

// The matrix is in CSR form: a holds values, ja holds 1-based columns and ia holds npar+1 row
// starts. Row i spans ia(i) to ia(i+1)-1, so {1,3,4} means two rows of 2 and 1 entries.
sparse_matrix matrix_of(const std::vector<double>& a, const std::vector<int>& ja, const std::vector<int>& ia) {
  return sparse_matrix{array_of(a), array_of(ja), array_of(ia)};
}

// Sets up the components: the diagonal first, then the others.
void set_components(const std::vector<double>& diagonal, std::vector<sparse_matrix> others) {
  using namespace model_objective;
  // ncomp counts the diagonal as well, and wtw_comp is indexed from 1.
  ncomp = 1 + static_cast<int>(others.size());
  wtw_comp.allocate(ncomp);
  const int npar = active_cells::npar;
  // The diagonal as CSR has one entry per row, in column k. For npar = 3 the columns are {1,2,3}
  // and the starts are {1,2,3,4}.
  std::vector<int> diag_cols(static_cast<std::size_t>(npar)), diag_starts(static_cast<std::size_t>(npar + 1));
  for (int k = 1; k <= npar; ++k) diag_cols[static_cast<std::size_t>(k - 1)] = k;
  for (int k = 1; k <= npar + 1; ++k) diag_starts[static_cast<std::size_t>(k - 1)] = k;
  wtw_comp(1) = matrix_of(diagonal, diag_cols, diag_starts);
  for (std::size_t k = 0; k < others.size(); ++k) wtw_comp(static_cast<int>(k) + 2) = std::move(others[k]);
}

// ---- store_sparse

TEST(StoreSparse, CopiesTheMatrixTrimmedToItsEntries) {
  // With npar = 2 only three row starts are read, so the trailing 55 is ignored. That gives
  // ia(3)-1 = 3 entries, and the 77s are dropped.
  active_cells::npar = 2;
  sparse_matrix comp = matrix_of({9.0}, {9}, {1, 1, 1});  // replaced
  store_sparse(comp, std::vector<double>{1.0, 2.0, 3.0, 77.0}, std::vector<int>{2, 1, 2, 77},
               std::vector<int>{1, 3, 4, 55});
  EXPECT_EQ(vector_of(comp.a), (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(vector_of(comp.ja), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(vector_of(comp.ia), (std::vector<int>{1, 3, 4}));

  // A start list of {1,1,1} means no entries: the value array is still allocated, with size zero.
  store_sparse(comp, std::vector<double>{}, std::vector<int>{}, std::vector<int>{1, 1, 1});
  EXPECT_TRUE(comp.a.allocated());
  EXPECT_EQ(comp.a.size(), 0);
  EXPECT_EQ(comp.ja.size(), 0);
  EXPECT_EQ(vector_of(comp.ia), (std::vector<int>{1, 1, 1}));

  // The record's own arrays as the source.
  sparse_matrix self = matrix_of({4.0, 5.0}, {1, 2}, {1, 2, 3});
  // Here the record's own arrays act as both source and destination.
  store_sparse(self, self.a.span(), self.ja.span(), self.ia.span());
  EXPECT_EQ(vector_of(self.a), (std::vector<double>{4.0, 5.0}));
}

TEST(StoreSparse, ArraysShorterThanTheMatrixStop) {
  active_cells::npar = 2;
  sparse_matrix comp;
  RunResult r = run_captured([&] {
    store_sparse(comp, std::vector<double>{1.0}, std::vector<int>{1, 2}, std::vector<int>{1, 2, 3});
  });
  // ia says two entries while a holds only one, so the call stops.
  EXPECT_EQ(r.err, "ne > size(a)\r\n");
  r = run_captured([&] { store_sparse(comp, std::vector<double>{1.0}, std::vector<int>{1}, std::vector<int>{1, 2}); });
  // npar = 2 needs three row starts, but ia has only two.
  EXPECT_EQ(r.err, "npar+1 > size(ia)\r\n");
  // Both stops come before the component's arrays are allocated.
  EXPECT_FALSE(comp.a.allocated());
}

// ---- add_transpose

TEST(AddTranspose, MatchesLiteralLoops) {
  // Every tenth seed uses a larger matrix of 10 to 40 rows. The others use 0 to 8 rows, so empty
  // matrices come up too.
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::RandomSparse rng(seed);
    const int npar = seed % 10 == 0 ? rng.uniform(10, 40) : rng.uniform(0, 8);
    active_cells::npar = npar;
    const testing::Csr A = rng.matrix(npar, -1, npar + 2, 4, rng.uniform(0, 2));
    // The transpose sum holds at most twice A's entries. The up to three spare slots check that
    // nothing past the result differs.
    const std::size_t cap = static_cast<std::size_t>(2 * A.entries + rng.uniform(0, 3));
    // Both copies start from the same garbage, so the slots left untouched must match as well.
    std::vector<double> b1 = testing::garbage_reals(cap), b2 = b1;
    std::vector<int> jb1 = testing::garbage_ints(cap), jb2 = jb1;
    std::vector<int> ib1 = testing::garbage_ints(static_cast<std::size_t>(npar + 1 + rng.uniform(0, 1))), ib2 = ib1;
    // The reference takes npar as an argument, while add_transpose reads active_cells::npar.
    reference::add_transpose(npar, A.a, A.ja, A.ia, b1, jb1, ib1);
    add_transpose(A.a, A.ja, A.ia, b2, jb2, ib2);
    ASSERT_TRUE(testing::same_bits(b1, b2));
    ASSERT_EQ(jb1, jb2);
    ASSERT_EQ(ib1, ib2);
  }
}

// Each row keeps its own entries in order, adding a(j,i) to a(i,j) where the mirror exists, then
// appends the transposed entries that have no mirror. In the upper triangular case, row 2 keeps
// (3:7) and gains (1:6), and row 3 gains (1:5) and (2:7).
TEST(AddTranspose, RowsKeepTheirOrderAndGainTheTransposedColumns) {
  struct Case {
    const char* name;
    int npar;
    std::vector<double> a;
    std::vector<int> ja, ia;
    std::vector<double> b;
    std::vector<int> jb, ib;
  };
  const std::vector<Case> cases = {
      {"symmetric pattern, columns out of order", 2, {1.0, 2.0, 3.0, 4.0}, {2, 1, 1, 2}, {1, 3, 5},
       {1.0 + 3.0, 2.0 + 2.0, 3.0 + 1.0, 4.0 + 4.0}, {2, 1, 1, 2}, {1, 3, 5}},
      {"strictly upper triangular", 3, {5.0, 6.0, 7.0}, {3, 2, 3}, {1, 3, 4, 4},
       {5.0, 6.0, 7.0, 6.0, 5.0, 7.0}, {3, 2, 3, 1, 1, 2}, {1, 3, 5, 7}},
      {"a column twice in a row takes the transposed term once", 2, {1.0, 10.0, 100.0}, {2, 2, 1}, {1, 3, 4},
       {1.0 + 100.0, 10.0, 100.0 + 1.0}, {2, 2, 1}, {1, 3, 4}},
      {"no entries", 2, {}, {}, {1, 1, 1}, {}, {}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    active_cells::npar = c.npar;
    std::vector<double> b(c.b.size());
    std::vector<int> jb(c.jb.size()), ib(c.ib.size());
    add_transpose(c.a, c.ja, c.ia, b, jb, ib);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(jb, c.jb);
    EXPECT_EQ(ib, c.ib);
  }
}

// Three entries with no mirrors make six results, but jb holds only five.
TEST(AddTranspose, MoreEntriesThanTheCapacityStop) {
  active_cells::npar = 3;
  const std::vector<double> a = {5.0, 6.0, 7.0};
  const std::vector<int> ja = {3, 2, 3}, ia = {1, 3, 4, 4};
  std::vector<double> b(6, -1.0);
  std::vector<int> jb(5), ib(4);
  const RunResult r = run_captured([&] { add_transpose(a, ja, ia, b, jb, ib); });
  EXPECT_EQ(r.err, "icnt > size(B)\r\n");
  EXPECT_EQ(b[5], -1.0);  // the sixth entry has no column slot: never written
  // npar = 3 needs four starts, but the span gives only three.
  const RunResult r2 = run_captured([&] { add_transpose(a, ja, ia, b, jb, std::span<int>(ib).first(3)); });
  EXPECT_EQ(r2.err, "npar+1 > size(ib)\r\n");
}

// ---- assemble_wtw and merge_row

TEST(AssembleWtw, SumsTheComponentsRowByRowInAscendingColumns) {
  active_cells::npar = 3;
  // Component 2: row 1 = (3: 1), (2: 2), (3: 4): unsorted, column 3 twice;
  // row 2 empty; row 3 = (1: 8), (3: 16).
  // Component 3: row 1 = (2: 32), (1: 64); row 3 = (1: 128).
  set_components({0.5, 0.0, -1.0}, {matrix_of({1.0, 2.0, 4.0, 8.0, 16.0}, {3, 2, 3, 1, 3}, {1, 4, 4, 6}),
                                    matrix_of({32.0, 64.0, 128.0}, {2, 1, 1}, {1, 3, 3, 4})});
  // Row 1 merges the diagonal (1:0.5), then (3:1), (2:2), (3:4) and then (2:32), (1:64), giving
  // three distinct columns. Row 2 keeps only its zero diagonal, and row 3 gives columns 1 and 3,
  // hence the starts {1,4,5,7}.
  const RunResult r = run_captured([] { assemble_wtw(); });
  EXPECT_EQ(r.err, "");
  using namespace model_objective;
  EXPECT_EQ(vector_of(wtw_ia), (std::vector<int>{1, 4, 5, 7}));
  EXPECT_EQ(WTW.size(), 3 + 5 + 3);  // the summed capacity, more than the 6 entries
  std::vector<double> values(WTW.data(), WTW.data() + 6);
  std::vector<int> cols(wtw_ja.data(), wtw_ja.data() + 6);
  EXPECT_EQ(cols, (std::vector<int>{1, 2, 3, 2, 1, 3}));
  EXPECT_EQ(values, (std::vector<double>{0.5 + 64.0, 2.0 + 32.0, 1.0 + 4.0, 0.0, 8.0 + 128.0, -1.0 + 16.0}));
  // The room beyond the entries holds zeros, columns and values alike.
  EXPECT_EQ(wtw_ja.size(), 3 + 5 + 3);
  EXPECT_EQ(std::vector<double>(WTW.data() + 6, WTW.data() + 11), std::vector<double>(5, 0.0));
  EXPECT_EQ(std::vector<int>(wtw_ja.data() + 6, wtw_ja.data() + 11), std::vector<int>(5, 0));
}

TEST(AssembleWtw, TenDistinctColumnsFit) {
  // The last ten row starts are all 10, so row 1 holds all nine entries and rows 2 to 11 are
  // empty.
  active_cells::npar = 11;
  // Row 1 of component 2 holds columns 10 down to 2: ten distinct columns with the diagonal.
  std::vector<double> a;
  std::vector<int> ja;
  for (int c = 10; c >= 2; --c) {
    a.push_back(c);
    ja.push_back(c);
  }
  std::vector<int> ia(12, 10);
  ia[0] = 1;
  std::vector<double> diagonal(11, 1.0);

  set_components(diagonal, {matrix_of(a, ja, ia)});
  RunResult r = run_captured([] { assemble_wtw(); });
  EXPECT_EQ(r.err, "");
  std::vector<int> row1(model_objective::wtw_ja.data(), model_objective::wtw_ja.data() + 10);
  EXPECT_EQ(row1, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(AssembleWtw, AnEleventhColumnStops) {
  // Row 1 has eleven off-diagonal columns, which with the diagonal makes twelve distinct columns
  // for a row buffer that holds ten.
  active_cells::npar = 12;
  std::vector<double> a(11, 1.0);
  std::vector<int> ja;
  for (int c = 2; c <= 12; ++c) ja.push_back(c);
  std::vector<int> ia(13, 12);
  ia[0] = 1;
  set_components(std::vector<double>(12, 1.0), {matrix_of(a, ja, ia)});
  const RunResult r = run_captured([] { assemble_wtw(); });
  EXPECT_EQ(r.err, "icnt > size(row)\r\n");
  // This stop exits with status 0.
  EXPECT_EQ(r.status, 0);
}

TEST(AssembleWtw, MoreEntriesThanTheCapacityStop) {
  // Rows 1 and 3 of component 2 share its one entry (row 2's starts decrease),
  // so the sum needs five entries where the components hold four values.
  active_cells::npar = 3;
  // The starts {1,2,1,2} give rows 1 and 3 the one entry and leave row 2 empty. The capacity is 3
  // diagonal entries plus 1 = 4, while the sum needs 2 + 1 + 2 = 5.
  set_components({1.0, 1.0, 1.0}, {matrix_of({2.0}, {2}, {1, 2, 1, 2})});
  const RunResult r = run_captured([] { assemble_wtw(); });
  EXPECT_EQ(r.err, "ipt > size(WTW)\r\n");
  // At the stop the sum keeps its full room: the rows merged so far, zeros after.
  using namespace model_objective;
  EXPECT_EQ(WTW.size(), 4);
  EXPECT_EQ(wtw_ja.size(), 4);
  // Rows 1 and 2 take three slots. Row 3 writes nothing, so the fourth slot stays zero.
  EXPECT_EQ(std::vector<int>(wtw_ja.data(), wtw_ja.data() + 4), (std::vector<int>{1, 2, 2, 0}));
}

TEST(AssembleWtw, NoParametersGiveAnEmptySum) {
  active_cells::npar = 0;
  // With no parameters each component's starts are just {1}.
  set_components({}, {matrix_of({}, {}, {1}), matrix_of({}, {}, {1})});
  assemble_wtw();
  EXPECT_EQ(vector_of(model_objective::wtw_ia), (std::vector<int>{1}));
  EXPECT_EQ(model_objective::WTW.size(), 0);
}

class AssembleWtwLog : public TempDirTest {};

// The second call in one run writes the memory message to both the screen and the log, and still
// exits with status 0.
TEST_F(AssembleWtwLog, SecondCallRunsOutOfMemory) {
  active_cells::npar = 1;
  set_components({2.0}, {matrix_of({}, {}, {1, 1})});
  const RunResult r = run_captured([] {
    open_log();
    assemble_wtw();
    assemble_wtw();
  });
  const std::string message = crlf({"", "ERROR: Not enough memory, program terminated!", ""});
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(read_file("quorvane.log"), message);
  EXPECT_EQ(r.status, 0);
}

// The buffer starts as (3:0.5) with a count of 1. Row 2 adds 1 to a new column 5, 2 onto column 3,
// 4 onto column 5 and 8 to a new column 7. Columns stay in the order they first appear, not
// sorted.
TEST(MergeRow, AddsIntoTheBufferFromAnyCount) {
  const sparse_matrix comp = matrix_of({1.0, 2.0, 4.0, 8.0}, {5, 3, 5, 7}, {1, 1, 5});
  std::vector<int> cols = {3, 0, 0, 0};
  std::vector<double> vals = {0.5, 0.0, 0.0, 0.0};
  int icnt = 1;
  merge_row(comp, 1, cols, vals, icnt);  // empty row
  EXPECT_EQ(icnt, 1);
  merge_row(comp, 2, cols, vals, icnt);
  EXPECT_EQ(icnt, 3);
  EXPECT_EQ(cols, (std::vector<int>{3, 5, 7, 0}));
  EXPECT_EQ(vals, (std::vector<double>{0.5 + 2.0, 1.0 + 4.0, 8.0, 0.0}));

  // Row 2 has three distinct columns, but there are only two value slots. The stop comes before
  // the third column is written, so c3[2] stays -1.
  int none = 0;
  std::vector<int> c3(3, -1);
  std::vector<double> v2(2, -1.0);
  const RunResult r = run_captured([&] { merge_row(comp, 2, c3, v2, none); });
  EXPECT_EQ(r.err, "icnt > size(row)\r\n");
  EXPECT_EQ(c3[2], -1);
}

// ---- check_wtw_diagonal

class CheckWtwDiagonal : public TempDirTest {
 protected:
  // Puts rows (column, value) into the sum.
  static void set_sum(const std::vector<std::vector<std::pair<int, double>>>& rows) {
    using namespace model_objective;
    // Each row's start is pushed after its entries, and npar becomes the number of rows.
    std::vector<double> a;
    std::vector<int> ja, ia{1};
    for (const auto& row : rows) {
      for (const auto& [c, v] : row) {
        ja.push_back(c);
        a.push_back(v);
      }
      ia.push_back(static_cast<int>(a.size()) + 1);
    }
    active_cells::npar = static_cast<int>(rows.size());
    WTW = array_of(a);
    wtw_ja = array_of(ja);
    wtw_ia = array_of(ia);
  }
};

// The expected log warns when the sum of the off-diagonal magnitudes reaches the diagonal's
// magnitude. Row 2 ties at 1 + 1 = 2 against |-2|, while row 9 has 3.5 < 4 and does not warn.
TEST_F(CheckWtwDiagonal, WarnsForMissingZeroAndNonDominantDiagonals) {
  set_sum({
      {{1, 3.0}, {2, 1.0}, {3, -1.0}},     // 1: dominant
      {{1, 1.0}, {2, -2.0}, {3, 1.0}},     // 2: a tie warns; the magnitude of -2
      {{3, 0.0}},                          // 3: zero diagonal: both warnings
      {{1, 0.5}},                          // 4: no diagonal: both, d = 0
      {},                                  // 5: empty: both, zeros
      {{6, nan_v}, {1, 9.0}},              // 6: NaN diagonal: present, no dominance warning
      {{7, 1.0}, {1, nan_v}},              // 7: NaN off the diagonal: nothing
      {{8, 5.0}, {1, 2.0}, {8, -1.0}},     // 8: the last diagonal counts: 1 <= 2
      {{9, -4.0}, {1, 1.0}, {2, 2.5}},     // 9: negative diagonal, dominant
  });
  const RunResult r = run_captured([] {
    open_log();
    check_wtw_diagonal();
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Within a row, the missing-diagonal warning comes before the dominance warning.
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({
                " Warning: not diag-dominant: i,sum_j{aij},aii    2  2.00000E+00  2.00000E+00",
                "  warning: no diagonal element in row :            3",
                " Warning: not diag-dominant: i,sum_j{aij},aii    3  0.00000E+00  0.00000E+00",
                "  warning: no diagonal element in row :            4",
                " Warning: not diag-dominant: i,sum_j{aij},aii    4  5.00000E-01  0.00000E+00",
                "  warning: no diagonal element in row :            5",
                " Warning: not diag-dominant: i,sum_j{aij},aii    5  0.00000E+00  0.00000E+00",
                " Warning: not diag-dominant: i,sum_j{aij},aii    8  2.00000E+00  1.00000E+00",
            }));
}

TEST_F(CheckWtwDiagonal, RowNumbersAboveFiveDigitsShowAsAsterisks) {
  // Every row starts with only its own diagonal. Row 99999 then ties at 2 against 2, and row
  // 100000 has no diagonal.
  std::vector<std::vector<std::pair<int, double>>> rows(100000);
  for (int i = 1; i <= 100000; ++i) rows[static_cast<std::size_t>(i - 1)] = {{i, 1.0}};
  rows[99999] = {{1, 1.0}};
  rows[99998] = {{1, 2.0}, {99999, 2.0}};
  set_sum(rows);
  run_captured([] {
    open_log();
    check_wtw_diagonal();
  });
  // The dominance line prints the row number in five places, so 99999 fits but 100000 shows as
  // asterisks. The missing-diagonal line prints it in full.
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({
                " Warning: not diag-dominant: i,sum_j{aij},aii99999  2.00000E+00  2.00000E+00",
                "  warning: no diagonal element in row :       100000",
                " Warning: not diag-dominant: i,sum_j{aij},aii*****  1.00000E+00  0.00000E+00",
            }));
}

// With npar = 0 there are no rows to check, so the log stays empty.
TEST_F(CheckWtwDiagonal, NoParametersWriteNothing) {
  active_cells::npar = 0;
  run_captured([] {
    open_log();
    check_wtw_diagonal();
  });
  EXPECT_EQ(read_file("quorvane.log"), "");
}

}  // namespace
}  // namespace quorvane
