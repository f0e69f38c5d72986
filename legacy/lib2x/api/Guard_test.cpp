/*
 * Throws each kind of exception through the guard and checks the record that comes out, down to
 * its text and who frees it.
 */
#include "legacy/lib2x/api/Guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/HostException.h"

namespace ynq {
namespace {

// What the guard raised for a body that throws; the text freed.
template <class F>
std::string RaisedBy(F&& body) {
  try {
    Guarded(body);
  } catch (const THostException& raised) {
    EXPECT_EQ(raised.ExceptionCode, 0xEF00FFFFu);
    EXPECT_EQ(raised.ExceptionFlags, 1u);
    EXPECT_EQ(raised.NumberParameters, 1u);
    auto* text = reinterpret_cast<char*>(raised.ExceptionInformation[0]);
    const std::string copy = text ? text : "(null)";
    // The text came from malloc and now belongs to the receiver, so it is copied before it is
    // freed.
    std::free(text);
    return copy;
  }
  // Reached when the body returned normally.
  return "";
}

TEST(Lib2xGuard, EveryKindOfThrowLeavesAsTheOneRaisedRecord) {
  EXPECT_EQ(RaisedBy([] { throw CException("Invalid range", "kwmem", 12); }), "Exception [kwmem:12] - Invalid range");
  EXPECT_EQ(RaisedBy([] { throw std::runtime_error("boom"); }), "boom");
  EXPECT_EQ(RaisedBy([] { throw std::bad_alloc(); }), "std::bad_alloc");
  EXPECT_EQ(RaisedBy([] { throw 42; }), "External or C++ exception\n");
  // Unrelated to std::exception, so like the int it can only reach the catch-all.
  struct Foreign {};
  EXPECT_EQ(RaisedBy([] { throw Foreign(); }), "External or C++ exception\n");
  EXPECT_EQ(Guarded([] { return 7; }), 7);
}

} // namespace
} // namespace ynq
