#include "common/KWMem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>

namespace kw {
namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

IKWMemPtr BlockOf(int64_t size) {
    IKWMemPtr m = CreateKWMem(size);
    std::iota(m->GetBytePtr(), m->GetBytePtr() + size, uint8_t(0));
    return m;
}

template <class E>
std::string ErrorOf(auto&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(KWMemTest, ReturnedBlocksComeBackEmptyFromTheirPool) {
    IKWMemPoolPtr pool = CreateKWMemPool(CreateHeap(1 << 16), 4);
    IKWMemPtr m = pool->GetKWMem(100);
    EXPECT_EQ(m->GetSize(), 100);
    EXPECT_EQ(m->GetPool(), pool);
    IKWMem* raw = m.Get();
    m = nullptr;
    m = CreateKWMemFromPool(pool);
    EXPECT_EQ(m.Get(), raw);
    EXPECT_EQ(m->GetSize(), 0);
    EXPECT_EQ(m->GetPtr(), nullptr);
}

TEST(KWMemTest, SetSizeKeepsContentsAndMemBufferFollows) {
    IKWMemPtr m = BlockOf(16);
    m->SetSize(4096);
    EXPECT_EQ(m->GetBytePtr()[15], 15);
    m->SetSize(3);
    EXPECT_EQ(m->GetBytePtr()[2], 2);
    TCKWMemBuffer* buf = m->GetMemBuffer();
    EXPECT_EQ(buf->FData, m->GetPtr());
    EXPECT_EQ(buf->FSize, 3);
    m->SetSize(0);
    EXPECT_EQ(m->GetPtr(), nullptr);
    EXPECT_EQ(ErrorOf<EKWMem>([&] { m->SetSize(-1); }), "KWMem.SetSize failed: Value is out of range (-1)");
}

TEST(KWMemTest, ViewOfAViewMapsToTheFirstSource) {
    IKWMemPtr source = BlockOf(64);
    IKWMemPtr view = CreateMappedKWMem(source, 10, 20);
    IKWMemPtr inner = CreateMappedKWMem(view, 5, 10);
    EXPECT_EQ(view->GetBytePtr(), source->GetBytePtr() + 10);
    EXPECT_EQ(inner->GetBytePtr(), source->GetBytePtr() + 15);
    EXPECT_EQ(inner->GetSize(), 10);
    // Re-pointing the middle view leaves the inner one on the source.
    view->Map(BlockOf(8), 0, 8);
    view = nullptr;
    EXPECT_EQ(inner->GetBytePtr(), source->GetBytePtr() + 15);
    EXPECT_EQ(inner->GetBytePtr()[0], 15);
    // A view holds its source.
    IKWMem* rawSource = source.Get();
    source = nullptr;
    EXPECT_EQ(inner->GetBytePtr()[9], 24);
    EXPECT_EQ(rawSource->GetSize(), 64);
}

TEST(KWMemTest, ViewSizeChangesOnlyWithinTheSource) {
    IKWMemPtr source = BlockOf(32);
    IKWMemPtr view = CreateMappedKWMem(source, 8, 8);
    view->SetSize(24);
    EXPECT_EQ(view->GetSize(), 24);
    EXPECT_EQ(source->GetSize(), 32);
    for (int64_t bad : {int64_t(25), int64_t(-1), kMax64}) {
        EXPECT_EQ(ErrorOf<EKWMem>([&] { view->SetSize(bad); }),
                  "KWMem mapped SetSize failed: Value is out of range (" + std::to_string(bad) + ")");
        EXPECT_EQ(view->GetSize(), 24);
    }
}

TEST(KWMemTest, MapOutOfRangeRaisesAndChangesNothing) {
    IKWMemPtr source = BlockOf(16);
    struct Case {
        int64_t offset, count;
    } cases[] = {{0, 17}, {16, 1}, {17, 0}, {-1, 2}, {2, -1}, {kMax64, 1}, {1, kMax64}, {kMax64, kMax64}};
    IKWMemPtr target = BlockOf(4);
    uint8_t* before = target->GetBytePtr();
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf<EKWMem>([&] { target->Map(source, c.offset, c.count); }),
                  "KWMem.Map failed: Offset and Count are out of range")
            << c.offset << "," << c.count;
        EXPECT_EQ(target->GetBytePtr(), before);
        EXPECT_EQ(target->GetSize(), 4);
    }
    IKWMemPtr whole = CreateMappedKWMem(source, 16, 0);  // the empty tail is in range
    EXPECT_EQ(whole->GetSize(), 0);
}

TEST(KWMemTest, MappingOntoItselfIsRefused) {
    IKWMemPtr a = BlockOf(16);
    IKWMemPtr b = CreateMappedKWMem(a, 0, 8);
    EXPECT_THROW(a->Map(a, 0, 8), EKWMem);
    EXPECT_THROW(a->Map(b, 0, 4), EKWMem);
    EXPECT_EQ(a->GetBytePtr()[15], 15);
    // A view whose source became a view cannot be mapped back into a ring either.
    IKWMemPtr d = BlockOf(16);
    a->Map(d, 0, 16);
    EXPECT_THROW(d->Map(b, 0, 4), EKWMem);
}

