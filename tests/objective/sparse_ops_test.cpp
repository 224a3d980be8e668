#include "quorvane/objective/sparse_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objective/sparse_random.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "objective/row_paths.hpp"
#include "objective/sparse_reference.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::Csr;
using testing::garbage_ints;
using testing::garbage_reals;
using testing::on_each_row_path;
using testing::RandomSparse;
using testing::same_bits;

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

// Seeds per differential test; sizes grow with the seed.
constexpr unsigned seeds = 3000;

int order_for(RandomSparse& rng, unsigned seed) { return seed % 10 == 0 ? rng.uniform(10, 40) : rng.uniform(0, 8); }

TEST(SparseOps, WeightedProductMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    const int m2 = std::max(1, n + rng.uniform(-2, 3));
    Csr A1 = rng.matrix(n, 1, m2, 4, rng.uniform(0, 2));
    Csr A2 = rng.matrix(m2, -1, n + 2, 4, rng.uniform(0, 2));
    const std::vector<double> w = rng.values(static_cast<std::size_t>(m2 + rng.uniform(0, 2)));
    const std::size_t cap = static_cast<std::size_t>(n * n + rng.uniform(0, 3));
    std::vector<double> c1 = garbage_reals(cap), c2 = c1;
    std::vector<int> jc1 = garbage_ints(cap), jc2 = jc1;
    std::vector<int> ic1 = garbage_ints(static_cast<std::size_t>(n + 1)), ic2 = ic1;
    reference::weighted_product(A1.a, A1.ja, A1.ia, A2.a, A2.ja, A2.ia, c1, jc1, ic1, w);
    csr_weighted_product(A1.a, A1.ja, A1.ia, A2.a, A2.ja, A2.ia, c2, jc2, ic2, w);
    ASSERT_TRUE(same_bits(c1, c2));
    ASSERT_EQ(jc1, jc2);
    ASSERT_EQ(ic1, ic2);
  }
}

TEST(SparseOps, TransposeMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    const int m = rng.uniform(0, n + 3);
    Csr A = rng.matrix(m, -1, n + 2, 4, 0);
    const std::size_t cap = static_cast<std::size_t>(A.entries + rng.uniform(0, 3));
    std::vector<double> at1 = garbage_reals(cap), at2 = at1;
    std::vector<int> jat1 = garbage_ints(cap), jat2 = jat1;
    std::vector<int> iat1 = garbage_ints(static_cast<std::size_t>(n + 1)), iat2 = iat1;
    reference::transpose<const double, const int>(std::span<const double>(A.a), std::span<const int>(A.ja),
                                                  std::span<const int>(A.ia), at1, jat1, iat1);
    csr_transpose(A.a, A.ja, A.ia, at2, jat2, iat2);
    ASSERT_TRUE(same_bits(at1, at2));
    ASSERT_EQ(jat1, jat2);
    ASSERT_EQ(iat1, iat2);
  }
}

// csr_normal_product against the literal loops on A of m rows and order n:
// the product, and the transpose it leaves in A's arrays.
void expect_normal_product_as_literal_loops(RandomSparse& rng, const Csr& A, int m, int n) {
  const std::vector<double> w = rng.values(static_cast<std::size_t>(m + rng.uniform(0, 2)));
  const std::size_t cap = static_cast<std::size_t>(n * n + A.entries + rng.uniform(0, 3));
  Csr ref = A, B = A;
  std::vector<double> c1 = garbage_reals(cap), c2 = c1;
  std::vector<int> jc1 = garbage_ints(cap), jc2 = jc1;
  std::vector<int> ic1 = garbage_ints(static_cast<std::size_t>(n + 1)), ic2 = ic1;
  reference::normal_product(ref.a, ref.ja, ref.ia, c1, jc1, ic1, w);
  csr_normal_product(B.a, B.ja, B.ia, c2, jc2, ic2, w);
  ASSERT_TRUE(same_bits(c1, c2));
  ASSERT_EQ(jc1, jc2);
  ASSERT_EQ(ic1, ic2);
  ASSERT_TRUE(same_bits(ref.a, B.a));
  ASSERT_EQ(ref.ja, B.ja);
  ASSERT_EQ(ref.ia, B.ia);
}

TEST(SparseOps, NormalProductMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    const int m = n + rng.uniform(0, 4);
    const Csr A = rng.matrix(m, -1, n + 2, 4, 0);
    ASSERT_NO_FATAL_FAILURE(expect_normal_product_as_literal_loops(rng, A, m, n));
  }
}

