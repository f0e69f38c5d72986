/*
 * Checks the compact form in three ways: exact bytes for small trees, round trips through buffers
 * and files, and input that is damaged, nested too deep or too large. WriteBytes and ReadBytes
 * carry the buffer tests, and the HADataFile fixture gives the file tests a temporary path of
 * their own. A recurring point is the difference between a read that stops at damage, which gives
 * true and keeps what came before, and one that goes over its budget, which gives false and an
 * empty tree.
 */
#include "main/lib/base/cdata/HAData.h"
#include "main/lib/base/cdata/cdata_serial.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace kwlib {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes WriteBytes(HAData& h) {
    char* p = nullptr;
    int n = 0;
    EXPECT_TRUE(h.WriteBuffer(&p, &n));
    // WriteBuffer hands over a new[] array; it is owned from here on, so building the result may
    // throw without losing it.
    std::unique_ptr<char[]> owned(p);
    return Bytes(p, p + n);
}

// Reads from a heap copy of exactly the input's length, so that any over-read is caught.
bool ReadBytes(HAData& h, const Bytes& in) {
    auto copy = std::make_unique<char[]>(in.size() + 1);
    if (!in.empty()) std::memcpy(copy.get(), in.data(), in.size());
    return h.ReadBuffer(copy.get(), static_cast<int>(in.size()));
}

class HADataFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp writes the chosen name over the Xs, so this must be a writable array. It also
        // creates the file, so the descriptor can be closed and the path alone kept.
        char name[] = "/tmp/hadata_testXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

TEST(HAData, KnownBytes) {
    HAData empty;
    EXPECT_EQ(WriteBytes(empty), (Bytes{5, 0, 0, 0, 0, 0}));

    HAData h;
    h.Tree().Add(tk::Width, 640);
    h.Tree().Add(tk::Name, std::u16string(u"left out"));
    // The wide string has no code, so the count is 1, not 2. 640 is 0x280, stored low byte first
    // as 80 02 00 00.
    EXPECT_EQ(WriteBytes(h), (Bytes{5, 0, 1, 0, 0, 0, 1, 5, 'W', 'i', 'd', 't', 'h', 0x80, 2, 0, 0}));

    HAData b;
    b.Tree().Add(tk::Active, true);
    EXPECT_EQ(WriteBytes(b), (Bytes{5, 0, 1, 0, 0, 0, 0, 6, 'A', 'c', 't', 'i', 'v', 'e', 1, 0, 0, 0}));
}