TEST(KWMemTest, AViewOfAShrunkSourceEndsWithTheSource) {
    IKWMemPtr source = BlockOf(4096);
    IKWMemPtr view = CreateMappedKWMem(source, 1000, 2000);
    source->SetSize(1500);
    ASSERT_EQ(view->GetSize(), 500);
    std::vector<uint8_t> copy(static_cast<size_t>(view->GetSize()));
    std::memcpy(copy.data(), view->GetPtr(), copy.size());  // ASan checks the bounds
    source->SetSize(10);
    EXPECT_EQ(view->GetSize(), 0);
    EXPECT_EQ(view->GetMemBuffer()->FSize, 0);
    TKWMemStream s(view);
    uint8_t b;
    EXPECT_EQ(s.Read(&b, 1), 0);
}

class TLimitedHeap : public TKWHeapBase {
public:
    void* AllocMem(size_t ASize) override {
        if (ASize > 1024) throw EOutOfMemory("Out of memory");
        return TKWHeapBase::AllocMem(ASize);
    }
    void ReallocMem(void*& APtr, size_t ANewSize) override {
        if (ANewSize > 1024) throw EOutOfMemory("Out of memory");
        TKWHeapBase::ReallocMem(APtr, ANewSize);
    }
};

TEST(KWMemTest, AllocationFailuresRaiseOutOfMemoryWithTheirTexts) {
    IKWMemPoolPtr pool = CreateKWMemPool(Create<TLimitedHeap, IKWHeap>(), 4);
    IKWMemPtr m = pool->GetKWMem(16);
    m->GetBytePtr()[0] = 42;
    EXPECT_EQ(ErrorOf<EKWMemOutOfMemory>([&] { m->SetSize(4096); }), "KWMem.SetSize failed (Size=4096)");
    EXPECT_EQ(m->GetSize(), 16);
    EXPECT_EQ(m->GetBytePtr()[0], 42);
    EXPECT_EQ(ErrorOf<EKWMemOutOfMemory>([&] {
                  TKWInterfacedPoolObject::Make<TKWMem, IKWMem>(IKWInterfacePoolPtr(pool), 2048);
              }),
              "CreateKWMem failed (Size=2048)");
}

TEST(KWMemTest, StreamReadsWritesAndSeeks) {
    TKWMemStream s;
    const char text[] = "0123456789";
    EXPECT_EQ(s.Write(text, 10), 10);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.Seek(-4, TKWMemStream::soEnd), 6);
    char out[8] = {};
    EXPECT_EQ(s.Read(out, 8), 4);
    EXPECT_STREQ(out, "6789");
    EXPECT_EQ(s.Seek(-100, TKWMemStream::soCurrent), 0);
    EXPECT_EQ(s.Seek(kMax64, TKWMemStream::soCurrent), 10);
    EXPECT_EQ(s.Seek(kMax64, TKWMemStream::soEnd), 10);
    s.Seek(8, TKWMemStream::soBeginning);
    s.Write("AB", 2);
    s.Write("CD", 2);
    EXPECT_EQ(s.GetSize(), 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Mem()->GetBytePtr()), 12), "01234567ABCD");
    s.SetSize(5);
    EXPECT_EQ(s.GetPosition(), 5);
    EXPECT_EQ(s.Write(text, -3), 0);
}

TEST(KWMemTest, FilesRoundTrip) {
    auto dir = std::filesystem::temp_directory_path() / ("kwmem_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "block.bin").string();
    IKWMemPtr m = BlockOf(70000);
    m->SaveToFile(file);
    EXPECT_EQ(std::filesystem::file_size(file), 70000u);
    IKWMemPtr back = CreateKWMem();
    back->LoadFromFile(file);
    ASSERT_EQ(back->GetSize(), 70000);
    EXPECT_EQ(std::memcmp(back->GetPtr(), m->GetPtr(), 70000), 0);
    // A view saves only its own bytes.
    CreateMappedKWMem(m, 100, 3)->SaveToFile(file);
    back->LoadFromFile(file);
    ASSERT_EQ(back->GetSize(), 3);
    EXPECT_EQ(back->GetBytePtr()[0], 100);
    EXPECT_THROW(back->LoadFromFile((dir / "missing").string()), EKWMem);
    EXPECT_EQ(back->GetSize(), 3);
    std::filesystem::remove_all(dir);
}

TEST(KWMemTest, SupportLibraryAllocatorCopiesIntoTheBlock) {
    IKWMemPtr m = CreateKWMem();
    const char data[] = "frame";
    DLL_IKWMemAllocator(m.Get(), data, 5);
    ASSERT_EQ(m->GetSize(), 5);
    EXPECT_EQ(std::memcmp(m->GetPtr(), data, 5), 0);
    DLL_IKWMemAllocator(nullptr, data, 5);  // no block: nothing
    DLL_IKWMemAllocator(m.Get(), data, -5);
    EXPECT_EQ(m->GetSize(), 0);
}

TEST(KWMemTest, DefaultPoolIsOneInstance) {
    EXPECT_EQ(GetDefaultKWMemPool(), GetDefaultKWMemPool());
    EXPECT_EQ(GetDefaultKWMemPool()->GetHeap(), GetDefaultHeap());
    EXPECT_EQ(CreateKWMemFromPool(nullptr)->GetPool(), GetDefaultKWMemPool());
}

}  // namespace
}  // namespace kw
