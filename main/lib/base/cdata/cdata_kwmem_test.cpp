// The memory block reaches the serial form through weak references, which alone would not pull
// the serial unit out of the static library; the other test files reference it strongly.
#include "main/lib/base/kwmem.h"

#include <gtest/gtest.h>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {
namespace {

TEST(CDataSerial, MemoryBlockCarriesTheSerialForm) {
    CData d;
    d.Add(tk::Width, 640);
    d.AddData(tk::Config)->Add("Custom", std::string("v"));
    CKWMem block;
    block.WriteCData(d);
    EXPECT_EQ(block.GetSize(), CDataSerialSize(d));
    CData back;
    EXPECT_TRUE(block.ReadCData(back));
    EXPECT_EQ(back.GetInt(tk::Width, 0), 640);
    EXPECT_EQ(back.GetData(tk::Config)->Find("Custom"), 0);
}

}  // namespace
}  // namespace kwlib
