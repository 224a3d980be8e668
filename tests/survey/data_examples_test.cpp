// The survey data files of examples/, in both layouts, as the README
// describes them. Each case runs in a process of its own, so each reads
// its file into a fresh module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/survey/survey_data.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

class DataExamples : public testing::TempDirTest {
 protected:
  static void read(const std::string& name, bool dc_data) {
    const std::string path = std::string(QUORVANE_EXAMPLES) + "/" + name;
    testing::RunResult r = testing::run_captured([&] {
      open_log();
      read_data(path, false, false, dc_data);
    });
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
  }
};

TEST_F(DataExamples, GeneralLayoutIsGroupedByCurrentLocation) {
  read("data_general.txt", true);
  using namespace survey_data;
  EXPECT_FALSE(common_current);
  EXPECT_FALSE(no_std);
  EXPECT_EQ(ndat, 5);
  ASSERT_EQ(ncur, 2);
  EXPECT_EQ(xa.vector(), (std::vector<double>{-50.0, -30.0}));
  EXPECT_EQ(xb.vector(), (std::vector<double>{-40.0, -20.0}));
  EXPECT_EQ(ndat_cur.vector(), (std::vector<int>{3, 2}));
  EXPECT_EQ(idat_idx.vector(), (std::vector<int>{1, 4, 6}));
  // Lines 1, 2 and 5 of the file share A and B at -50 and -40; lines 3 and 4
  // at -30 and -20 come out in the opposite order.
  EXPECT_EQ(xm.vector(), (std::vector<double>{-30.0, -20.0, -10.0, 0.0, -10.0}));
  EXPECT_EQ(dobs.vector(), (std::vector<double>{0.02150, 0.00730, 0.00320, 0.00690, 0.01940}));
  EXPECT_EQ(dstd.vector(), (std::vector<double>{0.00110, 0.00040, 0.00020, 0.00035, 0.00100}));
  EXPECT_EQ(idat_pos.vector(), (std::vector<int>{1, 2, 5, 4, 3}));
  EXPECT_EQ(iptype.vector(), std::vector<int>(5, iptype_dc));
}

TEST_F(DataExamples, CommonCurrentLayoutKeepsFileOrderAndTypes) {
  read("data_common.txt", false);
  using namespace survey_data;
  EXPECT_TRUE(common_current);
  EXPECT_FALSE(no_std);
  EXPECT_EQ(ndat, 4);
  ASSERT_EQ(ncur, 2);
  EXPECT_EQ(xa.vector(), (std::vector<double>{-50.0, -30.0}));
  EXPECT_EQ(ndat_cur.vector(), (std::vector<int>{2, 2}));
  EXPECT_EQ(xm.vector(), (std::vector<double>{-30.0, -20.0, -10.0, 0.0}));
  EXPECT_EQ(dobs.vector(), (std::vector<double>{12.5, 8.1, 0.0041, 0.0017}));
  // No IPTYPE line before the first location: apparent chargeabilities; the
  // IPTYPE=2 line makes the second location's data secondary potentials.
  EXPECT_EQ(iptype.vector(), (std::vector<int>{iptype_chargeability, iptype_chargeability,
                                               iptype_secondary_potential, iptype_secondary_potential}));
  EXPECT_FALSE(idat_pos.allocated());
}

}  // namespace
}  // namespace quorvane
