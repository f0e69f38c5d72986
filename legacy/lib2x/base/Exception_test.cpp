/*
 * Checks the message layout, its length limit and reading it through the std::exception base.
 */
#include "legacy/lib2x/base/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace ynq {
namespace {

TEST(Lib2xException, MessageCarriesSourceAndLineAndIsBounded) {
  EXPECT_STREQ(CException("Invalid range", "kwmem", 30).what(), "Exception [kwmem:30] - Invalid range");
  const std::string long_text(2000, 'z');
  EXPECT_EQ(std::string(CException(long_text.c_str(), "s", 1).what()).size(), 511u);
  // Binding to a const reference keeps the temporary alive until the test ends.
  const std::exception& base = CException("x", "y", 2);
  EXPECT_STREQ(base.what(), "Exception [y:2] - x");
}

} // namespace
} // namespace ynq
