/*
 * Checks which CKWMem views share a block, which calls give a view its own memory, and which
 * ranges are refused. Views are made by copying, Map and Attach, written through one another and
 * counted with UseCount; refusals must arrive as CException and leave the view unchanged.
 */
#include "main/lib/base/kwmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/lib/base/exception.h"

namespace kwlib {
namespace {

TEST(CKWMem, EmptyBlockHasAValidPointer) {
    CKWMem empty;
    EXPECT_EQ(empty.GetSize(), 0);
    // Offset 0 equals the size here: the position just past the end is a legal one.
    EXPECT_NE(empty.GetPtr(0), nullptr);
}

TEST(CKWMem, SharedViewsSeeWritesUntilSetSize) {
    CKWMem a(32);
    std::memset(a.GetPtr(), 0, 32);
    CKWMem copy(a);
    CKWMem mapped;
    // Byte 0 of mapped is byte 8 of a, which the write through copy below relies on.
    mapped.Map(a, 8, 4);
    copy.GetPtr()[8] = 'x';
    EXPECT_EQ(mapped.GetPtr()[0], 'x');
    EXPECT_EQ(a.UseCount(), 3);

    // The size stays 4, yet the call still gives mapped its own memory, so the count falls from 3
    // to 2.
    mapped.SetSize(4);
    mapped.GetPtr()[0] = 'y';
    EXPECT_EQ(a.GetPtr()[8], 'x');
    EXPECT_EQ(a.UseCount(), 2);
}

TEST(CKWMem, MapCountsFromTheBlockStart) {
    CKWMem block(200);
    CKWMem source;
    source.Map(block, 100, 50);
    CKWMem view;
    view.Map(source, 16, 8);
    // 16 and not 116: the offset 100 of source does not add up.
    EXPECT_EQ(view.GetOffset(), 16);
    EXPECT_EQ(view.GetPtr(), block.GetPtr(16));
}

TEST(CKWMem, AttachedMemorySurvivesItsLastView) {
    char buffer[16] = "caller's bytes";
    {
        CKWMem view;
        view.Attach(buffer, 0, sizeof buffer);
        EXPECT_EQ(view.GetPtr(), buffer);
        CKWMem other(view);
    }
    EXPECT_STREQ(buffer, "caller's bytes");
}

TEST(CKWMem, ViewsOutsideTheirBlockAreRefused) {
    CKWMem block(64);
    char buffer[8];
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"negative size", [] { CKWMem m(-1); }},
        {"SetSize negative", [&] { block.SetSize(-5); }},
        {"Map past end", [&] { CKWMem v; v.Map(block, 60, 5); }},
        {"Map negative offset", [&] { CKWMem v; v.Map(block, -1, 4); }},
        {"Map negative size", [&] { CKWMem v; v.Map(block, 0, -4); }},
        {"Map overflowing sum", [&] { CKWMem v; v.Map(block, 0x7fffffff, 0x7fffffff); }},
        {"Attach with offset", [&] { CKWMem v; v.Attach(buffer, 4, 8); }},
        {"Attach null", [&] { CKWMem v; v.Attach(nullptr, 0, 8); }},
        {"GetPtr past end", [&] { block.GetPtr(65); }},
        {"GetPtr negative", [&] { block.GetPtr(-1); }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.call(), CException) << c.what;
    }
    // A failed SetSize or Map leaves the view as it was.
    EXPECT_EQ(block.GetSize(), 64);
    // 64 is one past the last byte and allowed; 65 in the table is refused.
    EXPECT_NO_THROW(block.GetPtr(64));
}

TEST(CKWMem, TreeSerialFormNeedsTheDataTreeUnit) {
    if (CDataSerialSize) GTEST_SKIP() << "data-tree unit linked";
    CKWMem m;
    EXPECT_THROW(m.WriteCData(*reinterpret_cast<const CData*>(&m)), CException);
}

}  // namespace
}  // namespace kwlib
