#include "common/KWHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/WinDebug.h"

namespace kw {
namespace {

TEST(KWHeapTest, AllocReallocFreeRules) {
    IKWHeapPtr heap = CreateHeap(1 << 20);
    EXPECT_EQ(heap->AllocMem(0), nullptr);
    void* p = nullptr;
    heap->ReallocMem(p, 8);  // nil allocates
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefg", 8);
    heap->ReallocMem(p, 100000);
    EXPECT_STREQ(static_cast<char*>(p), "abcdefg");
    heap->ReallocMem(p, 0);  // 0 frees
    EXPECT_EQ(p, nullptr);
    heap->FreeMem(nullptr);
}

TEST(KWHeapTest, LowFragmentationSwitchOnlyLogsOnce) {
    std::vector<std::string> lines;
    TDebugOutputSink old = SetDebugOutputSink([&](const std::string& l) { lines.push_back(l); });
    for (int i = 0; i < 3; ++i) SetLowFragmentationHeap(CreateHeap(4096));
    SetDebugOutputSink(old);
    EXPECT_LE(lines.size(), 1u);  // once per process, possibly before this test
}

TEST(KWHeapTest, HeapMemAndItsStream) {
    TKWHeapMem mem(GetDefaultHeap(), 0);
    EXPECT_EQ(mem.FPtr, nullptr);
    mem.Alloc(4);
    std::memcpy(mem.FPtr, "xyz", 4);
    mem.Realloc(4);
    mem.Realloc(64);
    EXPECT_STREQ(static_cast<char*>(mem.FPtr), "xyz");
    mem.FreeMem();
    mem.FreeMem();
    EXPECT_EQ(mem.FSize, 0u);

    TKWHeapMemoryStream s(CreateHeap(1024), 4);
    EXPECT_EQ(s.GetSize(), 4);
    s.Seek(0, TKWHeapMemoryStream::soEnd);
    s.Write("hello", 5);
    EXPECT_EQ(s.GetSize(), 9);
    EXPECT_EQ(s.Seek(-4, TKWHeapMemoryStream::soEnd), 5);
    char out[8] = {};
    EXPECT_EQ(s.Read(out, 8), 4);
    EXPECT_STREQ(out, "ello");
    std::string saved;
    s.SaveToStream([&](const void* p, size_t n) { saved.append(static_cast<const char*>(p), n); });
    EXPECT_EQ(saved.substr(4), "hello");
    s.SetSize(2);
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_THROW(s.SetSize(-1), EArgumentOutOfRangeException);
    TKWHeapMem taken = s.ReleaseMem();
    EXPECT_EQ(taken.FSize, 2u);
    EXPECT_EQ(s.GetSize(), 0);
    taken.FreeMem();
}

}  // namespace
}  // namespace kw