// Rows in order with distinct ascending columns, as the builder's operators
// come: short rows, and long ones whose product rows gather many terms.
TEST(SparseOps, NormalProductOfRowsInOrderMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    const int m = n + rng.uniform(0, 4);
    const Csr A = rng.ordered_matrix(m, n, seed % 7 == 0 ? 20 : 3);
    ASSERT_NO_FATAL_FAILURE(expect_normal_product_as_literal_loops(rng, A, m, n));
  }
}

// Rows of difference operators: row r pairs columns r and r + 1 (the last
// row, or now and then another, a single column or none, and some rows after
// the n-th repeat a pair), so each column lies in one or two rows; values
// and weights include zeros of both signs.
TEST(SparseOps, NormalProductOfPairRowsMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = std::max(1, order_for(rng, seed));
    const int m = n + (rng.chance(0.3) ? 1 : 0);
    Csr A;
    A.ia.push_back(1);
    for (int r = 1; r <= m; ++r) {
      const int shape = rng.uniform(0, 9);
      const int first = r <= n ? r : rng.uniform(1, n);
      if (shape == 0 && r <= n) {
        // no entry
      } else if (shape == 1 || first == n || r > n) {
        A.ja.push_back(first);
      } else {
        A.ja.push_back(first);
        A.ja.push_back(first + 1);
      }
      A.ia.push_back(static_cast<int>(A.ja.size()) + 1);
    }
    A.entries = static_cast<long long>(A.ja.size());
    A.a = rng.values(A.ja.size());
    for (double& v : A.a) {
      if (rng.chance(0.05)) v = 0.0;
      else if (rng.chance(0.05)) v = -0.0;
    }
    ASSERT_NO_FATAL_FAILURE(expect_normal_product_as_literal_loops(rng, A, m, n));
  }
}

