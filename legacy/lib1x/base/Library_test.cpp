/*
 * Checks that loading has already started the library, that a repeated start or end changes
 * nothing, and that logging stops after the end and returns with a new start. Log output is
 * observed by pointing file descriptor 1 at a temporary file.
 */
#include "legacy/lib1x/base/Library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "legacy/lib1x/base/DataTree.h"

namespace NBase {
namespace {

// What LogF printed while it ran.
template <class F>
std::string Printed(F&& f) {
  // Flushed before each switch of the descriptor, so earlier buffered text goes to the real output
  // and the text of f to the file.
  std::fflush(stdout);
  char name[] = "/tmp/lib1x-library-XXXXXX";
  const int fd = mkstemp(name);
  const int saved = dup(1);
  dup2(fd, 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text(4096, 0);
  // Reads from offset 0 whatever the file position is after the writes; at most 4096 bytes are
  // returned.
  text.resize(static_cast<size_t>(pread(fd, text.data(), text.size(), 0)));
  close(fd);
  unlink(name);
  return text;
}

TEST(Lib1xLibrary, StartsAtLoadAndStartAndEndAreIdempotent) {
  // The library's load ran the start.
  EXPECT_TRUE(IsLibraryInitialized());
  EXPECT_NE(GetLogger(), nullptr);
  const CKWData* shared = &EmptyKWData();
  InitLibrary(); // a second start changes nothing
  EXPECT_EQ(&EmptyKWData(), shared);

  DoneLibrary();
  EXPECT_FALSE(IsLibraryInitialized());
  EXPECT_EQ(GetLogger(), nullptr);
  EXPECT_EQ(Printed([] { LogF("after the end\n"); }), "");
  DoneLibrary(); // without a start: nothing
  EXPECT_EQ(EmptyKWData().GetCount(), 0);

  InitLibrary();
  EXPECT_TRUE(IsLibraryInitialized());
  EXPECT_NE(Printed([] { LogF("logged\n"); }).find("logged"), std::string::npos);
  EXPECT_EQ(&LibraryMutex(), &LibraryMutex());
}

} // namespace
} // namespace NBase