TEST(HAData, RoundTripThroughNodeHandles) {
    HADataNode* root = nullptr;
    HAData h(&root);
    ASSERT_EQ(root, h.GetRoot());
    CData& t = h.Tree();
    t.Add(tk::Active, true);
    t.Add(tk::Width, -640);
    t.Add(tk::Factor, 0.1);
    t.Add(tk::Name, "model");
    t.Add(tk::Data, new CInt8Array{-1, 2, 3});
    t.Add("custom", std::string("c"));
    t.Add(tk::Total, int64_t{5});  // left out
    // The nested tree has its own allocation, so this pointer stays good while more items are
    // added to the outer tree below.
    CData* layers = t.AddData(tk::Layers);
    layers->AddData()->Add(tk::Size, 3);
    layers->AddData();
    layers->Add(tk::Count, 2);
    t.Add(tk::Version, 7);  // after an empty nested tree's siblings

    HAData back;
    ASSERT_TRUE(ReadBytes(back, WriteBytes(h)));
    HADataNode* r = back.GetRoot();
    // Nine items went in and the int64 was left out.
    ASSERT_EQ(back.Tree().Count(), 8);
    EXPECT_EQ(back.GetTypeAt(r, 0), 0);
    EXPECT_TRUE(back.Tree().At(0).value.GetBool());
    EXPECT_EQ(back.Tree().GetInt(tk::Width, 0), -640);
    EXPECT_EQ(back.Tree().GetDouble(tk::Factor, 0), 0.10000000149011612);
    EXPECT_EQ(back.Tree().GetString(tk::Name, ""), "model");
    EXPECT_EQ(back.GetTypeAt(r, 4), -1);  // an int8 array has no type code
    EXPECT_EQ(*back.Tree().At(4).value.GetInt8Array(), (CInt8Array{-1, 2, 3}));
    EXPECT_EQ(back.GetKeyName(r, 5), "custom");
    // The name has no token, so the reader made a custom key, and custom keys are negative.
    EXPECT_LT(back.Tree().At(5).key, 0);
    EXPECT_EQ(back.GetType(r, "Layers"), 5);
    EXPECT_EQ(back.GetKeyName(r, 7), "Version");
    EXPECT_EQ(back.GetKeyName(r, 8), "");

    HADataNode* l1 = nullptr;
    HADataNode* l2 = nullptr;
    ASSERT_TRUE(back.GetChild(r, "Layers", &l1));
    ASSERT_TRUE(back.GetChild(r, "Layers", &l2));
    EXPECT_EQ(l1, l2);  // one shared handle per nested tree
    EXPECT_EQ(l1->owner, &back);
    EXPECT_EQ(l1->tree->Count(), 3);
    HADataNode* first = nullptr;
    ASSERT_TRUE(back.GetChildAt(l1, 0, &first));
    EXPECT_EQ(first->tree->GetInt(tk::Size, 0), 3);
    HADataNode* second = nullptr;
    ASSERT_TRUE(back.GetChildAt(l1, 1, &second));
    EXPECT_EQ(second->tree->Count(), 0);  // count 0 takes none of the following items
    // Position 2 holds an int32 and position 3 does not exist; both give false and no exception.
    EXPECT_FALSE(back.GetChildAt(l1, 2, &second));
    EXPECT_FALSE(back.GetChildAt(l1, 3, &second));
    EXPECT_FALSE(back.GetChild(r, "Name", &second));
    EXPECT_FALSE(back.GetChild(r, "Missing", &second));
}

TEST(HAData, NodeChanges) {
    HAData h;
    h.Tree().Add(tk::Width, 1);
    h.Tree().Add(tk::Height, 2);
    h.Tree().Add(tk::RawData, std::make_shared<CBinData>());
    // An item of tree type that holds no tree, which makes GetChildAt raise below rather than
    // return false.
    h.Tree().Add(tk::Config, static_cast<CData*>(nullptr));
    HADataNode* r = h.GetRoot();
    EXPECT_EQ(h.GetTypeAt(r, 2), 4);
    EXPECT_EQ(h.GetType(r, "Nope"), -1);
    HADataNode* c = nullptr;
    EXPECT_THROW(h.GetChildAt(r, 3, &c), CDataException);
    EXPECT_TRUE(h.Remove(r, "Nope"));
    EXPECT_EQ(h.Tree().Count(), 4);
    EXPECT_TRUE(h.Remove(r, "Width"));
    EXPECT_EQ(h.IndexOf(r, "Height"), 0);
    EXPECT_TRUE(h.RemoveAt(r, 99));
    EXPECT_TRUE(h.RemoveAt(r, 0));
    EXPECT_EQ(h.Tree().Count(), 2);
    EXPECT_TRUE(h.Clear(r));
    EXPECT_EQ(h.Tree().Count(), 0);
    EXPECT_EQ(h.GetTypeAt(nullptr, 0), -1);
}