// A product that outgrows c after A' fitted: the arrays stand as the plain
// order of steps leaves them, A' over A and its row starts after C's.
TEST(SparseOps, NormalProductStopLeavesTheTransposeInA) {
  // A = [1 2; 0 3]; A' has 3 entries, C = A'A has 4.
  std::vector<double> a = {1.0, 2.0, 3.0};
  std::vector<int> ja = {1, 2, 2};
  std::vector<int> ia = {1, 3, 4};
  std::vector<double> c = garbage_reals(3);
  std::vector<int> jc = garbage_ints(3);
  std::vector<int> ic = garbage_ints(3);
  const std::vector<double> w = {1.0, 1.0};
  const testing::RunResult r = testing::run_captured([&] { csr_normal_product(a, ja, ia, c, jc, ic, w); });
  EXPECT_EQ(r.err, "p > size(c)\r\n");
  EXPECT_EQ(c, (std::vector<double>{1.0, 2.0, 2.0}));
  EXPECT_EQ(jc, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(ic, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(a, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(ja, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(ia, (std::vector<int>{1, 2, 4}));
}

// The product and the quadratic form, which sums the product's elements as
// each row gives them, against the plain loops: rows of repeated columns,
// empty rows and special values included.
// csr_matvec and quadratic_form of A with x as the plain loops give them.
void expect_matvec_and_form_match(const Csr& A, const std::vector<double>& x) {
  std::vector<double> y1 = garbage_reals(x.size()), y2 = y1;
  reference::matvec(A.a, A.ja, A.ia, x, y1);
  csr_matvec(A.a, A.ja, A.ia, x, y2);
  EXPECT_TRUE(same_bits(y1, y2));
  EXPECT_TRUE(same_bits({reference::quadratic_form(A.a, A.ja, A.ia, x)}, {quadratic_form(A.a, A.ja, A.ia, x)}));
}

TEST(SparseOps, MatvecAndQuadraticFormMatchLiteralLoops) {
  on_each_row_path([&] {
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomSparse rng(seed);
      const int n = order_for(rng, seed);
      const Csr A = rng.matrix(n, 1, std::max(n, 1), 6, rng.uniform(0, 2));
      expect_matvec_and_form_match(A, rng.values(static_cast<std::size_t>(n)));
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// Orders of several thousand, whose rows the products take in blocks: now
// and then a row start lower than the one before, so that some blocks hold
// one and others none.
TEST(SparseOps, LongMatvecAndQuadraticFormMatchLiteralLoops) {
  on_each_row_path([&] {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomSparse rng(seed);
      const int n = rng.uniform(2000, 9000);
      const Csr A = rng.matrix(n, 1, n, 8, rng.uniform(0, 2), 0.0004);
      expect_matvec_and_form_match(A, rng.values(static_cast<std::size_t>(n)));
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// Banded matrices, whose rows mostly repeat the pattern of the row before
// and are summed several at a time: runs broken now and then, patterns of up to
// 40 entries (longer than any run takes), and a vector shorter than the
// matrix's columns reach, so that the last rows' columns lie outside it.
TEST(SparseOps, BandedMatvecAndQuadraticFormMatchLiteralLoops) {
  on_each_row_path([&] {
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomSparse rng(seed);
      const int m = rng.uniform(1, 6000);
      const int reach = rng.uniform(1, seed % 3 == 0 ? 1100 : 40);
      const double breaks = seed % 4 == 0 ? 0.0 : 0.02;
      const Csr A = rng.banded_matrix(m, m, seed % 5 == 0 ? 40 : 9, reach, breaks);
      expect_matvec_and_form_match(A, rng.values(static_cast<std::size_t>(m)));
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// The product y of the plain loops as a product that stops at the given
// row leaves it: the rows before it summed, the others as they were.
std::vector<double> summed_before(std::vector<double> y, int row) {
  const std::vector<double> untouched = garbage_reals(y.size());
  std::copy(untouched.begin() + row - 1, untouched.end(), y.begin() + row - 1);
  return y;
}

// Rows of the lengths the products take in runs (those with code of their
// own, some that the loop for any length takes, and just past the longest),
// each row's columns those of the row before plus one, up to the last
// element of the vector: the last run reaches it exactly. With a vector one element shorter the
// last row's last column lies past it, and the product stops there with
// every row before it summed. The orders put the last run's rows at the end
// of a block of rows and just past one.
TEST(SparseOps, RunsReachTheLastElementOfTheVector) {
  on_each_row_path([&] {
    for (const int L : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 31, 32, 33, 63, 64, 65})
      for (const int m : {8, 13, 16, 27, 33, 2048, 2050}) {
        SCOPED_TRACE(::testing::Message() << L << " entries a row, " << m << " rows");
        RandomSparse rng(static_cast<unsigned>(L * 10000 + m));
        // Row i: columns i + o for offsets 0 .. L - 1, in a shuffled order.
        std::vector<int> offsets(static_cast<std::size_t>(L));
        for (int k = 0; k < L; ++k) offsets[static_cast<std::size_t>(k)] = k;
        for (int k = L - 1; k > 0; --k)
          std::swap(offsets[static_cast<std::size_t>(k)], offsets[static_cast<std::size_t>(rng.uniform(0, k))]);
        // Then L - 1 empty rows, so that the matrix is square.
        Csr A;
        A.ia.push_back(1);
        for (int i = 1; i <= m + L - 1; ++i) {
          if (i <= m)
            for (const int o : offsets) A.ja.push_back(i + o);
          A.ia.push_back(static_cast<int>(A.ja.size()) + 1);
        }
        A.a = rng.values(A.ja.size());
        const std::vector<double> x = rng.values(static_cast<std::size_t>(m + L - 1));
        expect_matvec_and_form_match(A, x);
        const std::vector<double> shorter(x.begin(), x.end() - 1);
        std::vector<double> y1 = garbage_reals(x.size()), y2 = y1;
        reference::matvec(A.a, A.ja, A.ia, x, y1);
        EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, shorter, y2); }).err, "ja(k) > size(x)\r\n");
        EXPECT_TRUE(same_bits(summed_before(y1, m), y2));
        if (::testing::Test::HasFailure()) return;
      }
  });
}

// A column outside the vector inside a run stops at the row that holds it,
// every row before it summed as the plain loops sum it; so do a run's rows
// that end past its values or its columns, the columns of a run that reach
// past the vector, and those that would pass the largest int from one row
// to the next.
TEST(SparseOps, AFaultInARunStopsAtItsRow) {
  on_each_row_path([&] {
    RandomSparse rng(11);
    const int m = 3000;
    const Csr banded = rng.banded_matrix(m, m, 7, 30, 0.0);
    const std::vector<double> x = rng.values(static_cast<std::size_t>(m));
    const struct {
      int row;
      int column;  // the new first column of the row
      const char* text;
    } cases[] = {
        {1500, 0, "ja(k) < 1\r\n"},
        {1501, m + 1, "ja(k) > size(x)\r\n"},
        {2047, -5, "ja(k) < 1\r\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.row);
      Csr A = banded;
      A.ja[static_cast<std::size_t>(A.ia[static_cast<std::size_t>(c.row - 1)] - 1)] = c.column;
      std::vector<double> y1 = garbage_reals(x.size()), y2 = y1;
      reference::matvec(banded.a, banded.ja, banded.ia, x, y1);  // the rows before the fault are the same
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x, y2); }).err, c.text);
      EXPECT_TRUE(same_bits(summed_before(y1, c.row), y2));
      EXPECT_EQ(testing::run_captured([&] { quadratic_form(A.a, A.ja, A.ia, x); }).err, c.text);
    }
    for (const bool values : {true, false}) {
      SCOPED_TRACE(values ? "values" : "columns");
      const int row = 2500;  // the first row that ends past the shortened array
      Csr A = banded;
      const auto keep = static_cast<std::size_t>(A.ia[static_cast<std::size_t>(row)] - 2);
      if (values)
        A.a.resize(keep);
      else
        A.ja.resize(keep);
      std::vector<double> y1 = garbage_reals(x.size()), y2 = y1;
      reference::matvec(banded.a, banded.ja, banded.ia, x, y1);
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x, y2); }).err,
                values ? "ia(i+1)-1 > size(a)\r\n" : "ia(i+1)-1 > size(ja)\r\n");
      EXPECT_TRUE(same_bits(summed_before(y1, row), y2));
    }
    // Rows 1 .. 8 that repeat a pattern, their row starts lowered by one
    // row's length so that the first lies before the arrays: the first row
    // stops and no row is written.
    {
      Csr A;
      for (int i = 1; i <= 16; ++i) {
        A.ia.push_back(3 * i - 2 - (i <= 9 ? 3 : 0));
        for (int k = 0; k < 3; ++k) A.ja.push_back(i + k);
      }
      A.ia.push_back(49);
      A.a = rng.values(A.ja.size());
      const std::vector<double> x18 = rng.values(18);
      std::vector<double> y = garbage_reals(16);
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x18, y); }).err, "ia(i) < 1\r\n");
      EXPECT_TRUE(same_bits(garbage_reals(16), y));
    }
    // Rows 1 .. 8 of one entry each, in columns that climb by one a row: the
    // last one just past the vector, or past the largest int from row 6 on.
    for (const int first : {m - 6, 2147483647 - 4}) {
      SCOPED_TRACE(first);
      Csr A;
      for (int i = 0; i < 8; ++i) {
        A.ja.push_back(static_cast<int>(static_cast<unsigned>(first) + static_cast<unsigned>(i)));
        A.a.push_back(1.0);
        A.ia.push_back(i + 1);
      }
      A.ia.push_back(9);
      std::vector<double> y(8, -1.0);
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x, y); }).err, "ja(k) > size(x)\r\n");
      if (first < m) {
        for (int i = 0; i < 7; ++i)
          EXPECT_EQ(y[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(first - 1 + i)]);
      }
    }
  });
}

