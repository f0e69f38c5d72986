/*
 * Checks how an environment table splits the entries of a null-terminated list into names and
 * values, and that the snapshot stays as it was when a variable is set afterwards.
 */
#include "legacy/lib2x/base/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "legacy/lib2x/base/Library.h"

namespace ynq {
namespace {

TEST(Lib2xEnvironment, SplitsAtTheFirstEqualsAndKeepsTheLastDuplicate) {
  LibraryInit();
  char* entries[] = {const_cast<char*>("PATH=a=b"), const_cast<char*>("X="),   const_cast<char*>("D=1"),
                     const_cast<char*>("D=2"),      const_cast<char*>("=one"), const_cast<char*>("=two"),
                     const_cast<char*>("bare"),     const_cast<char*>("d=low"), nullptr};
  const CEnvironmentTable table(entries);
  EXPECT_EQ(table.Get("PATH"), "a=b");
  EXPECT_TRUE(table.Contains("X"));
  EXPECT_EQ(table.Get("X"), "");
  EXPECT_EQ(table.Get("D"), "2");
  EXPECT_EQ(table.Get("d"), "low");
  EXPECT_EQ(table.Get(""), "two");
  EXPECT_EQ(table.Get("bare"), "bare");
  EXPECT_FALSE(table.Contains("missing"));
  EXPECT_EQ(table.Get("missing"), "");
  // Asked again because the Get before it must not have added an entry for the missing name.
  EXPECT_FALSE(table.Contains("missing"));
}

TEST(Lib2xEnvironment, SnapshotDoesNotSeeLaterChanges) {
  LibraryInit();
  // Set only after LibraryInit, so a snapshot that still read the live environment would show it.
  setenv("KW_LIB2X_SNAPSHOT_PROBE", "late", 1);
  ASSERT_NE(EnvironmentSnapshot(), nullptr);
  EXPECT_FALSE(EnvironmentSnapshot()->Contains("KW_LIB2X_SNAPSHOT_PROBE"));
  unsetenv("KW_LIB2X_SNAPSHOT_PROBE");
}

} // namespace
} // namespace ynq