TEST(HAData, ReadStartsAndDamage) {
    HAData h;
    h.Tree().Add(tk::Width, 9);
    EXPECT_FALSE(ReadBytes(h, {4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.Tree().Count(), 0);
    EXPECT_FALSE(ReadBytes(h, {5}));
    EXPECT_TRUE(ReadBytes(h, {5, 0, 1}));  // right start, no count: empty

    const Bytes good = {1, 5, 'W', 'i', 'd', 't', 'h', 1, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes tail;
    } cases[] = {
        {"unknown code", {6, 0, 0, 0, 0, 0}},
        {"string longer than the data", {3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"array longer than the data", {4, 0, 9, 0, 0, 0, 1, 2}},
        {"name past the end", {1, 200, 'a'}},
        {"value cut", {1, 0, 1, 0}},
        {"huge count of a nested tree", {5, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // The count promises three items, but one good item and one damaged tail follow, so the
        // count alone cannot end the read.
        Bytes in = {5, 0, 3, 0, 0, 0};
        in.insert(in.end(), good.begin(), good.end());
        in.insert(in.end(), c.tail.begin(), c.tail.end());
        EXPECT_TRUE(ReadBytes(h, in)) << c.what;
        EXPECT_GE(h.Tree().Count(), 1) << c.what;
        EXPECT_EQ(h.Tree().GetInt(tk::Width, 0), 1) << c.what;
        // Two items remain only for the nested tree: it is appended before its items are read, so
        // it stays, empty, when they turn out to be missing. The other tails add nothing.
        EXPECT_LE(h.Tree().Count(), 2) << c.what;
    }

    // A stored bool of 7 reads true; a count larger than the items stops at the data's end.
    EXPECT_TRUE(ReadBytes(h, {5, 0, 9, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
    ASSERT_EQ(h.Tree().Count(), 1);
    EXPECT_TRUE(h.Tree().At(0).value.GetBool());

    // Nesting is bounded.
    Bytes deep = {5, 0, 1, 0, 0, 0};
    for (int i = 0; i < 3000; ++i) deep.insert(deep.end(), {5, 0, 1, 0, 0, 0});
    EXPECT_TRUE(ReadBytes(h, deep));
    int depth = 0;
    for (const CData* p = &h.Tree(); p->Count(); p = p->GetDataAt(0)) ++depth;
    // The root is level 0. Levels 0 to 63 each take one nested tree; level 64 is created but may
    // not hold a tree, so the walk counts 64 levels with items.
    EXPECT_EQ(depth, kCompactMaxDepth);

    // A structure deeper than the limit ends the whole read there: nothing below the limit comes
    // back as items of the levels above, though every level's count asks for more.
    Bytes chain = {5, 0, 2, 0, 0, 0};
    for (int i = 0; i < 100; ++i) chain.insert(chain.end(), {5, 0, 2, 0, 0, 0});
    chain.insert(chain.end(), {1, 0, 7, 0, 0, 0});
    EXPECT_TRUE(ReadBytes(h, chain));
    depth = 0;
    for (const CData* p = &h.Tree(); p->Count(); p = p->GetDataAt(0)) {
        // Each count asks for two. If the stop at the limit were not passed up, the levels above
        // would take the bytes left over as their second item.
        EXPECT_EQ(p->Count(), 1) << "level " << depth;
        ++depth;
    }
    EXPECT_EQ(depth, kCompactMaxDepth);

    // Every prefix of a valid buffer reads safely.
    HAData src;
    src.Tree().Add(tk::Name, "abc");
    src.Tree().AddData(tk::Config)->Add(tk::Width, 2);
    const Bytes full = WriteBytes(src);
    for (std::size_t n = 0; n <= full.size(); ++n) ReadBytes(h, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
}

int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux and is a peak that does not fall again, so a difference shows
    // only growth above the highest point so far.
    return int64_t(usage.ru_maxrss) * 1024;
}

TEST(HAData, HostileInputStaysWithinItsReadBudget) {
    // 16 MiB of empty nested trees, 6 bytes each: the shape that costs most per input byte.
    const uint32_t count = (16u << 20) / 6;
    Bytes in = {5, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
                static_cast<uint8_t>(count >> 24)};
    // Reserved up front so that growth by reallocation does not raise the peak before it is first
    // measured, which would hide memory used by the read.
    in.reserve(6 + std::size_t(count) * 6);
    for (uint32_t i = 0; i < count; ++i) in.insert(in.end(), {5, 0, 0, 0, 0, 0});
    HAData h;
    const int64_t before = PeakResidentBytes();
    EXPECT_FALSE(ReadBytes(h, in));
    EXPECT_EQ(h.Tree().Count(), 0);
    const int64_t grown = PeakResidentBytes() - before;
    // The bound is four times the 16 MiB input plus 384 MiB, about 448 MiB.
    EXPECT_LT(grown, 4 * int64_t(in.size()) + (int64_t(384) << 20)) << grown / (1 << 20) << " MiB";

    // The same budget bounds the compact read of a tree.
    const CDataReadBudget saved = GetCDataReadBudget();
    // The tree has three items over both levels, so a first value of 3 just lets it through and
    // the 2 set further down does not.
    SetCDataReadBudget({3, 1 << 20});
    CData d;
    d.Add(tk::Width, 5);
    d.AddData(tk::Config)->Add(tk::Height, 6);
    std::vector<char> buf(static_cast<std::size_t>(CDataCompactSize(d)));
    CDataCompactWrite(d, buf.data());
    CData back;
    const char* pos = buf.data() + 4;
    EXPECT_TRUE(CDataCompactRead(back, 2, &pos, static_cast<unsigned>(buf.size() - 4)));
    SetCDataReadBudget({2, 1 << 20});
    pos = buf.data() + 4;
    EXPECT_FALSE(CDataCompactRead(back, 2, &pos, static_cast<unsigned>(buf.size() - 4)));
    EXPECT_EQ(back.Count(), 0);
    // Put back so that later reads in this process run under the budget they started with; the
    // checks above are EXPECT, which let the test go on to this line.
    SetCDataReadBudget(saved);
}

TEST(HAData, CompactFunctionsAdvanceThePosition) {
    CData d;
    d.Add(tk::Width, 5);
    d.AddData(tk::Config)->Add(tk::Height, 6);
    const int size = CDataCompactSize(d);
    std::vector<char> buf(static_cast<std::size_t>(size) + 3, 'z');
    EXPECT_EQ(CDataCompactWrite(d, buf.data()) - buf.data(), size);
    CData back;
    const char* pos = buf.data() + 4;
    EXPECT_TRUE(CDataCompactRead(back, 2, &pos, static_cast<unsigned>(size - 4)));
    EXPECT_EQ(pos - buf.data(), size);
    EXPECT_EQ(back.GetData(tk::Config)->GetInt(tk::Height, 0), 6);
}

TEST_F(HADataFile, WriteAndReadFiles) {
    HAData h;
    h.Tree().Add(tk::Name, "plate model");
    h.Tree().AddData(tk::Layers)->Add(tk::Count, 3);
    ASSERT_TRUE(h.WriteFile(path.c_str()));
    HAData back;
    back.Tree().Add(tk::Width, 1);
    ASSERT_TRUE(back.ReadFile(path.c_str()));
    EXPECT_EQ(back.Tree().GetString(tk::Name, ""), "plate model");
    EXPECT_EQ(back.Tree().GetData(tk::Layers)->GetInt(tk::Count, 0), 3);

    // A file with another start gives an empty tree and true.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputc(4, f);
    std::fclose(f);
    // ReadFile goes straight to Load, which takes a wrong start as an empty tree, while ReadBuffer
    // refuses the same bytes.
    EXPECT_TRUE(back.ReadFile(path.c_str()));
    EXPECT_EQ(back.Tree().Count(), 0);

    // A missing file gives false and leaves the tree alone.
    back.Tree().Add(tk::Width, 1);
    EXPECT_FALSE(back.ReadFile("/nonexistent/dir/lpr.lprdat"));
    EXPECT_EQ(back.Tree().Count(), 1);
    EXPECT_FALSE(back.WriteFile("/nonexistent/dir/lpr.lprdat"));
    // The cast picks the FILE overload; a bare nullptr would fit both.
    EXPECT_FALSE(h.WriteFile(static_cast<FILE*>(nullptr)));
}

TEST_F(HADataFile, LargeFileReadsWhole) {
    HAData h;
    // At six bytes or more each, the items fill at least 18000 bytes, so the file is read in many
    // 512-byte chunks that must join without loss.
    for (int i = 0; i < 3000; ++i) h.Tree().Add(tk::Value, i);
    ASSERT_TRUE(h.WriteFile(path.c_str()));
    HAData back;
    ASSERT_TRUE(back.ReadFile(path.c_str()));
    ASSERT_EQ(back.Tree().Count(), 3000);
    EXPECT_EQ(back.Tree().At(2999).value.GetInt32(), 2999);
}

}  // namespace
}  // namespace kwlib