// Of two faults in a long matrix, the product stops at the one in the lower
// row, whichever kind each is and whatever block holds it.
TEST(SparseOps, TheFirstFaultOfALongMatrixStops) {
  on_each_row_path([&] {
    struct Fault {
      int row;
      bool row_start;  // the row ends past a, else its first column is 0
    };
    const struct {
      Fault first, second;
      const char* text;
    } cases[] = {
        {{3000, true}, {4500, false}, "ia(i+1)-1 > size(a)\r\n"},
        {{3000, false}, {4500, true}, "ja(k) < 1\r\n"},
        {{100, false}, {2100, false}, "ja(k) < 1\r\n"},
        {{2047, true}, {2049, false}, "ia(i+1)-1 > size(a)\r\n"},
    };
    for (const auto& c : cases) {
      RandomSparse rng(7);
      const int n = 5000;
      Csr A = rng.matrix(n, 1, n, 8, 0, 0.0);
      for (const Fault& f : {c.first, c.second}) {
        const auto row = static_cast<std::size_t>(f.row);
        if (f.row_start)
          A.ia[row] = static_cast<int>(A.a.size()) + 9;
        else
          A.ja[static_cast<std::size_t>(A.ia[row - 1] - 1)] = 0;
      }
      const std::vector<double> x = rng.values(static_cast<std::size_t>(n));
      std::vector<double> y(x.size());
      SCOPED_TRACE(c.text);
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x, y); }).err, c.text);
      EXPECT_EQ(testing::run_captured([&] { quadratic_form(A.a, A.ja, A.ia, x); }).err, c.text);
    }
  });
}

