/*
 * Checks that the version string equals the configured project version and is the major, minor and
 * patch numbers joined by dots.
 */
#include "quorvane/common/version.hpp"

#include <string>

#include "support/test_support.hpp"

namespace quorvane {
namespace {

TEST(Version, IsTheProjectVersion) {
  EXPECT_EQ(version, QUORVANE_PROJECT_VERSION);
  EXPECT_EQ(version, std::to_string(version_major) + "." + std::to_string(version_minor) + "." +
                         std::to_string(version_patch));
}

}  // namespace
}  // namespace quorvane