// The product as the plain loops give it, with the stops of csr_matvec in
// the order in which they come: the rows before a stop summed, its text in
// err ("" where the product runs through).
struct CheckedProduct {
  std::vector<double> y;
  std::string err;
};
CheckedProduct checked_matvec(const Csr& A, const std::vector<double>& x, std::vector<double> y) {
  const auto size = [](const auto& v) { return static_cast<long long>(v.size()); };
  for (long long i = 1; i <= size(y); ++i) {
    if (i + 1 > size(A.ia)) return {y, "i+1 > size(ia)\r\n"};
    const long long lo = A.ia[static_cast<std::size_t>(i - 1)], hi = A.ia[static_cast<std::size_t>(i)] - 1LL;
    if (hi >= lo) {
      if (lo < 1) return {y, "ia(i) < 1\r\n"};
      if (hi > size(A.a)) return {y, "ia(i+1)-1 > size(a)\r\n"};
      if (hi > size(A.ja)) return {y, "ia(i+1)-1 > size(ja)\r\n"};
    }
    double s = 0;
    for (long long k = lo; k <= hi; ++k) {
      const long long col = A.ja[static_cast<std::size_t>(k - 1)];
      if (col < 1) return {y, "ja(k) < 1\r\n"};
      if (col > size(x)) return {y, "ja(k) > size(x)\r\n"};
      s = s + A.a[static_cast<std::size_t>(k - 1)] * x[static_cast<std::size_t>(col - 1)];
    }
    y[static_cast<std::size_t>(i - 1)] = s;
  }
  return {y, ""};
}

// Matrices made of runs: rows of one length, each row's columns those of the
// row before plus one, of every length from 1 to 70 entries (past the
// longest run the products take at once) and every number of rows up to 40,
// starting anywhere in a block of rows; broken now and then by a column
// moved by one, a row start one off, a column at 0 or past the vector, a row
// that ends past the values or the columns, or row starts and columns at the
// bounds of int. The product and the quadratic form stop, or give their
// values, as the checked plain loops do, in every width.
TEST(SparseOps, HostileRunsMatchCheckedLiteralLoops) {
  on_each_row_path([&] {
    for (unsigned seed = 1; seed <= 300; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomSparse rng(seed);
      const int n = seed % 3 == 0 ? rng.uniform(2040, 2100) : rng.uniform(1, 200);
      Csr A;
      A.ia.push_back(1);
      while (static_cast<int>(A.ia.size()) <= n) {
        const int L = rng.chance(0.9) ? rng.uniform(1, 14) : rng.uniform(15, 70);
        const int rows = rng.uniform(1, 40);
        // The run's first columns: near the start, near the end of the vector, or anywhere.
        const int pick = rng.uniform(0, 3);
        const int base = pick == 0 ? rng.uniform(-2, 2) : pick == 1 ? n - L - rows + rng.uniform(-2, 3)
                                                                     : rng.uniform(1, std::max(1, n - L));
        std::vector<int> offsets(static_cast<std::size_t>(L));
        for (int k = 0; k < L; ++k) offsets[static_cast<std::size_t>(k)] = k;
        for (int k = L - 1; k > 0; --k)
          std::swap(offsets[static_cast<std::size_t>(k)], offsets[static_cast<std::size_t>(rng.uniform(0, k))]);
        for (int r = 0; r < rows && static_cast<int>(A.ia.size()) <= n; ++r) {
          for (const int o : offsets) A.ja.push_back(base + r + o);
          if (rng.chance(0.01)) A.ja[A.ja.size() - 1 - static_cast<std::size_t>(rng.uniform(0, L - 1))] += 1;
          A.ia.push_back(static_cast<int>(A.ja.size()) + 1);
        }
      }
      A.a = rng.values(A.ja.size());
      const std::vector<double> x = rng.values(static_cast<std::size_t>(n));
      // One hostile change now and then, at a random row.
      const auto row = static_cast<std::size_t>(rng.uniform(1, n));
      switch (seed % 8) {
        case 1: A.ia[row] -= 1; break;
        case 2: A.ja[static_cast<std::size_t>(std::max(0, A.ia[row] - 2))] = rng.chance(0.5) ? 0 : n + 1; break;
        case 3: A.ia[row] = 2147483647; break;
        case 4: A.ia[row - 1] = -2147483647 - 1; break;
        case 5:
          A.ja[static_cast<std::size_t>(std::max(0, A.ia[row] - 2))] = rng.chance(0.5) ? 2147483647 : -2147483647 - 1;
          break;
        case 6: A.a.resize(A.a.size() - std::min(A.a.size(), static_cast<std::size_t>(rng.uniform(0, 40)))); break;
        case 7: A.ja.resize(A.ja.size() - std::min(A.ja.size(), static_cast<std::size_t>(rng.uniform(0, 40)))); break;
        default: break;
      }
      const std::vector<double> start = garbage_reals(static_cast<std::size_t>(n));
      const CheckedProduct expected = checked_matvec(A, x, start);
      std::vector<double> y = start;
      EXPECT_EQ(testing::run_captured([&] { csr_matvec(A.a, A.ja, A.ia, x, y); }).err, expected.err);
      EXPECT_TRUE(same_bits(expected.y, y));
      double form = 0;
      EXPECT_EQ(testing::run_captured([&] { form = quadratic_form(A.a, A.ja, A.ia, x); }).err, expected.err);
      if (expected.err.empty()) {
        double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) sum = sum + expected.y[i] * x[i];
        EXPECT_TRUE(same_bits({sum}, {form}));
      }
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// A result that shares an element with x or a stops before anything is
// written, however they overlap; one beside them runs through.
TEST(SparseOps, MatvecResultOverlappingAnInputStops) {
  const std::vector<int> ja3 = {1, 2, 3, 1, 2, 3};
  const std::vector<int> ia3 = {1, 4, 7, 7, 7, 7, 7, 7, 7};
  const std::vector<double> values = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const struct {
    const char* name;
    int y_at;        // where y starts in the shared array (x at 0, a at 8)
    int y_length;
    const char* err;
  } cases[] = {
      {"y is x", 0, 3, "y overlaps x\r\n"},
      {"y ends in x", -2, 3, "y overlaps x\r\n"},
      {"y starts in x", 2, 3, "y overlaps x\r\n"},
      {"y holds a", 7, 8, "y overlaps a\r\n"},
      {"y in a", 9, 2, "y overlaps a\r\n"},
      {"y ends in a", 6, 3, "y overlaps a\r\n"},
      {"y between x and a", 3, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> store(20, 0.5);
    double* x = store.data() + 4;  // x = store[4 .. 6], a = store[12 .. 17]
    std::copy(values.begin(), values.end(), store.begin() + 12);
    x[0] = 1.0;
    x[1] = -1.0;
    x[2] = 2.0;
    const std::span<const double> xs(x, 3), as(store.data() + 12, 6);
    const std::span<double> y(store.data() + 4 + c.y_at, static_cast<std::size_t>(c.y_length));
    const std::vector<double> before = store;
    const testing::RunResult mv = testing::run_captured([&] { csr_matvec(as, ja3, ia3, xs, y); });
    EXPECT_EQ(mv.err, c.err);
    if (*c.err != '\0') {
      EXPECT_TRUE(same_bits(before, store));
    }
    store = before;
    const testing::RunResult mvt = testing::run_captured([&] { csr_matvec_t(as, ja3, ia3, xs, y); });
    EXPECT_EQ(mvt.err, c.err);
    if (*c.err != '\0') {
      EXPECT_TRUE(same_bits(before, store));
    }
  }
}

TEST(SparseOps, MatvecSumsEveryEntryOfEachRow) {
  // Row 1: column 2 twice; row 2 empty (its row starts decrease); row 3
  // reuses position 2.
  const std::vector<double> a = {1.0, 2.0, 3.0, 10.0};
  const std::vector<int> ja = {2, 2, 1, 3};
  const std::vector<int> ia = {1, 3, 2, 4, 99};
  const std::vector<double> x = {5.0, 7.0, 11.0};
  std::vector<double> y(3, -1.0);
  csr_matvec(a, ja, ia, x, y);
  EXPECT_EQ(y, (std::vector<double>{21.0, 0.0, 29.0}));

  std::vector<double> none;
  csr_matvec(a, ja, std::span<const int>(), x, none);  // nothing read, nothing written

  // A' x: y cleared over its whole length, additions in row order.
  std::vector<double> yt(5, 9.0);
  csr_matvec_t(a, ja, std::span<const int>(ia).first(4), x, yt);
  EXPECT_EQ(yt, (std::vector<double>{33.0, 37.0, 0.0, 0.0, 0.0}));
  std::vector<double> cleared(3, 9.0);
  csr_matvec_t(a, ja, ia, std::span<const double>(), cleared);
  EXPECT_EQ(cleared, (std::vector<double>(3, 0.0)));
}

TEST(SparseOps, WeightedProductStoresOnlyNonZeroSums) {
  // A1 row 1 = [1 1], A2 row 1 = [1 at col 1, col 1 again], row 2 = [-1 at col 1, NaN at col 2].
  const std::vector<double> a1 = {1.0, 1.0};
  const std::vector<int> ja1 = {1, 2};
  const std::vector<int> ia1 = {1, 3, 3};
  const std::vector<double> a2 = {1.0, 5.0, -1.0, nan_v, 4.0};
  const std::vector<int> ja2 = {1, 1, 1, 2, 3};
  const std::vector<int> ia2 = {1, 3, 6};
  const std::vector<double> w = {1.0, 1.0};
  std::vector<double> c(4, 0.5);
  std::vector<int> jc(4, 0), ic(3, 0);
  csr_weighted_product(a1, ja1, ia1, a2, ja2, ia2, c, jc, ic, w);
  // (1,1): 1 - 1 cancels (the repeated column 1 of A2's row 1 is passed
  // over); (1,2): NaN is stored; column 3 lies beyond n = 2.
  EXPECT_EQ(ic, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(jc[0], 2);
  EXPECT_TRUE(std::isnan(c[0]));
  EXPECT_EQ(c[1], 0.5);

  std::vector<int> ic1(1, 0);
  csr_weighted_product(a1, ja1, ia1, a2, ja2, ia2, c, jc, ic1, w);
  EXPECT_EQ(ic1[0], 1);
}

TEST(SparseOps, NormalProductKeepsZeroEntriesAndReturnsTranspose) {
  // A (3 rows, 3 columns): row 1 = cols 1, 2; row 2 = col 1 (twice); row 3 = col 4 (beyond n).
  std::vector<double> a = {2.0, 3.0, 5.0, 7.0, 1.0, -1.0};
  std::vector<int> ja = {1, 2, 1, 1, 4, 9};
  std::vector<int> ia = {1, 3, 5, 6};
  const std::vector<double> w = {0.0, 0.0, 0.0};
  std::vector<double> c(12, -1.0);
  std::vector<int> jc(12, 0), ic(4, 0);
  csr_normal_product(a, ja, ia, c, jc, ic, w);
  // A' : row 1 = (r1: 2, r2: 5), row 2 = (r1: 3), row 3 empty.
  EXPECT_EQ(ia, (std::vector<int>{1, 3, 4, 4}));
  EXPECT_EQ(std::vector<int>(ja.begin(), ja.begin() + 3), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 3), (std::vector<double>{2.0, 5.0, 3.0}));
  EXPECT_EQ(std::vector<int>(ja.begin() + 3, ja.end()), (std::vector<int>{1, 4, 9}));  // kept
  // C: pattern {(1,1),(1,2),(2,1),(2,2)}, all zero; column 3 empty.
  EXPECT_EQ(ic, (std::vector<int>{1, 3, 5, 5}));
  EXPECT_EQ(std::vector<int>(jc.begin(), jc.begin() + 4), (std::vector<int>{1, 2, 1, 2}));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(c[static_cast<std::size_t>(k)], 0.0);
  EXPECT_EQ(c[4], -1.0);
}

TEST(SparseOps, TransposeCarriesZerosAndDropsRepeatsAndWideColumns) {
  const std::vector<double> a = {0.0, 4.0, 6.0, -0.0};
  const std::vector<int> ja = {2, 2, 5, 1};
  const std::vector<int> ia = {1, 4, 5};
  std::vector<double> at(3, 9.0);
  std::vector<int> jat(3, 0), iat(4, 0);
  csr_transpose(a, ja, ia, at, jat, iat);
  EXPECT_EQ(iat, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(jat[0], 2);
  EXPECT_TRUE(std::signbit(at[0]));
  EXPECT_EQ(jat[1], 1);
  EXPECT_EQ(at[1], 0.0);
  EXPECT_FALSE(std::signbit(at[1]));
  EXPECT_EQ(at[2], 9.0);
}

struct StopCase {
  const char* name;
  std::function<void()> call;
  const char* text;
};

// Arguments that cannot hold what a kernel reads or writes end the run with
// a consistency stop naming the array; nothing past an array is touched.
// A: row 1 = (1: 1, 2: 2), row 2 = (2: 3).
const std::vector<double> a = {1.0, 2.0, 3.0};
const std::vector<int> ja = {1, 2, 2};
const std::vector<int> ia = {1, 3, 4};
const std::vector<double> x2 = {1.0, 1.0};
const std::vector<double> w1 = {1.0};

// A'·diag(w)·A of the matrix above, with room for size_c entries of A' and C.
void normal_product_into(std::size_t size_c, std::size_t size_ic, const std::vector<double>& w) {
  std::vector<double> aa = a, c(size_c);
  std::vector<int> jja = ja, iia = ia, jc(size_c), ic(size_ic);
  csr_normal_product(aa, jja, iia, c, jc, ic, w);
}

TEST(SparseOps, ArgumentsOutsideTheArraysStop) {
  const std::vector<StopCase> cases = {
      {"matvec row start missing",
       [] {
         std::vector<double> y(3);
         csr_matvec(a, ja, ia, x2, y);
       },
       "i+1 > size(ia)"},
      {"matvec column outside x",
       [] {
         std::vector<double> y(2);
         csr_matvec(a, ja, ia, w1, y);
       },
       "ja(k) > size(x)"},
      {"matvec row past a",
       [] {
         std::vector<double> y(2);
         csr_matvec(std::span<const double>(a).first(2), ja, ia, x2, y);
       },
       "ia(i+1)-1 > size(a)"},
      {"matvec row before position 1",
       [] {
         const std::vector<int> bad = {0, 2};
         std::vector<double> y(1);
         csr_matvec(a, ja, bad, x2, y);
       },
       "ia(i) < 1"},
      {"quadratic form row start missing",
       [] { quadratic_form(a, ja, ia, std::vector<double>(3)); },
       "i+1 > size(ia)"},
      {"quadratic form column outside x",
       [] { quadratic_form(a, ja, ia, w1); },
       "ja(k) > size(x)"},
      {"quadratic form row past ja",
       [] { quadratic_form(a, std::span<const int>(ja).first(2), ia, x2); },
       "ia(i+1)-1 > size(ja)"},
      {"matvec_t column outside y",
       [] {
         std::vector<double> y(1);
         csr_matvec_t(a, ja, ia, x2, y);
       },
       "ja(k) > size(y)"},
      {"weighted product without room",
       [] {
         std::vector<double> c(1);
         std::vector<int> jc(2), ic(3);
         csr_weighted_product(a, ja, ia, a, ja, ia, c, jc, ic, x2);
       },
       "p > size(c)"},
      {"weighted product column not a row of A2",
       [] {
         std::vector<double> c(9);
         std::vector<int> jc(9), ic(3);
         csr_weighted_product(a, ja, ia, a, ja, std::span<const int>(ia).first(2), c, jc, ic, x2);
       },
       "i+1 > size(ia2)"},
      {"weighted product weight missing",
       [] {
         std::vector<double> c(9);
         std::vector<int> jc(9), ic(3);
         csr_weighted_product(a, ja, ia, a, ja, ia, c, jc, ic, w1);
       },
       "ja1(k) > size(w)"},
      {"weighted product without ic",
       [] {
         std::vector<double> c(9);
         std::vector<int> jc(9);
         csr_weighted_product(a, ja, ia, a, ja, ia, c, jc, std::span<int>(), x2);
       },
       "size(ic) < 1"},
      {"transpose without room for columns",
       [] {
         std::vector<double> at(3);
         std::vector<int> jat(2), iat(3);
         csr_transpose(a, ja, ia, at, jat, iat);
       },
       "p > size(jat)"},
      {"normal product ia shorter than ic", [] { normal_product_into(20, 4, x2); }, "n+1 > size(ia)"},
      {"normal product without room for the product", [] { normal_product_into(3, 3, x2); }, "p > size(c)"},
      {"normal product weight missing", [] { normal_product_into(9, 3, w1); }, "ja(k) > size(w)"},
  };
  for (const StopCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    const testing::RunResult r = testing::run_captured(sc.call);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(sc.text) + "\r\n");
  }
}

}  // namespace
}  // namespace quorvane
