/*
 * Checks KWData trees against byte streams built by hand, so the expected bytes do not come from
 * the writer under test. Most stream tests run the same circle: bytes are put together from items,
 * read into a tree, looked at through its reads by name or index, saved and compared with the
 * bytes they began as. Later parts cover files with their checksum, the rules for items and names,
 * pools that take trees back, and limits on what one read may build. The debug sink, the
 * type-difference switch and the read budget are set through free functions with no tree in sight,
 * so a test that changes one puts the old value back before it ends. Several tests read into one
 * tree repeatedly on purpose, because storage left by an earlier read is what they check.
 */
#include "common/KWData.h"
#include "common/KWTestFileLimit.h"
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "platform/WinDebug.h"

namespace kw {
namespace {

// Takes two digits for a byte and skips spaces between pairs. In "49 02" the first pair moves i
// from 0 to 2, the space moves it to 3, and the second pair gives 0x02. Text that does not start
// with a hex digit makes std::stoi throw, so a typing error in a vector stops the test.
std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Takes the characters as they are, with no terminating zero added, so the size of the result is
// the payload size an item must carry.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Nested calls build nested trees from the inside out. A bare {0} among the parts is a vector
// holding one zero byte, the terminator of a tree, and not an empty vector.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One item of the stream by hand: letter, name, payload.
std::vector<uint8_t> Item(char letter, std::string_view name, const std::vector<uint8_t>& payload) {
    // Item("I" as letter, name "a", U32(1)) gives 49 01 61 04 00 00 00 01 00 00 00: letter, name
    // length, name, payload size with its low byte first, payload. That is 6 fixed bytes plus 1
    // for the name and 4 for the value, 11 in all.
    std::vector<uint8_t> out;
    out.reserve(6 + name.size() + payload.size());
    out.push_back(static_cast<uint8_t>(letter));
    // The length field is one byte, so 255 is the longest name that can be built here. A longer
    // one would wrap and leave the rest of the item misread.
    out.push_back(static_cast<uint8_t>(name.size()));
    for (char c : name) out.push_back(static_cast<uint8_t>(c));
    uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Low byte first on any machine, because it shifts rather than copies memory: U32(640) is 80 02 00
// 00.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Turns an expected failure into a string, so that one comparison checks both that the call threw
// and what it said. A call that does not throw gives the fixed text at the end, which some tests
// also use as the expected value for success. Exceptions of other kinds pass through and fail the
// test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EKWDataException& e) {
        return e.Message();
    }
    return "(no EKWDataException)";
}

// Captures the debug channel for one test.
class TDebugCapture {
public:
    // The sink lambda holds this object's address, so a capture has to stay where it was built
    // until its destructor has put the former sink back. Captures that overlap must end in the
    // reverse order, as nested scopes do.
    TDebugCapture() {
        FPrevious = SetDebugOutputSink([this](const std::string& line) { Lines.push_back(line); });
    }
    ~TDebugCapture() { SetDebugOutputSink(FPrevious); }
    // Declared before FPrevious, so it is already built when the sink is set and can take a line
    // at once.
    std::vector<std::string> Lines;

private:
    TDebugOutputSink FPrevious;
};

// Sets the switch for one scope and restores it in the destructor, which also runs when an ASSERT
// returns early or an exception leaves the scope.
class TScopedExceptOnTypeDifference {
public:
    // The old value is read in the initializer list, before the body sets the new one. The other
    // way round the destructor would restore the value under test.
    explicit TScopedExceptOnTypeDifference(bool value) : FOld(GetExceptOnTypeDifference()) { SetExceptOnTypeDifference(value); }
    ~TScopedExceptOnTypeDifference() { SetExceptOnTypeDifference(FOld); }

private:
    bool FOld;
};

// Only forms a path and creates nothing. The process id keeps test runs at the same time apart,
// while the same name within one run gives the same path again.
std::filesystem::path TempFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("kwdata_test_" + std::to_string(::getpid()) + "_" + name);
}

// ---------------------------------------------------------------------------------------------

// Names of every length class, as the last bytes of a stream and of a nested tree, where a reader
// or writer that copies names in fixed-size blocks could overrun: read, re-saved byte for byte, and
// read again into the same tree after a larger one.
TEST(KWDataStream, NamesOfEveryLengthAtTheEndOfTheBytes) {
    IKWDataPtr tree = CreateKWData();
    // The lengths sit on both sides of 15 and of 48, with zero and 255, the most a one-byte length
    // can say, at the ends.
    for (size_t length : {size_t(0), size_t(1), size_t(13), size_t(14), size_t(15), size_t(16), size_t(46), size_t(47), size_t(48),
                          size_t(49), size_t(200), size_t(255)}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        // Both items have the same name, so the read by name further down depends on the first one
        // winning. The second ends the nested tree with its name just a size field and one byte
        // away from the terminator.
        std::vector<uint8_t> inner = Cat({Item('I', name, U32(7)), Item('B', name, {1}), {0}});
        std::vector<uint8_t> bytes = Cat({Item('S', "s", {'x'}), Item('@', name, inner), Item('Q', name, Cat({U32(5), U32(0)})), {0}});
        std::vector<uint8_t> big = Cat({Item('I', "a", U32(1)), Item('I', "b", U32(2)), Item('I', "c", U32(3)), bytes});
        // Drops the terminator that came with bytes, so that "more" can follow in the same tree.
        // Left in place, it would end the tree before that item.
        big.pop_back();
        big = Cat({big, Item('@', "more", bytes), {0}});
        tree->LoadFromBytes(big);
        tree->LoadFromBytes(bytes);
        // The larger read put 7 items into this tree: a, b, c, the three of bytes, and "more". A
        // count of 3 shows that none of them stays behind.
        ASSERT_EQ(tree->GetCount(), 3);
        EXPECT_EQ(tree->GetName(1), name);
        EXPECT_EQ(tree->ReadKWData(1)->ReadInteger(name), 7);
        EXPECT_EQ(tree->ReadInt64(2), 5);
        EXPECT_EQ(tree->SaveToBytes(), bytes);
        EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(bytes.size()));
        std::vector<uint8_t> exact(bytes.size());
        tree->GetThisKWData()->SaveToBuffer(exact.data(), static_cast<int64_t>(exact.size()));
        EXPECT_EQ(exact, bytes);
        // A buffer one byte too short must be refused rather than filled as far as it goes.
        EXPECT_THROW(tree->GetThisKWData()->SaveToBuffer(exact.data(), static_cast<int64_t>(exact.size()) - 1), EKWDataException);
    }
}

// Long names (GUID keys) read into a tree live as long as its items, wherever those go: a nested
// tree kept after its parent is read again and cleared, a copy after its source is gone, names
// moved by a delete, a sort and a rename, and items added after the read.
TEST(KWDataStream, LongNamesOutliveTheReadThatMadeThem) {
    std::vector<std::string> names;
    IKWDataPtr source = CreateKWData();
    // The returned tree is the one stored in source, so the 200 writes below end up in source's
    // bytes.
    IKWDataPtr inner = source->WriteKWData(TGUID::NewGuid());
    for (int i = 0; i < 200; ++i) {  // several name chunks' worth
        // Adding 0 to 39 letters gives names of many lengths, while the GUID part keeps them
        // different from each other.
        names.push_back(GUIDToName(TGUID::NewGuid()) + std::string(static_cast<size_t>(i % 40), 'x'));
        inner->WriteInteger(names.back(), i);
    }
    const std::vector<uint8_t> bytes = source->SaveToBytes();
    IKWDataPtr tree = CreateKWData();
    tree->LoadFromBytes(bytes);
    // Keeps a second reference to the nested tree. The tree is then read again, and that read may
    // not fill or free what this reference still shows.
    IKWDataPtr kept = tree->ReadKWData(0);
    IKWDataPtr copy = kept->Clone();
    // The new content is one nested tree with a 60-letter name, so the read needs storage for a
    // nested tree and a long name again and would reuse that of the earlier read if it were free.
    tree->LoadFromBytes(Cat({Item('@', std::string(60, 'o'), {0}), {0}}));
    tree->Clear();
    source = nullptr;
    for (IKWDataPtr t : {kept, copy}) {
        ASSERT_EQ(t->GetCount(), 200);
        for (int i = 0; i < 200; i += 7) EXPECT_EQ(t->ReadInteger(names[static_cast<size_t>(i)], -1), i);
    }
    EXPECT_EQ(copy->SaveToBytes(), kept->SaveToBytes());
    kept->Delete(0);
    kept->WriteInteger(names[0], 1000);
    kept->Rename(names[1], std::string(100, 'r'));
    kept->Sort();
    // 200 less the one deleted, plus names[0], which the write had to add again since it was gone.
    // The rename and the sort leave the count alone.
    EXPECT_EQ(kept->GetCount(), 200);
    EXPECT_EQ(kept->ReadInteger(names[0], -1), 1000);
    EXPECT_EQ(kept->ReadInteger(std::string(100, 'r'), -1), 1);
    EXPECT_EQ(kept->ReadInteger(names[199], -1), 199);
    // Renamed to a part of its own name (names of their own blocks), short and long.
    for (const auto& [from, to] : {std::pair{std::string(100, 'r'), std::string(5, 'r')}, {names[0], names[0].substr(1)}}) {
        const int32_t index = kept->IndexOf(from);
        // The new name is a view into the storage of the name it replaces. For the 100 letters it
        // starts at offset 95 and for names[0] at offset 1, so a rename that released or overwrote
        // the old name before copying the new one would read damaged text.
        kept->Rename(index, kept->GetThisKWData()->NameView(index).substr(from.size() - to.size()));
        EXPECT_EQ(kept->GetName(index), to);
    }
    IKWDataPtr again = CreateKWData();
    again->LoadFromBytes(kept->SaveToBytes());
    EXPECT_EQ(again->SaveToBytes(), kept->SaveToBytes());
    // Reads into a tree whose names by now come from a read, a write and renames, to show that a
    // fresh read replaces all of them properly.
    kept->LoadFromBytes(copy->SaveToBytes());
    EXPECT_EQ(kept->SaveToBytes(), copy->SaveToBytes());
}

// Large blocks left out of the buffer and listed instead: putting them back in their places gives
// the stream byte for byte, with only the blocks the size and count limits allow left out.
TEST(KWDataStream, BlocksLeftOutOfTheBufferFillTheirPlacesExactly) {
    IKWDataPtr tree = CreateKWData();
    // With the limit of 16 used below, the blocks of 16, 40000 and 17 bytes qualify, and those of
    // 0 and 15 stay in the buffer.
    for (size_t size : {size_t(0), size_t(15), size_t(16), size_t(40000), size_t(17)}) {
        std::vector<uint8_t> block(size);
        // The pattern depends on the size too, so a block put in another block's place shows up in
        // the comparison.
        for (size_t k = 0; k < size; ++k) block[k] = static_cast<uint8_t>(k * 3 + size);
        tree->AddKWData()->WriteRawData("Block", block);
        tree->WriteString("After" + std::to_string(size), "x");
    }
    const std::vector<uint8_t> expected = tree->SaveToBytes();
    for (size_t maxParts : {size_t(0), size_t(1), size_t(2), size_t(10)}) {
        SCOPED_TRACE(maxParts);
        std::vector<uint8_t> buffer(expected.size());
        std::vector<TKWData::TOutsidePart> parts;
        // The last arguments are the smallest size that may be left out, the most blocks to leave
        // out, and the list to fill. With maxParts at 0 the buffer must come out complete by
        // itself.
        tree->GetThisKWData()->SaveToBuffer(buffer.data(), static_cast<int64_t>(buffer.size()), 16, maxParts, parts);
        // Three blocks reach the limit, so maxParts of 10 still gives 3, while 2 gives 2 and the
        // third block is written into the buffer as usual.
        ASSERT_EQ(parts.size(), std::min<size_t>(maxParts, 3));
        for (const TKWData::TOutsidePart& part : parts) {
            EXPECT_GE(part.Size, 16u);
            // Offset counts from the start of the buffer, so the caller can fill the gap without
            // knowing anything about the items around it.
            std::memcpy(buffer.data() + part.Offset, part.Data, part.Size);
        }
        EXPECT_EQ(buffer, expected);
    }
}

// Each case fixes one detail of the format. For Id = 5 the bytes are the letter 49, name length
// 02, the name 49 64, size 04 00 00 00, value 05 00 00 00 and the closing 00. A true Boolean is
// FF, a string holds one byte 80 for the euro sign, a text holds it as the two bytes AC 20, and
// raw data starts with the 00 of an empty options tree before its own bytes.
TEST(KWDataStream, KnownVectorsReproduceExactly) {
    struct Case {
        const char* name;
        std::function<void(IKWData&)> build;
        const char* hex;
    } cases[] = {
        {"empty", [](IKWData&) {}, "00"},
        {"Id = 5", [](IKWData& d) { d.WriteInteger("Id", 5); }, "49 02 49 64 04 00 00 00 05 00 00 00 00"},
        {"unnamed true", [](IKWData& d) { d.AddBoolean(true); }, "42 00 01 00 00 00 FF 00"},
        {"empty Int8 array A", [](IKWData& d) { d.WriteInt8Array("A", {}); }, "2A 01 41 01 00 00 00 31 00"},
        {"Noop request", [](IKWData& d) { d.AddString("Noop"); d.AddKWData(); },
         "53 00 04 00 00 00 4E 6F 6F 70 40 00 01 00 00 00 00 00"},
        {"handshake", [](IKWData& d) { d.WriteInteger("CommunicationVersion", 65536); },
         "49 14 43 6F 6D 6D 75 6E 69 63 61 74 69 6F 6E 56 65 72 73 69 6F 6E 04 00 00 00 00 00 01 00 00"},
        {"GUID memory form", [](IKWData& d) { d.AddGUID(TGUID::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}")); },
         "47 00 10 00 00 00 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF 00"},
        {"text", [](IKWData& d) { d.WriteText("T", std::string_view("A\xE2\x82\xAC")); }, "57 01 54 04 00 00 00 41 00 AC 20 00"},
        {"string in the code page", [](IKWData& d) { d.WriteString("S", "\xE2\x82\xAC"); }, "53 01 53 01 00 00 00 80 00"},
        {"raw data", [](IKWData& d) { uint8_t b[2] = {1, 2}; d.WriteRawData("X", b, 2); }, "58 01 58 03 00 00 00 00 01 02 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IKWDataPtr tree = CreateKWData();
        c.build(*tree);
        std::vector<uint8_t> expected = Hex(c.hex);
        EXPECT_EQ(tree->SaveToBytes(), expected);
        EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(expected.size()));
        // Starts again from the expected bytes, not from what was just saved, so reader and writer
        // are held to the same vector separately.
        IKWDataPtr back = CreateKWDataFromBytes(expected);
        EXPECT_EQ(back->SaveToBytes(), expected);
    }
}

TEST(KWDataStream, NoopRequestAfterChannelKindAndMessageId) {
    // A channel message: kind byte, 32-bit message id, then the request tree.
    IKWDataPtr tree = CreateKWData();
    tree->AddString("Noop");
    tree->AddKWData();
    TMemoryStream stream;
    uint8_t header[5] = {0x01, 0, 0, 0, 0};
    stream.WriteBuffer(header, 5);
    tree->SaveToStream(stream);
    EXPECT_EQ(stream.Bytes(), Hex("01 00 00 00 00 53 00 04 00 00 00 4E 6F 6F 70 40 00 01 00 00 00 00 00"));

    // The tree begins after the 5 header bytes, and the reader has to start at the current
    // position rather than at the start of the stream.
    stream.SetPosition(5);
    IKWDataPtr back = CreateKWDataFromStream(stream);
    // 5 header bytes plus 18 for the tree: 10 for the string item, 7 for the empty nested tree
    // with its item, 1 terminator. The reader must stop right there, so that a caller can go on
    // reading what follows.
    EXPECT_EQ(stream.GetPosition(), 23);
    EXPECT_EQ(back->ReadString(0), "Noop");
    EXPECT_EQ(back->ReadKWData(1)->GetCount(), 0);
}

// The length follows from the items: 6 + 5 + 4 for Width, 6 + 6 + 4 for Height, 6 + 10 + 4 for
// PlayingFPS and 1 for the terminator make 15 + 16 + 20 + 1 = 52.
TEST(KWDataStream, ZKC3HeaderTreeIs52Bytes) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("Width", 640);
    tree->WriteInteger("Height", 480);
    tree->WriteInteger("PlayingFPS", 25);
    std::vector<uint8_t> expected = Cat({Item('I', "Width", U32(640)), Item('I', "Height", U32(480)),
                                         Item('I', "PlayingFPS", U32(25)), {0}});
    ASSERT_EQ(expected.size(), 52u);
    EXPECT_EQ(tree->SaveToBytes(), expected);
    TMemoryStream stream;
    tree->SaveToStream(stream);
    // The save left the position behind the tree. Measuring starts at the current position and
    // moves past the tree, so it has to go back first.
    stream.SetPosition(0);
    EXPECT_EQ(TKWData::TestLoadFromStreamAndGetSize(stream), 52);
    EXPECT_EQ(stream.GetPosition(), 52);
}

// An item with an unknown letter, and an array with an element letter the tree does not model,
// keep their payload as it is. The size field lets the reader step over them, which is why "after"
// is still read correctly, and a copy must carry the same bytes.
TEST(KWDataStream, UnknownItemsSurviveByteForByte) {
    std::vector<uint8_t> input = Cat({Item('Z', "z", Bytes("opaque")),
                                      Item('*', "q", Cat({Bytes("Q"), Hex("01 02 03 04 05 06 07 08")})),
                                      Item('I', "after", U32(7)), {0}});
    IKWDataPtr tree = CreateKWDataFromBytes(input);
    ASSERT_EQ(tree->GetCount(), 3);
    EXPECT_EQ(tree->GetDataTypeByName("z"), dtUnknown);
    EXPECT_EQ(tree->GetDataTypeByName("q"), dtUnknown);
    EXPECT_EQ(tree->ReadInteger("after"), 7);
    EXPECT_EQ(tree->SaveToBytes(), input);
    EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(input.size()));
    EXPECT_EQ(tree->Clone()->SaveToBytes(), input);
}

// Raw data begins with a small options tree, and the reader has to walk through it to find where
// the data starts. Here the payload is 18 bytes of options plus 4 of data, and it is saved as 1 +
// 4, because the options are not kept. Loading and saving such an item therefore does not give
// back the same bytes.
TEST(KWDataStream, RawDataOptionsTreeIsSkippedAndWrittenEmpty) {
    std::vector<uint8_t> options = Cat({Item('I', "Adler32", U32(1)), {0}});
    std::vector<uint8_t> input = Cat({Item('X', "Frame", Cat({options, Bytes("data")})), {0}});
    IKWDataPtr tree = CreateKWDataFromBytes(input);
    EXPECT_EQ(tree->ReadRawData("Frame"), Bytes("data"));
    EXPECT_EQ(tree->GetRawDataSizeByName("Frame"), 4);
    EXPECT_EQ(tree->SaveToBytes(), Cat({Item('X', "Frame", Cat({{0}, Bytes("data")})), {0}}));
}

TEST(KWDataStream, PackedFilterKeepsInnerTreePackedAndResavesIdentically) {
    IKWDataPtr top = CreateKWData();
    IKWDataPtr unnamed = top->AddKWData();
    unnamed->WriteInteger("Before", 1);
    IKWDataPtr data = unnamed->WriteKWData("Data");
    data->WriteString("Payload", "forwarded");
    data->WriteKWData("Deeper")->WriteBoolean("B", true);
    unnamed->WriteKWData("Other")->WriteInteger("X", 2);
    std::vector<uint8_t> bytes = top->SaveToBytes();

    TMemoryStream stream(bytes);
    // The filter names the way down, one entry for each level: here "?" takes the unnamed tree and
    // "Data" the tree inside it. The trees on the way are parsed, while the one at the end stays
    // as bytes.
    IKWDataPtr loaded = CreateKWDataFromStream(stream, nullptr, true, {"?", "Data"});
    IKWDataPtr inner = loaded->ReadKWData(0);
    EXPECT_FALSE(inner->IsPacked());
    IKWDataPtr packed = inner->ReadKWData("Data");
    EXPECT_TRUE(packed->IsPacked());
    EXPECT_FALSE(inner->ReadKWData("Other")->IsPacked());
    // Checked before anything is read out of the packed tree, so its bytes and size must fit into
    // the parent's output as well as a parsed tree would.
    EXPECT_EQ(loaded->SaveToBytes(), bytes);
    EXPECT_EQ(loaded->GetSize(), static_cast<int64_t>(bytes.size()));

    // First use parses it.
    EXPECT_EQ(packed->ReadString("Payload"), "forwarded");
    // The read by name parsed the bytes in place. The reference taken before remains the same
    // tree, and the parent must still save identically now that its child is parsed.
    EXPECT_FALSE(packed->IsPacked());
    EXPECT_EQ(loaded->SaveToBytes(), bytes);
}

// Packing swaps the items for their bytes. Size and saved bytes have to be right in that state,
// and the first call that needs items, GetCount here, parses them again. Clearing a packed tree
// must drop the bytes too, or the old items would come back with the next read.
TEST(KWDataStream, PackAndUnpack) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("A", 1);
    tree->WriteKWData("T")->WriteString("S", "x");
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    tree->Pack();
    EXPECT_TRUE(tree->IsPacked());
    EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(tree->SaveToBytes(), bytes);
    EXPECT_EQ(tree->GetCount(), 2);
    EXPECT_FALSE(tree->IsPacked());
    EXPECT_EQ(tree->ReadKWData("T")->ReadString("S"), "x");
    tree->Pack();
    tree->Clear();
    EXPECT_FALSE(tree->IsPacked());
    EXPECT_EQ(tree->GetCount(), 0);
}

TEST(KWDataStream, TopTreeLeftPackedWithEmptyFilter) {
    IKWDataPtr source = CreateKWData();
    source->WriteInteger("A", 1);
    std::vector<uint8_t> bytes = source->SaveToBytes();
    // Without this extra byte, a reader that took the whole rest of the stream would look correct.
    bytes.push_back(0x77);  // after the terminator: not read
    TMemoryStream stream(bytes);
    // An empty filter leaves even the top tree packed. The reader still has to find the
    // terminator, so that the position ends exactly behind the tree.
    IKWDataPtr tree = CreateKWDataFromStream(stream, nullptr, true, {});
    EXPECT_TRUE(tree->IsPacked());
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(bytes.size() - 1));
    EXPECT_EQ(tree->ReadInteger("A"), 1);
}

// Every reader error raises its fixed text and leaves the tree empty.
TEST(KWDataStream, MalformedInputFailsCleanly) {
    // Wraps an empty tree in unnamed nested trees from the inside out. Every level adds 7 bytes, 6
    // for the item header and 1 for the terminator, so nested(n) has 7n + 1 bytes.
    auto nested = [](int levels) {
        std::vector<uint8_t> tree{0};
        for (int i = 0; i < levels; ++i) tree = Cat({Item('@', "", tree), {0}});
        return tree;
    };
    // Three readers raise their own text: the one for trees, the one for variant arrays, and the
    // one that steps over the options tree of raw data. The expected text therefore also shows how
    // far the input got before it was refused.
    const std::string load = "TKWData.LoadFromStream: Invalid stream format";
    const std::string var = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";
    const std::string measure = "TKWData.TestLoadFromStreamAndGetSize: Invalid stream format";
    // The inputs announce more than is there, or leave bytes over. FF 00 00 00 promises 255 bytes
    // where 2 follow, and FF FF FF FF is -1 as a signed size. The element count 0x20000000 at 8
    // bytes each is 2^32, which is 0 in 32 bits, so a check done in 32-bit arithmetic would let it
    // pass.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"nothing", {}, load},
        {"no terminator", Item('I', "a", U32(1)), load},
        {"I of size 2", Cat({Item('I', "a", Hex("01 00")), {0}}), load},
        {"W of odd size", Cat({Item('W', "a", Hex("41 00 42")), {0}}), load},
        {"name past the end", Hex("49 10 41"), load},
        {"size past the end", Hex("53 00 FF 00 00 00 41 00"), load},
        {"negative size", Hex("53 00 FF FF FF FF 00"), load},
        {"short size field", Hex("53 00 01 00"), load},
        {"array without element letter", Cat({Item('*', "a", {}), {0}}), load},
        {"Int16 array of odd length", Cat({Item('*', "a", Hex("32 01 02 03")), {0}}), load},
        {"nested tree shorter than its item", Cat({Item('@', "a", Hex("00 00")), {0}}), load},
        {"nested tree longer than its item", Cat({Item('@', "a", Hex("49")), {0}}), load},
        {"nesting past the limit", nested(KWDataMaxNesting + 1), load},
        {"raw data options past the item", Cat({Item('X', "a", Hex("49 00 04")), {0}}), measure},
        {"var array pool past the end", Cat({Item('A', "", Cat({U32(100), U32(0), U32(0)})), {0}}), var},
        {"var array hostile string count", Cat({Item('A', "", Cat({U32(0), U32(0x40000000), U32(0)})), {0}}), var},
        {"var array hostile element count", Cat({Item('A', "", Cat({U32(0), U32(0), U32(0x20000000)})), {0}}), var},
        {"var array element count beyond bytes", Cat({Item('A', "", Cat({U32(0), U32(0), U32(2), Hex("00 00 00 00 00 00 00 00")})), {0}}), var},
        {"var array offset outside the pool",
         Cat({Item('A', "", Cat({U32(4), U32(0), U32(0), U32(1), Hex("10 00 01 00 00 00 00 00")})), {0}}), var},
        {"var array string index out of range", Cat({Item('A', "", Cat({U32(0), U32(0), U32(1), Hex("0B 00 02 00 00 00 00 00")})), {0}}), var},
        {"var array with bytes left over", Cat({Item('A', "", Cat({U32(0), U32(0), U32(0), Hex("00")})), {0}}), load},
        {"error in a nested tree", Cat({Item('@', "n", Cat({Item('I', "a", Hex("01")), {0}})), {0}}), load},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IKWDataPtr tree = CreateKWData();
        // An item from before the read tells a tree emptied by the failure from one that was left
        // as it was.
        tree->WriteInteger("Old", 1);
        EXPECT_EQ(Message([&] { tree->LoadFromBytes(c.bytes); }), c.message);
        EXPECT_EQ(tree->GetCount(), 0);
        EXPECT_EQ(tree->SaveToBytes(), Hex("00"));
    }
    // The limit itself is accepted.
    IKWDataPtr deep = CreateKWDataFromBytes(nested(KWDataMaxNesting));
    // One level less than the refused case above, so the two together pin the limit exactly.
    EXPECT_EQ(deep->GetSize(), static_cast<int64_t>(nested(KWDataMaxNesting).size()));
}

// The writer keeps to what the reader takes: a tree nested past the limit is refused before a
// byte is written, and every tree at the limit, raw items included, reads back.
TEST(KWDataStream, NestingLimitHoldsForWritingAndRawItems) {
    // Same wrapping as in the test before, but around a given innermost tree, so that the item at
    // the deepest level can be chosen.
    auto nestedIn = [](std::vector<uint8_t> inner, int levels) {
        for (int i = 0; i < levels; ++i) inner = Cat({Item('@', "", inner), {0}});
        return inner;
    };
    // The raw item sits in the deepest tree allowed, and its payload starts with an options tree
    // of its own. That tree must not count as one more level, or bytes the writer produces at the
    // limit could not be read back.
    const std::vector<uint8_t> rawAtLimit = nestedIn(Cat({Item('X', "r", Hex("00 AB CD")), {0}}), KWDataMaxNesting);
    IKWDataPtr withRaw = CreateKWDataFromBytes(rawAtLimit);
    EXPECT_EQ(withRaw->SaveToBytes(), rawAtLimit);

    IKWDataPtr top = CreateKWData();
    IKWDataPtr at = top;
    // Each write returns the new nested tree, so at moves down while top keeps the whole chain.
    // After the loop at is KWDataMaxNesting levels below top.
    for (int i = 0; i < KWDataMaxNesting; ++i) at = at->WriteKWData("n");
    const std::vector<uint8_t> atLimit = top->SaveToBytes();
    EXPECT_EQ(CreateKWDataFromBytes(atLimit)->SaveToBytes(), atLimit);

    at->WriteKWData("n");  // one level past the limit
    // Refusing to save raises the same text as a read that is nested too deeply.
    EXPECT_EQ(Message([&] { top->SaveToBytes(); }), "TKWData.LoadFromStream: Invalid stream format");
    // The stream already holds two bytes and stands at its end. A writer that noticed the depth
    // only on the way down would have added item headers here before failing.
    TMemoryStream stream(Hex("41 42"));
    stream.SetPosition(2);
    EXPECT_THROW(top->SaveToStream(stream), std::exception);
    EXPECT_EQ(stream.Bytes(), Hex("41 42"));  // the stream as it was
    EXPECT_EQ(stream.GetPosition(), 2);
}

// A variant-array element of a kind the format does not have reads as an empty element.
TEST(KWDataStream, VarArrayElementsOfUnknownKindReadEmpty) {
    // The two elements differ in their third byte alone: 00 is kept as it is, 03 is a kind that
    // does not exist.
    const std::vector<uint8_t> bytes =
        Cat({Item('A', "v", Cat({U32(0), U32(0), U32(2), Hex("03 00 00 00 07 00 00 00"), Hex("03 00 03 00 07 00 00 00")})), {0}});
    IKWDataPtr tree = CreateKWDataFromBytes(bytes);
    const std::vector<uint8_t> expected =
        Cat({Item('A', "v", Cat({U32(0), U32(0), U32(2), Hex("03 00 00 00 07 00 00 00"), Hex("00 00 00 00 00 00 00 00")})), {0}});
    // The unknown element is saved as eight zero bytes, so the array still has 2 elements and
    // later ones keep their index. The bytes of the input are not preserved in this case.
    EXPECT_EQ(tree->SaveToBytes(), expected);
}

TEST(KWDataStream, MeasuringRefusesBrokenTrees) {
    // The first input stops inside the size field. In the second the item has 2 payload bytes, but
    // the nested tree ends after one of them. The third has not even a terminator.
    for (const auto& bytes : {Hex("49 00 04 00"), Hex("40 00 02 00 00 00 00 00 00"), std::vector<uint8_t>{}}) {
        TMemoryStream stream(bytes);
        EXPECT_EQ(Message([&] { TKWData::TestLoadFromStreamAndGetSize(stream); }),
                  "TKWData.TestLoadFromStreamAndGetSize: Invalid stream format");
    }
}

TEST(KWDataStream, VarArrayRoundTrip) {
    // Mixes numbers with strings of both kinds and ends with an empty string, so that the string
    // storage and the 8-byte elements are both in use.
    auto list = std::make_shared<TKWVarArray>();
    list->AddInteger(-5);
    list->AddBoolean(true);
    list->AddInt64(1234567890123LL);
    list->AddExtended(2.5);
    list->AddAnsiString("caf\xC3\xA9");
    list->AddWideString("\xE2\x82\xAC");
    list->AddAnsiString("");
    IKWDataPtr tree = CreateKWData();
    tree->WriteVarArray("Args", list);
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(bytes.size()));
    IKWDataPtr back = CreateKWDataFromBytes(bytes);
    TKWVarArrayPtr read = back->ReadVarArray("Args");
    // Compares the contents, not the pointers. The reads below then check single elements, where a
    // Boolean true comes back as 1 through AsInt64.
    EXPECT_TRUE(*read == *list);
    EXPECT_EQ(read->AsInt64(0), -5);
    EXPECT_EQ(read->AsInt64(1), 1);
    EXPECT_EQ(read->AsInt64(2), 1234567890123LL);
    EXPECT_EQ(read->AsExtended(3), 2.5);
    EXPECT_EQ(read->AsString(4), "caf\xC3\xA9");
    EXPECT_EQ(read->AsString(5), "\xE2\x82\xAC");
    EXPECT_EQ(read->AsString(6), "");
    EXPECT_EQ(back->SaveToBytes(), bytes);
}

// A random tree over every type, nested to a few levels.
IKWDataPtr RandomTree(std::mt19937& rng, int depth) {
    // Uses four names only, the empty one among them. Keyed writes therefore often meet an item
    // that exists already, which exercises changing the type of an item in place, and a tree can
    // end up with fewer items than count.
    IKWDataPtr tree = CreateKWData();
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto name = [&]() {
        static const char* names[] = {"", "a", "Name", "A longer name that does not fit inline in the item at all"};
        return std::string(names[pick(4)]);
    };
    int count = pick(12);
    for (int i = 0; i < count; ++i) {
        std::string n = name();
        // With depth at 0 the pick goes from 0 to 14 and cannot reach the nested case, which is
        // what ends the recursion.
        switch (pick(depth > 0 ? 16 : 15)) {
            case 0: tree->WriteBoolean(n, pick(2)); break;
            case 1: tree->WriteInt8(n, static_cast<int8_t>(rng())); break;
            case 2: tree->WriteInt16(n, static_cast<int16_t>(rng())); break;
            case 3: tree->WriteInteger(n, static_cast<int32_t>(rng())); break;
            // The shift by 20 pushes most values beyond 32 bits, so a writer that kept just the
            // low half would be found out.
            case 4: tree->WriteInt64(n, static_cast<int64_t>(rng()) << 20); break;
            case 5: tree->WriteDouble(n, rng() / 7.0); break;
            case 6: tree->WriteDateTime(n, 45000.25); break;
            case 7: tree->WriteUTCTime(n, rng()); break;
            case 8: tree->WriteString(n, std::string(static_cast<size_t>(pick(40)), 'x')); break;
            case 9: tree->WriteText(n, std::string_view("t\xC3\xA9xt")); break;
            // These bytes do not come from rng, so the fixed seed of a caller fixes the shape of
            // the tree but not the GUIDs in it.
            case 10: tree->WriteGUID(n, TGUID::NewGuid()); break;
            case 11: tree->WriteInt16Array(n, std::vector<int16_t>(static_cast<size_t>(pick(5)), 3)); break;
            case 12: tree->WriteInt8Array(n, std::vector<int8_t>(static_cast<size_t>(pick(5)), 4)); break;
            case 13: tree->WriteRawData(n, std::vector<uint8_t>(static_cast<size_t>(pick(100)), 9)); break;
            case 14: {
                auto list = std::make_shared<TKWVarArray>();
                list->AddInteger(pick(100));
                list->AddAnsiString("s");
                tree->AddVarArray(list);
                break;
            }
            default: tree->WriteKWData(n, RandomTree(rng, depth - 1)); break;
        }
    }
    return tree;
}

TEST(KWDataStream, GetSizeMatchesWrittenLengthForRandomTrees) {
    // A fixed seed gives the same run of shapes each time, so a failing round can be found again.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 200; ++round) {
        IKWDataPtr tree = RandomTree(rng, 3);
        std::vector<uint8_t> bytes = tree->SaveToBytes();
        ASSERT_EQ(tree->GetSize(), static_cast<int64_t>(bytes.size()));
        IKWDataPtr back = CreateKWDataFromBytes(bytes);
        ASSERT_EQ(back->SaveToBytes(), bytes);
        ASSERT_EQ(back->Clone()->SaveToBytes(), bytes);
        TMemoryStream stream(bytes);
        // Measuring walks the bytes without a tree to ask, so here it must agree with GetSize on
        // the same data.
        ASSERT_EQ(TKWData::TestLoadFromStreamAndGetSize(stream), static_cast<int64_t>(bytes.size()));
    }
}

// Damaged copies of valid streams never crash, hang or leak; each gives a tree or the format error.
TEST(KWDataStream, MutatedStreamsNeverCrash) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // A saved tree has at least its terminator, so the size used as a divisor below is not
        // zero.
        std::vector<uint8_t> bytes = RandomTree(rng, 3)->SaveToBytes();
        // Replaces up to three bytes. The same place may be hit twice, and the new value may equal
        // the old one.
        for (int flips = 0; flips < 3; ++flips) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // One stream in four is also cut. The new length is always smaller than the old and may be
        // 0.
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        IKWDataPtr tree = CreateKWData();
        try {
            tree->LoadFromBytes(bytes);
            // Compares the tree with its own saved form and not with the input, since the changed
            // bytes may lie in options that are not kept or in an element that reads as empty.
            EXPECT_EQ(tree->GetSize(), static_cast<int64_t>(tree->SaveToBytes().size()));
        } catch (const EKWDataException&) {
            // Only the format exception is accepted. Any other kind leaves the loop and fails the
            // test.
            EXPECT_EQ(tree->GetCount(), 0);
        }
    }
}

// A request as the stream has it, by hand: a string, and under "Data" ACameras trees of a GUID, a
// name of 17 or more characters, an index and a flag.
std::vector<uint8_t> CameraRequest(int ASeed, int ACameras) {
    std::vector<uint8_t> cameras;
    for (int i = 0; i < ACameras; ++i) {
        // Seed 1 and camera 2 give sixteen bytes of 0x12. The small seeds and counts in use keep
        // the GUIDs of different requests apart.
        std::vector<uint8_t> guid(16, static_cast<uint8_t>(ASeed * 16 + i));
        // The number in the name is ASeed * 100 + i, so camera 3 of seed 1 is "Entrance camera
        // 103". Text from another request or another camera can be told by it.
        cameras = Cat({cameras, Item('@', "", Cat({Item('G', "CameraID", guid),
                                                   Item('S', "DisplayName", Bytes("Entrance camera " + std::to_string(ASeed * 100 + i))),
                                                   Item('I', "Index", U32(static_cast<uint32_t>(i))),
                                                   Item('B', "Enabled", {static_cast<uint8_t>(i % 2 ? 0xFF : 0)}), {0}}))});
    }
    // The name grows by one '!' for each step of the seed, so reading requests of two seeds in
    // turn also changes the length of a reused string.
    return Cat({Item('S', "ProcName", Bytes("GetCameraSettings" + std::string(static_cast<size_t>(ASeed), '!'))),
                Item('@', "Data", Cat({cameras, {0}})), {0}});
}

// A tree read again and again reuses the nested trees and string buffers that it alone held:
// trees still held elsewhere, moved to another tree or copied keep their items, every read gives
// back its own bytes, nested trees come from the top tree's pool, and the read budget still holds.
TEST(KWDataStream, ReadingAgainLeavesTreesHeldElsewhereWhole) {
    // 6 and 9 cameras: reading them in turn makes the list of nested trees grow and shrink.
    const std::vector<uint8_t> a = CameraRequest(1, 6), b = CameraRequest(2, 9);
    IKWDataPoolPtr pool = CreateKWDataPool(GetDefaultHeap(), 64);
    IKWDataPtr tree = pool->GetKWData();
    tree->AddKWData(CreateKWData())->WriteString("Other", "a tree of another pool, not reused");
    tree->LoadFromBytes(a);
    IKWDataPtr held = tree->ReadKWData("Data")->ReadKWData(1);
    const std::vector<uint8_t> heldBytes = held->SaveToBytes();
    IKWDataPtr other = CreateKWData();
    // Puts the same nested tree into a second parent, so from now on tree is not its only holder
    // and the next read may not refill it.
    other->AddKWData(tree->ReadKWData("Data")->ReadKWData(2));
    const std::vector<uint8_t> otherBytes = other->SaveToBytes();
    IKWDataPtr copy = tree->Clone();
    // Even rounds read b and odd rounds read a, so every read follows a different content, and the
    // last one leaves a in the tree.
    for (int round = 0; round < 4; ++round) {
        const std::vector<uint8_t>& bytes = round % 2 ? a : b;
        tree->LoadFromBytes(bytes);
        ASSERT_EQ(tree->SaveToBytes(), bytes);
        ASSERT_EQ(tree->ReadKWData("Data")->GetPool().Get(), pool.Get());
        ASSERT_EQ(tree->ReadKWData("Data")->ReadKWData(0)->GetPool().Get(), pool.Get());
        ASSERT_EQ(held->SaveToBytes(), heldBytes);
        ASSERT_EQ(other->SaveToBytes(), otherBytes);
        ASSERT_EQ(copy->SaveToBytes(), a);
    }
    // A nested tree kept outside and changed there is not the one the next read fills.
    IKWDataPtr kept = tree->ReadKWData("Data")->ReadKWData(0);
    // After this read kept is no longer part of tree. The write to it afterwards must not show up
    // in tree's bytes, or the read filled a tree someone else still held.
    tree->LoadFromBytes(b);
    kept->WriteInteger("Index", 77);
    EXPECT_EQ(tree->SaveToBytes(), b);
    EXPECT_EQ(kept->ReadInteger("Index"), 77);

    const TKWDataReadBudget saved = GetKWDataReadBudget();
    // b has 9 cameras of 5 items each, counting the camera's own, plus ProcName and Data: 47 items
    // against a budget of 20. Reused trees have to count like new ones, or this read would pass.
    SetKWDataReadBudget({20, saved.MaxHeldBytes});
    EXPECT_EQ(Message([&] { tree->LoadFromBytes(b); }), "TKWData.LoadFromStream: Read budget exceeded");
    // Put back before the next load, which needs the usual budget and also shows that the tree
    // works again after the failure.
    SetKWDataReadBudget(saved);
    EXPECT_EQ(tree->GetCount(), 0);
    tree->LoadFromBytes(a);
    EXPECT_EQ(tree->SaveToBytes(), a);
}

// A tree read again keeps its large item block: reads of other lengths, a failed read and items
// added past the block's end all give the right items.
TEST(KWDataStream, ReadingALargeTreeAgainGivesTheSameItems) {
    // Items follow each other in threes: an unnamed integer, a named string, an unnamed nested
    // tree. A reused item block therefore gets other kinds in the same places when the length
    // changes.
    auto flat = [](int32_t ACount, int32_t ASeed) {
        IKWDataPtr t = CreateKWData();
        for (int32_t i = 0; i < ACount; ++i) {
            if (i % 3 == 0) t->AddInteger(ASeed + i);
            else if (i % 3 == 1) t->WriteString("Name" + std::to_string(i), "value of a longer string " + std::to_string(ASeed + i));
            else t->AddKWData()->WriteInteger("Index", ASeed + i);
        }
        return t->SaveToBytes();
    };
    const std::vector<uint8_t> large = flat(1000, 1), small = flat(3, 2), larger = flat(1500, 3);
    IKWDataPtr tree = CreateKWData();
    // Goes down to 3 items and up again, then beyond the first size, so the block is reused
    // partly, fully and not large enough.
    for (const std::vector<uint8_t>* bytes : {&large, &small, &large, &larger, &small, &larger}) {
        tree->LoadFromBytes(*bytes);
        ASSERT_EQ(tree->SaveToBytes(), *bytes);
    }
    // Half of the bytes end without the terminator, so the read fails after it has already built
    // many items in the kept block.
    std::vector<uint8_t> cut(large.begin(), large.begin() + static_cast<long>(large.size() / 2));
    EXPECT_THROW(tree->LoadFromBytes(cut), EKWDataException);
    EXPECT_EQ(tree->GetCount(), 0);
    tree->LoadFromBytes(large);
    // 700 more items after the 1000 read take the tree beyond the block the read left, and the
    // items from before must survive the move to a larger one.
    for (int32_t i = 0; i < 700; ++i) tree->AddInteger(-i);
    ASSERT_EQ(tree->GetCount(), 1700);
    EXPECT_EQ(tree->ReadInteger(999), 1000);  // the last item read (1 + 999)
    EXPECT_EQ(tree->ReadInteger(1699), -699);
    IKWDataPtr back = CreateKWData();
    back->LoadFromBytes(tree->SaveToBytes());
    EXPECT_EQ(back->SaveToBytes(), tree->SaveToBytes());
}

// Levels of other sizes read in turns into one tree, whose nested trees are then reused with the
// blocks an earlier read sized for its own levels: every item comes back, and a level is limited
// to the most a tree holds, exactly as items added one by one are.
TEST(KWDataStream, LevelsOfOtherSizesReadAgainKeepEveryItem) {
    // Record r has AItems + r % 3 items, so neighbouring levels differ in size and a block sized
    // for one record does not fit the next exactly.
    auto records = [](int32_t ARecords, int32_t AItems) {
        IKWDataPtr t = CreateKWData();
        for (int32_t r = 0; r < ARecords; ++r) {
            IKWDataPtr record = t->AddKWData();
            for (int32_t i = 0; i < AItems + r % 3; ++i) record->WriteString("N" + std::to_string(i), std::to_string(r * 100 + i));
        }
        return t->SaveToBytes();
    };
    IKWDataPtr tree = CreateKWData();
    // Each pair changes the number of records, their length or both, so that nested trees meet
    // again with blocks that are too small or too large for their new content.
    for (auto [count, items] : {std::pair{40, 5}, {300, 2}, {40, 9}, {1, 40}, {300, 33}, {40, 5}}) {
        SCOPED_TRACE(std::to_string(count) + " records of " + std::to_string(items));
        const std::vector<uint8_t> bytes = records(count, items);
        tree->LoadFromBytes(bytes);
        ASSERT_EQ(tree->SaveToBytes(), bytes);
        // The last record's last common item: for 40 records of 5 it is N4 in record 39, with the
        // value 3904.
        EXPECT_EQ(tree->ReadKWData(count - 1)->ReadString("N" + std::to_string(items - 1)),
                  std::to_string((count - 1) * 100 + items - 1));
    }
    std::vector<uint8_t> most;
    // An unnamed Boolean takes 7 bytes, the letter, a zero name length, the size 1 and the value,
    // which keeps a full tree small.
    for (int32_t i = 0; i < KWDataMaxCount; ++i) most.insert(most.end(), {'B', 0, 1, 0, 0, 0, 1});
    most.push_back(0);
    tree->LoadFromBytes(most);
    EXPECT_EQ(tree->GetCount(), KWDataMaxCount);
    // Goes in before the terminator, as item number 131073. The reader must give the same error as
    // adding one by one.
    most.insert(most.end() - 1, {'B', 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(Message([&] { tree->LoadFromBytes(most); }), "TKWData.SetCount: List count out of bounds (131073)");
    EXPECT_EQ(tree->GetCount(), 0);
}

// A nested tree that another thread read and let go of is reused by the next read of its tree
// (the sanitizer build checks the hand-over).
TEST(KWDataStream, ANestedTreeLetGoOfByAnotherThreadIsReusedSafely) {
    const std::vector<uint8_t> a = CameraRequest(3, 4);
    IKWDataPtr tree = CreateKWDataFromBytes(a);
    for (int round = 0; round < 20; ++round) {
        IKWDataPtr camera = tree->ReadKWData("Data")->ReadKWData(round % 4);
        std::string name;
        // The reference is moved into the thread, so the main thread has none left, and the last
        // one outside the tree is let go by the reader.
        std::thread reader([&name, camera = std::move(camera)]() mutable {
            name = camera->ReadString("DisplayName");
            camera = nullptr;
        });
        // The join orders the two threads: the release on the reader's side comes before the read
        // below that may reuse the tree. Without it both could touch the tree at once.
        reader.join();
        EXPECT_EQ(name, "Entrance camera " + std::to_string(300 + round % 4));
        tree->LoadFromBytes(a);
    }
    EXPECT_EQ(tree->SaveToBytes(), a);
}

// Writes into this stream write another tree from inside the first one's write.
class TNestingStream : public TMemoryStream {
public:
    IKWDataPtr Inner = CreateKWDataFromBytes(CameraRequest(4, 2));
    // Saves the other tree before passing ABuffer on. If the outer save had its output in storage
    // shared with other saves, the inner one would overwrite it here and the bytes handed on would
    // be wrong.
    int64_t Write(const void* ABuffer, int64_t ACount) override {
        EXPECT_EQ(Inner->SaveToBytes(), CameraRequest(4, 2));
        return TMemoryStream::Write(ABuffer, ACount);
    }
};

// Every way of writing ATree gives AExpected.
void ExpectEveryWriteGives(const IKWDataPtr& tree, const std::vector<uint8_t>& expected) {
    // An ASSERT in this function returns from the function alone, so the test that called it goes
    // on with its next case.
    ASSERT_EQ(tree->GetSize(), static_cast<int64_t>(expected.size()));
    ASSERT_EQ(tree->SaveToBytes(), expected);
    ASSERT_EQ(tree->SaveToString(), std::string(expected.begin(), expected.end()));
    IKWMemPtr mem = tree->SaveToKWMem();
    ASSERT_EQ(std::vector<uint8_t>(mem->GetBytePtr(), mem->GetBytePtr() + mem->GetSize()), expected);
    TMemoryStream memory(std::vector<uint8_t>{7, 7, 7});
    // Starts inside the existing content. The first two bytes stay, the third is overwritten and
    // the rest extends the stream, so the result is 7, 7 and then the tree.
    memory.SetPosition(2);
    tree->SaveToStream(memory);
    ASSERT_EQ(memory.GetPosition(), static_cast<int64_t>(2 + expected.size()));
    ASSERT_EQ(std::vector<uint8_t>(memory.Memory(), memory.Memory() + memory.GetSize()), Cat({{7, 7}, expected}));
    TNestingStream nesting;
    tree->SaveToStream(nesting);
    ASSERT_EQ(std::vector<uint8_t>(nesting.Memory(), nesting.Memory() + nesting.GetSize()), expected);
    std::vector<uint8_t> buffer(expected.size());
    tree->GetThisKWData()->SaveToBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
    ASSERT_EQ(buffer, expected);
    // Every block left out, each listed once in stream order.
    std::vector<TKWData::TOutsidePart> parts;
    // Fills the buffer with a visible value, so a place that is neither written nor listed as a
    // part fails the comparison instead of looking like a zero.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0xEE));
    tree->GetThisKWData()->SaveToBuffer(buffer.data(), static_cast<int64_t>(buffer.size()), 1, 100, parts);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            // Each part has to begin at or behind the end of the one before it, so the parts are
            // in order and do not overlap.
            ASSERT_GE(parts[k].Offset, parts[k - 1].Offset + parts[k - 1].Size);
        }
        std::memcpy(buffer.data() + parts[k].Offset, parts[k].Data, parts[k].Size);
    }
    ASSERT_EQ(buffer, expected);
}

// Every way of writing gives the bytes the tree was read from, for lengths on both sides of what
// is written in one pass (about 16 KiB), and after the tree grew or shrank since its last write.
TEST(KWDataStream, EveryWriteGivesTheSameBytesAtAnyLength) {
    for (size_t length : {100u, 16000u, 16370u, 16384u, 16385u, 16400u, 40000u}) {
        SCOPED_TRACE(length);
        // A name, a string and a block that fill the tree to the length.
        const std::vector<uint8_t> head = Cat({Item('S', "Name", Bytes("Entrance camera 1")), Item('I', "Index", U32(5))});
        // Takes away all that is not block data: the head, the terminator, 6 + 3 bytes for the
        // item header with the name Raw, and the 00 of the empty options. For length 100 the head
        // has 42 bytes, so the block gets 100 - 42 - 1 - 9 - 1 = 47.
        const size_t rawSize = length - head.size() - 1 - (6 + 3) - 1;
        std::vector<uint8_t> raw(rawSize);
        // The second term shifts the pattern every 251 bytes, so a piece copied from 256 bytes
        // further on does not match.
        for (size_t k = 0; k < rawSize; ++k) raw[k] = static_cast<uint8_t>(k * 7 + k / 251);
        const std::vector<uint8_t> bytes = Cat({head, Item('X', "Raw", Cat({{0}, raw})), {0}});
        ASSERT_EQ(bytes.size(), length);
        IKWDataPtr read = CreateKWDataFromBytes(bytes);
        ExpectEveryWriteGives(read, bytes);
        // Built by hand and written for the first time, then grown, then shrunk.
        IKWDataPtr built = CreateKWData();
        built->WriteString("Name", "Entrance camera 1");
        built->WriteInteger("Index", 5);
        built->WriteRawData("Raw", raw);
        // Writes a tree that has no earlier write or read to learn its length from. The steps
        // after it then change the length, and anything remembered from this write has to be
        // dropped.
        ExpectEveryWriteGives(built, bytes);
        built->WriteKWData("More")->WriteString("Text", std::string(300, 'x'));
        ExpectEveryWriteGives(built, Cat({head, Item('X', "Raw", Cat({{0}, raw})),
                          Item('@', "More", Cat({Item('S', "Text", Bytes(std::string(300, 'x'))), {0}})), {0}}));
        // Takes the large block out, so the tree falls back to a few hundred bytes after having
        // been written at full length.
        built->Remove("Raw");
        ExpectEveryWriteGives(built, Cat({head, Item('@', "More", Cat({Item('S', "Text", Bytes(std::string(300, 'x'))), {0}})), {0}}));
    }
}

// Items of every plain kind, a block and a nested tree, where the nested tree ends in one item of
// a kind written field by field (or is left packed): every way of writing gives the bytes built
// by hand, for the tree as read and for a copy that was never written.
TEST(KWDataStream, PlainItemsBeforeAnyOtherKindWriteTheSameBytes) {
    // The numbers are chosen so that both halves matter: q is 5 + 2^32, f is 1.5 and d is 0.5. The
    // name of 47 letters is the counterpart to the one of 48 in the cases below.
    const std::vector<uint8_t> plain =
        Cat({Item('B', "b", {1}), Item('1', "i8", {0xFE}), Item('2', "i16", {1, 2}), Item('I', "i", U32(7)),
             Item('Q', "q", Cat({U32(5), U32(1)})), Item('F', "f", Hex("00 00 00 00 00 00 F8 3F")),
             Item('D', "d", Hex("00 00 00 00 00 00 E0 3F")), Item('T', "t", Cat({U32(9), U32(3)})),
             Item('S', "", Bytes("Entrance camera 17")), Item('S', "s", {}), Item('W', "w", {0x41, 0, 0xAC, 0x20}),
             Item('G', std::string(47, 'g'), Hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF")),
             Item('X', "x", {0, 1, 2, 3}), Item('@', "empty", {0})});
    // last is put at the end of the nested tree, behind the plain items. An empty one leaves the
    // nested tree plain throughout.
    const struct {
        const char* name;
        std::vector<uint8_t> last;
    } cases[] = {
        {"plain only", {}},
        {"Int16 array", Item('*', "a", {'2', 1, 0, 2, 0})},
        {"unknown item", Item('Z', "z", Bytes("opaque"))},
        {"long name", Item('I', std::string(48, 'n'), U32(3))},
        {"string past the one-pass length", Item('S', "long", std::vector<uint8_t>(20000, 'y'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The item "after" checks that the outer tree goes on correctly once the nested tree was
        // written in another way.
        const std::vector<uint8_t> bytes =
            Cat({plain, Item('@', "Data", Cat({plain, c.last, {0}})), Item('I', "after", U32(9)), {0}});
        IKWDataPtr read = CreateKWDataFromBytes(bytes);
        ExpectEveryWriteGives(read, bytes);
        // The copy has not been written before, so nothing can come from an earlier save of the
        // tree it was made from.
        ExpectEveryWriteGives(read->Clone(), bytes);
        TMemoryStream stream(bytes);
        IKWDataPtr leftPacked = CreateKWDataFromStream(stream, nullptr, true, {"Data"});
        // Confirms that the filter took effect. Otherwise the checks below would just repeat those
        // on the parsed tree.
        ASSERT_TRUE(leftPacked->ReadKWData("Data")->IsPacked());
        ExpectEveryWriteGives(leftPacked, bytes);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(KWDataFile, FormChecksumAndErrors) {
    std::filesystem::path path = TempFile("empty.kwd");
    IKWDataPtr empty = CreateKWData();
    empty->SaveToFile(path.string());
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // One terminator byte followed by its Adler-32, low byte first. For a single zero byte both
    // sums are 1, which gives 0x00010001 and so 01 00 01 00.
    EXPECT_EQ(bytes, Hex("00 01 00 01 00"));
    const uint8_t zero = 0;
    EXPECT_EQ(adler32(1, &zero, 1), 0x00010001u);

    IKWDataPtr tree = CreateKWData();
    tree->WriteString("Name", "value");
    tree->WriteKWData("Sub")->WriteInt64("Big", 1LL << 40);
    tree->SaveToFile(path.string(), true);
    IKWDataPtr back = CreateKWDataFromFile(path.string());
    EXPECT_EQ(back->SaveToBytes(), tree->SaveToBytes());
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The last four bytes are the checksum, and it covers everything before them.
    std::vector<uint8_t> stream(bytes.begin(), bytes.end() - 4);
    uint32_t stored = bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8 | bytes[bytes.size() - 2] << 16 |
                      uint32_t(bytes[bytes.size() - 1]) << 24;
    EXPECT_EQ(stored, adler32(1, stream.data(), static_cast<uInt>(stream.size())));

    // Writes the content as the file, loads it into a tree that already has an item, and gives
    // back the error text. The stream is a temporary, so the file is closed and complete before it
    // is read. Each content passed in has to fail, since the count of 0 is checked here as well.
    auto writeAndLoad = [&](const std::vector<uint8_t>& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(content.data()), content.size());
        IKWDataPtr target = CreateKWData();
        target->WriteInteger("Old", 1);
        std::string message = Message([&] { target->LoadFromFile(path.string()); });
        EXPECT_EQ(target->GetCount(), 0);
        return message;
    };
    // Hits the first byte, the middle and the checksum itself. Flipping the first turns 0x53 into
    // the unknown letter 0x13, and the error must still be the one for the checksum, which shows
    // that it is checked before the stream is parsed.
    for (size_t i : {size_t(0), bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> flipped = bytes;
        flipped[i] ^= 0x40;
        EXPECT_EQ(writeAndLoad(flipped), "TKWData.LoadFromFile: CRC error") << i;
    }
    // Three bytes cannot even hold the checksum, so the file reader refuses them itself.
    EXPECT_EQ(writeAndLoad(Hex("00 01 00")), "TKWData.LoadFromFile: Invalid stream format");
    // The Adler-32 of no bytes at all is 1, so the checksum fits an empty stream. The tree reader
    // is then the one to object, because the terminator is missing.
    EXPECT_EQ(writeAndLoad(Hex("01 00 00 00")), "TKWData.LoadFromStream: Invalid stream format");
    std::filesystem::remove(path);
    EXPECT_THROW(CreateKWDataFromFile(path.string()), EFOpenError);
}

TEST(KWDataFile, AFailedSaveLeavesTheOldFileWhole) {
    std::filesystem::path dir = TempFile("replace-dir");
    // Removes what an earlier run with the same process id may have left, since the test later
    // counts the entries in the directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string path = (dir / "tree.kwd").string();
    IKWDataPtr old = CreateKWData();
    old->WriteString("Name", "old");
    old->SaveToFile(path);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));

    IKWDataPtr larger = CreateKWData();
    larger->WriteString("Name", std::string(64 * 1024, 'n'));
    for (bool writeThrough : {false, true}) {
        {
            // The limit applies inside this block alone, so reading the old file back and the last
            // save run without it. The 64 KiB name makes the new file about four times as long as
            // the limit allows.
            TKWTestFileSizeLimit full(16 * 1024);  // the new file stops a quarter of the way
            EXPECT_THROW(larger->SaveToFile(path, writeThrough), EWriteError);
        }
        EXPECT_EQ(CreateKWDataFromFile(path)->SaveToBytes(), old->SaveToBytes());
        // The one entry is the old file. A save that failed has to remove whatever it wrote on the
        // side.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file stays";
    }
    // Without the limit the same tree replaces the file, so the failures above came from the limit
    // and not from the tree.
    larger->SaveToFile(path);
    EXPECT_EQ(CreateKWDataFromFile(path)->ReadString("Name").size(), 64u * 1024);
    std::filesystem::remove_all(dir);
}

TEST(KWDataFile, DumpMakesANewKwdFile) {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("X", 3);
    std::string name = tree->Dump("");
    std::filesystem::path path(name);
    EXPECT_EQ(path.extension(), ".kwd");
    EXPECT_EQ(path.filename().string().rfind("KWD", 0), 0u);
    EXPECT_EQ(CreateKWDataFromFile(name)->ReadInteger("X"), 3);
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------------------------

enum TKWTestState { tsIdle, tsRunning, tsStopped };
}  // namespace
}  // namespace kw
// Stands at global scope with the qualified type name, which is why both namespaces are closed
// before it and opened again after it. The texts must follow the order of the enum values, because
// reading a name gives the value at its place.
KW_ENUM_TYPEINFO(kw::TKWTestState, "tsIdle", "tsRunning", "tsStopped");
namespace kw {
namespace {

// The item model's rules, one row each.
TEST(KWDataItems, EdgeCases) {
    // Each row is a small test of its own with fresh trees, so rows can be added or moved freely.
    // A failure shows the row's name through the trace below.
    struct Case {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"single item matches case-insensitively",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteInteger("Abc", 1);
             EXPECT_EQ(d->IndexOf("ABC"), 0);
             EXPECT_EQ(d->IndexOf("Ab"), -1);
         }},
        {"exact match first, then case-insensitive",
         [] {
             // Built from bytes, because writing "ABC" by name would find "abc" and change that
             // item instead of adding a second one.
             IKWDataPtr d = CreateKWDataFromBytes(Cat({Item('I', "abc", U32(0)), Item('I', "ABC", U32(1)), {0}}));
             EXPECT_EQ(d->IndexOf("ABC"), 1);
             // No item has exactly this spelling, so the first that matches without regard to case
             // is taken.
             EXPECT_EQ(d->IndexOf("aBc"), 0);
             EXPECT_EQ(d->IndexOf(""), -1);
         }},
        {"long names: exact match first, then case-insensitive, however the name was set",
         [] {
             // Past the inline length; the two differ in their last byte only.
             const std::string a = "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", b = "{6f9619ff-8b86-d011-b42d-00c04fc964fe}";
             const std::string mixed = "{6F9619FF-8b86-D011-b42d-00c04fc964FF}";
             // The upper-case form comes first, so the exact search has to pass over it to reach
             // index 1, while the mixed form matches neither exactly and stops at 0.
             IKWDataPtr read = CreateKWDataFromBytes(Cat({Item('I', UpperCase(a), U32(0)), Item('I', a, U32(1)), {0}}));
             for (const IKWDataPtr& d : {read, read->Clone()}) {
                 EXPECT_EQ(d->IndexOf(a), 1);
                 EXPECT_EQ(d->IndexOf(UpperCase(a)), 0);
                 EXPECT_EQ(d->IndexOf(mixed), 0);
                 EXPECT_EQ(d->IndexOf(b), -1);
             }
             IKWDataPtr written = CreateKWData();
             written->WriteInteger("x", 0);
             written->WriteInteger(b, 1);
             // One long name arrives through a rename and the other through a write. The search
             // has to work for both, and for the copy of the tree.
             written->Rename(0, a);
             for (const IKWDataPtr& d : {written, written->Clone()}) {
                 EXPECT_EQ(d->IndexOf(mixed), 0);
                 EXPECT_EQ(d->IndexOf(UpperCase(b)), 1);
                 EXPECT_EQ(d->IndexOf(a.substr(0, 20)), -1);
             }
         }},
        {"write retypes in place and keeps the stored name",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteString("First", "x");
             d->WriteString("Count", "five");
             d->WriteInteger("count", 5);
             EXPECT_EQ(d->GetCount(), 2);
             EXPECT_EQ(d->GetName(1), "Count");
             EXPECT_EQ(d->GetDataTypeByIndex(1), dtInteger);
             EXPECT_EQ(d->ReadInteger("Count"), 5);
         }},
        {"reading a missing subtree creates it",
         [] {
             IKWDataPtr d = CreateKWData();
             // A read that changes the tree: the missing name is added with an empty nested tree,
             // and the tree returned is the stored one, as the write to it below shows.
             IKWDataPtr sub = d->ReadKWData("Missing");
             EXPECT_EQ(sub->GetCount(), 0);
             ASSERT_EQ(d->GetCount(), 1);
             EXPECT_EQ(d->GetName(0), "Missing");
             EXPECT_EQ(d->GetDataTypeByIndex(0), dtKWData);
             sub->WriteInteger("Inner", 1);
             EXPECT_EQ(d->ReadKWData("Missing")->ReadInteger("Inner"), 1);
         }},
        {"type mismatch gives 0 and a log line",
         [] {
             TDebugCapture capture;
             IKWDataPtr d = CreateKWData();
             d->WriteString("X", "text");
             // The default is for a missing item only. An item of another type gives 0 and a log
             // line, while the missing name on the next line gives 7 and logs nothing.
             EXPECT_EQ(d->ReadInteger("X", 7), 0);
             EXPECT_EQ(d->ReadInteger("Y", 7), 7);
             ASSERT_EQ(capture.Lines.size(), 1u);
             EXPECT_NE(capture.Lines[0].find("TKWData.ReadInteger: Invalid data type (String, the expected type is Integer)"),
                       std::string::npos);
             // Unlike the read of a missing name, this one gives an empty tree without storing it,
             // and the String item stays.
             EXPECT_EQ(d->ReadKWData(0)->GetCount(), 0);
             EXPECT_EQ(d->GetCount(), 1);
         }},
        {"type mismatch raises under ExceptOnTypeDifference",
         [] {
             TScopedExceptOnTypeDifference on(true);
             IKWDataPtr d = CreateKWData();
             d->WriteString("X", "text");
             EXPECT_EQ(Message([&] { d->ReadInteger("X", 7); }),
                       "TKWData.ReadInteger: Invalid data type (String, the expected type is Integer)");
             EXPECT_EQ(Message([&] { d->ReadInt64(0); }), "TKWData.ReadInt64: Invalid data type (String, the expected type is Int64)");
         }},
        {"index out of bounds",
         [] {
             IKWDataPtr d = CreateKWData();
             EXPECT_EQ(Message([&] { d->ReadInteger(0); }), "TKWData.ReadInteger: List index out of bounds (0)");
             // An index outside the list raises instead of giving a default, and the text names
             // the method that was called, which the caller sees as it is.
             EXPECT_EQ(Message([&] { d->Delete(-1); }), "TKWData.Delete: List index out of bounds (-1)");
             EXPECT_EQ(Message([&] { d->GetDataTypeByName("N"); }), "TKWData.GetDataTypeByName: No value (N)");
         }},
        {"S and W convert through the system code page",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteText("W", std::string_view("\xE2\x82\xAC \xCE\xA9"));  // euro sign (in the page), omega (not)
             d->WriteString("S", "\xC5\x92");                                // OE ligature, byte 8C
             // Reading a wide text as a string goes through the code page, so the euro sign
             // survives and the omega becomes '?'. Reading it as text keeps both.
             EXPECT_EQ(d->ReadString("W"), "\xE2\x82\xAC ?");
             EXPECT_EQ(d->ReadText("W"), "\xE2\x82\xAC \xCE\xA9");
             EXPECT_EQ(d->ReadText("S"), "\xC5\x92");
             EXPECT_EQ(d->ReadTextUtf16(1), std::u16string(u"\u0152"));
             EXPECT_EQ(d->IndexOfString("\xE2\x82\xAC \xCE\xA9"), -1);
             EXPECT_EQ(d->IndexOfText("\xC5\x92"), 1);
             EXPECT_TRUE(d->ContainsTextItems());
         }},
        {"every byte of an S item survives",
         [] {
             std::string all;
             // Starts at 1, so the 255 bytes other than zero are covered. Each has to come through
             // the conversion on reading and back on writing as itself, including those with no
             // assigned character.
             for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
             std::vector<uint8_t> input = Cat({Item('S', "s", Bytes(all)), {0}});
             IKWDataPtr d = CreateKWDataFromBytes(input);
             IKWDataPtr copy = CreateKWData();
             copy->WriteString("s", d->ReadString("s"));
             EXPECT_EQ(copy->SaveToBytes(), input);
         }},
        {"enums are names, read ignoring case",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteEnum("State", tsRunning);
             EXPECT_EQ(d->ReadString("State"), "tsRunning");
             d->WriteString("Upper", "TSSTOPPED");
             d->WriteString("Bad", "tsGone");
             PTypeInfo info = TypeInfo<TKWTestState>();
             EXPECT_EQ(d->ReadEnum("Upper", info), tsStopped);
             EXPECT_EQ(d->ReadEnum("Bad", info), -1);
             EXPECT_EQ(d->ReadEnum("Missing", info), -1);
             EXPECT_EQ(d->ReadEnum("Missing", info, tsIdle), tsIdle);
             // The default of ReadEnum stands in for a missing item alone, so an unknown name
             // still gives -1. ReadEnumDef on the next line gives the default for an unknown name
             // too.
             EXPECT_EQ(d->ReadEnum("Bad", info, tsIdle), -1);
             EXPECT_EQ(d->ReadEnumDef("Bad", tsIdle), tsIdle);
             EXPECT_EQ(d->ReadEnumDef("State", tsIdle), tsRunning);
         }},
        {"Rename by name deletes the other item",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteInteger("a", 1);
             d->WriteInteger("b", 2);
             // The renamed item keeps its value and takes over the name, and the item that had the
             // name before goes away. Renaming by index, in the next row, raises an error instead.
             EXPECT_TRUE(d->Rename("a", "b"));
             EXPECT_EQ(d->GetCount(), 1);
             EXPECT_EQ(d->ReadInteger("b"), 1);
             EXPECT_FALSE(d->Rename("b", "b"));
             EXPECT_FALSE(d->Rename("zz", "c"));
         }},
        {"Rename by index refuses a taken name",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteInteger("a", 1);
             d->WriteInteger("b", 2);
             EXPECT_EQ(Message([&] { d->Rename(0, "b"); }), "TKWData.Rename: An entry named b already exists");
             d->Rename(1, "b");  // its own name
             d->Rename(0, "");
             EXPECT_EQ(d->GetName(0), "");
         }},
        {"the 131073rd item raises the count error",
         [] {
             IKWDataPtr d = CreateKWData();
             for (int i = 0; i < KWDataMaxCount; ++i) d->AddInt8(1);
             EXPECT_EQ(d->GetCount(), KWDataMaxCount);
             EXPECT_EQ(Message([&] { d->AddInt8(1); }), "TKWData.SetCount: List count out of bounds (131073)");
             // The refused item leaves no trace: the count is the same as before the error.
             EXPECT_EQ(d->GetCount(), KWDataMaxCount);
         }},
        {"capacity grows by 4, 16, then a quarter",
         [] {
             IKWDataPtr d = CreateKWData();
             std::vector<int32_t> steps;
             for (int i = 0; i < 200; ++i) {
                 d->AddInt8(0);
                 int32_t c = d->GetThisKWData()->Capacity();
                 if (steps.empty() || steps.back() != c) steps.push_back(c);
             }
             // Up to 12 it adds 4, then 16 up to 76, and from there a quarter rounded down: 76 +
             // 19 = 95, 95 + 23 = 118, 118 + 29 = 147. Blocks sized by these steps waste little
             // while small and are copied rarely when large.
             EXPECT_EQ(steps, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
         }},
        {"Sort is byte-wise with unnamed first",
         [] {
             IKWDataPtr d = CreateKWDataFromBytes(
                 Cat({Item('I', "b", U32(0)), Item('I', "", U32(0)), Item('I', "B", U32(0)), Item('I', "a", U32(0)), {0}}));
             d->Sort();
             // Capital letters come before small ones because bytes are compared: B is 0x42 and a
             // is 0x61.
             EXPECT_EQ(d->GetNames(), (std::vector<std::string>{"", "B", "a", "b"}));
         }},
        {"Boolean is written as FF, any nonzero reads true and is kept",
         [] {
             IKWDataPtr d = CreateKWDataFromBytes(Hex("42 00 01 00 00 00 01 00"));
             EXPECT_TRUE(d->ReadBoolean(0));
             // A true value written by the tree itself is FF, but a 01 that came from a stream is
             // saved as 01, so loading and saving leaves foreign streams unchanged.
             EXPECT_EQ(d->SaveToBytes(), Hex("42 00 01 00 00 00 01 00"));
         }},
        {"a nil tree or block removes the item",
         [] {
             IKWDataPtr d = CreateKWData();
             d->WriteKWData("T");
             d->WriteKWMem("M");
             // Passing a null tree by name means removal, whereas the call above without a second
             // argument creates an empty one.
             d->WriteKWData("T", nullptr);
             d->WriteKWMem("M", nullptr);
             EXPECT_EQ(d->GetCount(), 0);
         }},
        {"names up to 255 bytes, longer ones refused",
         [] {
             IKWDataPtr d = CreateKWData();
             std::string longName(255, 'n');
             d->WriteInteger(longName, 9);
             EXPECT_EQ(CreateKWDataFromBytes(d->SaveToBytes())->ReadInteger(longName), 9);
             // The length of a name has one byte in the stream, so the name is refused at the
             // write and not first when saving.
             EXPECT_EQ(Message([&] { d->WriteInteger(std::string(256, 'n'), 1); }), "TKWData: Name too long (256)");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(KWDataItems, AssignCopiesTreesDeeplyAndSharesBlocks) {
    IKWDataPtr source = CreateKWData();
    source->WriteKWData("Sub")->WriteInteger("X", 1);
    IKWMemPtr block = source->WriteKWMem("Raw");
    block->SetSize(3);
    IKWDataPtr copy = source->Clone();
    // The copy has a nested tree of its own, so the change stays out of source. The raw block
    // checked below is the same object in both trees, and a change to its bytes would be seen from
    // either.
    copy->ReadKWData("Sub")->WriteInteger("X", 2);
    EXPECT_EQ(source->ReadKWData("Sub")->ReadInteger("X"), 1);
    EXPECT_EQ(copy->ReadKWMem("Raw").Get(), block.Get());
    // Assigning a tree to itself must not clear it first, or there would be nothing left to copy.
    copy->Assign(copy);
    EXPECT_EQ(copy->GetCount(), 2);
    copy->Assign(nullptr);
    EXPECT_EQ(copy->GetCount(), 0);
}

TEST(KWDataItems, AppendExtractAndSearch) {
    IKWDataPtr a = CreateKWData();
    a->WriteInteger("N", 1);
    a->WriteKWData("T")->WriteInteger("X", 1);
    IKWDataPtr b = CreateKWData();
    b->WriteInteger("N", 2);
    b->WriteKWData("T")->WriteInteger("Y", 2);
    b->AddGUID(TGUID::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    // Named items go over those of the same name: N becomes 2 and T is replaced as a whole, not
    // merged, which is why X is gone. The unnamed GUID is added, giving 3 items.
    a->AppendDataFrom(b);
    EXPECT_EQ(a->GetCount(), 3);
    EXPECT_EQ(a->ReadInteger("N"), 2);
    EXPECT_FALSE(a->ReadKWData("T")->Exists("X"));
    EXPECT_TRUE(a->GUIDExists(TGUID::Parse("{00112233-4455-6677-8899-AABBCCDDEEFF}")));
    EXPECT_EQ(a->IndexOfInteger(2), 0);
    // The result follows the order of the names asked for, and a missing name is left out without
    // an error.
    IKWDataPtr part = a->ExtractData(std::vector<std::string>{"T", "missing", "N"});
    EXPECT_EQ(part->GetNames(), (std::vector<std::string>{"T", "N"}));
    // The extracted part refers to the same nested tree and does not copy it, so a change through
    // one is seen through the other.
    EXPECT_EQ(part->ReadKWData("T").Get(), a->ReadKWData("T").Get());
    // With itself as the source, the named items are written over themselves and the unnamed one
    // is added once more, so 3 becomes 4. The loop must not follow the items it adds.
    a->AppendDataFrom(a);
    EXPECT_EQ(a->GetCount(), 4);
    TGUID key = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    a->WriteKWData(key)->AddInteger(5);
    EXPECT_TRUE(a->Exists("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    EXPECT_EQ(a->Remove(key), 4);
}

// Changes a to z only and leaves other bytes alone, so accented letters in two cases count as
// different names here.
std::string Upper(std::string AText) {
    for (char& c : AText)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return AText;
}

// Search by name as a scan answers it: the first item of exactly that name, else the first of
// that name in another (ASCII) case, else -1. AUpper: the names in upper case.
int32_t ScanFind(const std::vector<std::string>& ANames, const std::vector<std::string>& AUpper,
                 const std::string& AName) {
    const std::string upper = Upper(AName);
    int32_t caseless = -1;
    for (size_t i = 0; i < ANames.size(); ++i) {
        // An exact match wins even after one in another case was seen. With the names abc and ABC,
        // a search for ABC notes 0 as the caseless answer and then returns 1.
        if (ANames[i] == AName) return static_cast<int32_t>(i);
        if (caseless < 0 && AUpper[i] == upper) caseless = static_cast<int32_t>(i);
    }
    return caseless;
}

// Makes the upper-case names on each call, which is fine for a single lookup. The loop over the
// probes prepares them once for the other overload.
int32_t ScanFind(const std::vector<std::string>& ANames, const std::string& AName) {
    std::vector<std::string> upper;
    for (const std::string& name : ANames) upper.push_back(Upper(name));
    return ScanFind(ANames, upper, AName);
}

// Large trees are searched through an index of names. Random keyed writes, removals, renames,
// unnamed items, a sort and reads of streams with repeated names and names in several cases: after
// each step every name is found where a scan finds it, and the items keep the order and values a
// plain list of (name, value) gives.
TEST(KWDataItems, SearchOfALargeTreeAnswersAsAScan) {
    std::vector<std::string> pool;
    for (int i = 0; i < 90; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "Key%03d", i);
        pool.push_back(name);
    }
    for (int i = 0; i < 30; ++i) pool.push_back(TGUID::NewGuid().ToString());  // long names
    // Holds 242 probes: the 120 names, each of them in lower case, the empty name and one that is
    // never written as part of the pool. Writes draw from this list too, so lower-case forms and
    // the empty name also become items.
    std::vector<std::string> probes = pool;
    for (const std::string& name : pool) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        probes.push_back(lower);
    }
    probes.push_back("");
    probes.push_back("Missing");

    IKWDataPtr tree = CreateKWData();
    // The plain list the tree is compared with. Every branch below has to do to it what the tree
    // is expected to do, with no help from the tree except through resync.
    std::vector<std::pair<std::string, int32_t>> model;
    auto modelNames = [&] {
        std::vector<std::string> names;
        for (const auto& item : model) names.push_back(item.first);
        return names;
    };
    // Takes over names and values from the tree where the test cannot say them beforehand. After
    // these steps the comparison of items proves nothing new, and the one of searches still does.
    auto resync = [&] {
        model.clear();
        for (int32_t i = 0; i < tree->GetCount(); ++i) model.emplace_back(tree->GetName(i), tree->ReadInteger(i));
    };
    std::mt19937 random(7);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int step = 0; step < 600; ++step) {
        // Of 100 steps about 55 write, 15 remove, 10 add an unnamed item, 8 rename, 2 sort, 5
        // reload a changed stream and 5 delete by index. Writes outweigh removals, so the tree
        // grows large enough for the index.
        const uint32_t op = random() % 100;
        const int32_t value = static_cast<int32_t>(random() % 1000);
        if (op < 55) {
            const std::string name = pick(probes);
            tree->WriteInteger(name, value);
            // The model has not been changed yet, so this gives the place the write must have
            // used. A write that matches in another case keeps the stored spelling.
            const int32_t at = ScanFind(modelNames(), name);
            if (at >= 0)
                model[static_cast<size_t>(at)].second = value;  // the stored name stays
            else
                model.emplace_back(name, value);
        } else if (op < 70) {
            const std::string name = pick(probes);
            const int32_t at = ScanFind(modelNames(), name);
            EXPECT_EQ(tree->Remove(name), at);
            if (at >= 0) model.erase(model.begin() + at);
        } else if (op < 80) {
            tree->AddInteger(value);
            model.emplace_back("", value);
        } else if (op < 88) {
            const std::string from = pick(probes), to = pick(probes);
            // Both places are looked up before the model changes, because the rename itself makes
            // the two names equal.
            const int32_t at = ScanFind(modelNames(), from), other = ScanFind(modelNames(), to);
            EXPECT_EQ(tree->Rename(from, to), from != to && at >= 0);
            if (from != to && at >= 0) {
                model[static_cast<size_t>(at)].first = to;
                // When the names differ in case only, both lookups may find the same item, which
                // is then renamed and not deleted.
                if (other >= 0 && other != at) model.erase(model.begin() + other);
            }
        } else if (op < 90) {
            tree->Sort();  // equal names may come in either order
            resync();
        } else if (op < 95 && !model.empty()) {
            // The same stream with some names made equal to others, exactly or but for case.
            std::string bytes = tree->SaveToString();
            const std::string victim = model[random() % model.size()].first;
            const std::string target = pick(pool);
            // Equal lengths keep the name-length byte and all the sizes in the stream right, so
            // the changed stream is still well formed.
            if (victim.size() == target.size() && !victim.empty()) {
                std::string replacement = target;
                if (random() % 2)
                    replacement[replacement.size() - 1 - random() % 3] ^= 0x20;  // other case or other char
                // Replaces each place where the name occurs and goes on one byte further, so the
                // stream may now hold several items of one name, which writes by name would not
                // produce.
                for (size_t at = bytes.find(victim); at != std::string::npos; at = bytes.find(victim, at + 1))
                    bytes.replace(at, victim.size(), replacement);
            }
            tree->LoadFromString(bytes);
            resync();
        } else if (tree->GetCount() > 0) {
            const auto at = static_cast<int32_t>(random() % static_cast<uint32_t>(tree->GetCount()));
            tree->Delete(at);
            model.erase(model.begin() + at);
        }
        ASSERT_EQ(tree->GetCount(), static_cast<int32_t>(model.size())) << "step " << step;
        const std::vector<std::string> names = tree->GetNames();
        ASSERT_EQ(names, modelNames()) << "step " << step;
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(tree->ReadInteger(static_cast<int32_t>(i)), model[i].second);
        // Prepared once for each step, since all 242 probes are then compared with a scan over
        // these names.
        std::vector<std::string> upper;
        for (const std::string& name : names) upper.push_back(Upper(name));
        for (const std::string& probe : probes)
            ASSERT_EQ(tree->IndexOf(probe), ScanFind(names, upper, probe)) << "step " << step << " " << probe;
    }
    EXPECT_GT(tree->GetCount(), 64);  // large enough to be indexed
}

// Threads that search one large tree at once (its first searches build the index) all find what
// a scan finds.
TEST(KWDataItems, ThreadsSearchingOneLargeTreeFindEveryName) {
    IKWDataPtr tree = CreateKWData();
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        names.push_back(TGUID::NewGuid().ToString());
        tree->WriteInteger(names.back(), i);
    }
    std::string bytes = tree->SaveToString();
    tree->LoadFromString(bytes);  // a read tree: nothing is indexed yet
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // 7 and 2000 have no common factor, so each thread asks for all 2000 names once.
                // The offset of 501 for each thread starts them at different places, and they meet
                // the unbuilt index with different names.
                const int n = (i * 7 + t * 501) % 2000;
                // A miss is counted and looked at after the threads have ended, so a failure gives
                // one number instead of thousands of lines.
                if (tree->IndexOf(names[static_cast<size_t>(n)]) != n) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(KWDataPool, TreesComeBackEmptyAndLastInFirstOut) {
    IKWDataPoolPtr pool = CreateKWDataPool(GetDefaultHeap(), 2);
    IKWDataPtr first = pool->GetKWData();
    first->WriteInteger("X", 1);
    // Kept for comparison only. The tree goes back to the pool on the next line, and the address
    // shows whether the same one is handed out again.
    TKWData* address = first->GetThisKWData();
    first = nullptr;
    IKWDataPtr again = pool->GetKWData();
    EXPECT_EQ(again->GetThisKWData(), address);
    EXPECT_EQ(again->GetCount(), 0);
    EXPECT_EQ(again->GetPool().Get(), pool.Get());
    // Blocks of the pool's trees come from the pool's block pool.
    IKWMemPtr block = again->WriteKWMem("M");
    EXPECT_EQ(block->GetPool().Get(), pool->GetKWMemPool().Get());
    // Nested trees come from the same pool.
    EXPECT_EQ(again->WriteKWData("T")->GetPool().Get(), pool.Get());
    // So do those a read builds.
    again->LoadFromBytes(again->SaveToBytes());
    EXPECT_EQ(again->ReadKWMem("M")->GetPool().Get(), pool->GetKWMemPool().Get());
    EXPECT_EQ(again->ReadKWData("T")->GetPool().Get(), pool.Get());

    IKWDataPtr d = CreateKWData();
    TKWData* defaultAddress = d->GetThisKWData();
    d = nullptr;
    // Holds as long as nothing takes a tree from the default pool between the release and this
    // call.
    EXPECT_EQ(CreateKWData()->GetThisKWData(), defaultAddress);
}

// A tree going back to its pool keeps the nested trees it alone held for its next read, within the
// pool's maximum: those it keeps hold no reference of the pool (an idle tree never keeps its pool
// alive), and one a read hands out and let go elsewhere goes back to the pool.
TEST(KWDataPool, AnIdleTreeKeepsItsNestedTreesForItsNextReadWithoutHoldingThePool) {
    // With AInner set, each record holds a further tree, so 100 records come to 200 nested trees
    // on two levels.
    auto records = [](int32_t ACount, bool AInner) {
        IKWDataPtr t = CreateKWData();
        for (int32_t i = 0; i < ACount; ++i) {
            IKWDataPtr r = t->AddKWData();
            r->WriteInteger("Index", i);
            r->WriteString("Name", "a name longer than the inline string " + std::to_string(i));
            if (AInner) r->WriteKWData("Inner")->WriteInteger("Depth", 2);
        }
        return t->SaveToBytes();
    };
    const std::vector<uint8_t> hundred = records(100, true), thousand = records(1000, false);
    IKWDataPoolPtr pool = CreateKWDataPool(GetDefaultHeap(), 10000);
    auto* list = dynamic_cast<TKWInterfacePool*>(pool.Get());
    // Taken while no tree is out, so equal counts later mean that neither idle trees nor the ones
    // kept inside them hold the pool.
    const int32_t references = list->RefCount();

    IKWDataPtr tree = pool->GetKWData();
    tree->LoadFromBytes(hundred);
    tree = nullptr;
    EXPECT_EQ(list->IdleCount(), 1);  // its 200 nested trees stay with it
    EXPECT_EQ(list->RefCount(), references);
    tree = pool->GetKWData();
    tree->LoadFromBytes(hundred);
    EXPECT_EQ(tree->SaveToBytes(), hundred);
    // The only listed tree was taken out, and the read filled the nested trees kept inside it
    // without asking the pool for more.
    EXPECT_EQ(list->IdleCount(), 0);
    // Record 7 is held beyond its parent. It and its inner tree must refer to the pool again
    // although they were without such a reference while idle.
    IKWDataPtr held = tree->ReadKWData(7);
    EXPECT_EQ(held->GetPool().Get(), pool.Get());
    EXPECT_EQ(held->ReadKWData("Inner")->GetPool().Get(), pool.Get());
    tree = nullptr;
    EXPECT_EQ(list->IdleCount(), 1);
    held = nullptr;
    EXPECT_EQ(list->IdleCount(), 2);  // the record back in the pool, its inner tree kept with it
    EXPECT_EQ(list->RefCount(), references);

    // A pool of 1,500: the first tree keeps its 1,000 nested trees, the second finds no room for
    // its own and gives them back up to the pool's maximum (the rest and the tree itself are
    // destroyed): the listed and the kept trees together stay within it.
    IKWDataPoolPtr small = CreateKWDataPool(GetDefaultHeap(), 1500);
    auto* smallList = dynamic_cast<TKWInterfacePool*>(small.Get());
    const int32_t smallReferences = smallList->RefCount();
    IKWDataPtr first = small->GetKWData(), second = small->GetKWData();
    first->LoadFromBytes(thousand);
    second->LoadFromBytes(thousand);
    TKWData* const firstAddress = first->GetThisKWData();
    first = nullptr;
    EXPECT_EQ(smallList->IdleCount(), 1);
    second = nullptr;
    // The first tree and its 1000 kept ones use 1001 of the 1500 places, which leaves 499 for
    // trees of the second. The list then shows 1 + 499 = 500.
    EXPECT_EQ(smallList->IdleCount(), 500);
    // Taken out again, the first tree's trees no longer count for the pool; let go last, it
    // keeps them again beside the 499 others, and its next read takes none from the list.
    std::vector<IKWDataPtr> all;
    while (smallList->IdleCount() > 0) all.push_back(small->GetKWData());
    ASSERT_EQ(all.size(), 500u);
    // Brings the first tree to the front, and the reversal moves it to the end, so that clear lets
    // it go after the other 499. By then 499 places are taken, and 1 + 1000 more fill the pool
    // exactly.
    std::swap(all.front(), *std::find_if(all.begin(), all.end(), [&](const IKWDataPtr& t) { return t->GetThisKWData() == firstAddress; }));
    std::reverse(all.begin(), all.end());
    all.clear();
    EXPECT_EQ(smallList->IdleCount(), 500);
    first = small->GetKWData();
    EXPECT_EQ(first->GetThisKWData(), firstAddress);
    first->LoadFromBytes(thousand);
    EXPECT_EQ(first->SaveToBytes(), thousand);
    // Still 499, so the read used the trees kept with the first one and took none from the list.
    EXPECT_EQ(smallList->IdleCount(), 499);
    first = nullptr;
    EXPECT_EQ(smallList->RefCount(), smallReferences);
}

// Threads reading into trees fresh from one small pool and handing nested trees to each other:
// every read gives its bytes back, and what the pool holds idle stays within its maximum.
TEST(KWDataPool, ThreadsReadingFreshTreesOfOnePoolKeepItWithinItsMaximum) {
    IKWDataPtr source = CreateKWData();
    for (int32_t i = 0; i < 150; ++i) source->AddKWData()->WriteInteger("Index", i);
    const std::vector<uint8_t> bytes = source->SaveToBytes();
    // Six threads with 151 trees each can have 906 out at a time, far more than the 400 the pool
    // may keep, so returning trees meet a full pool again and again.
    IKWDataPoolPtr pool = CreateKWDataPool(GetDefaultHeap(), 400);
    auto* list = dynamic_cast<TKWInterfacePool*>(pool.Get());
    std::mutex lock;
    std::vector<IKWDataPtr> passed;  // nested trees one thread lets go on another
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int32_t round = 0; round < 200; ++round) {
                IKWDataPtr tree = pool->GetKWData();
                tree->LoadFromBytes(bytes);
                if (tree->SaveToBytes() != bytes) ++wrong;
                // Taken after the load and the comparison, so the reads do run side by side. The
                // guard is declared after the tree and so is released before it, and the tree goes
                // back to the pool outside the lock.
                std::lock_guard<std::mutex> guard(lock);
                passed.push_back(tree->ReadKWData((round * 7 + t) % 150));
                // Drops the four oldest once nine are waiting. They may come from other threads,
                // so a nested tree is often let go on a thread that did not read it.
                if (passed.size() > 8) passed.erase(passed.begin(), passed.begin() + 4);
            }
        });
    for (std::thread& thread : threads) thread.join();
    passed.clear();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(list->IdleCount(), 400);
    // Every tree came back: the pool's only reference is ours.
    EXPECT_EQ(list->RefCount(), 1);
}

TEST(KWDataPool, SixteenHoldersShareOnePrivateDataPool) {
    IKWDataPoolPoolPtr pools = Create<TKWDataPoolPool, IKWDataPoolPool>(GetDefaultHeap(), 1024);
    std::vector<IKWDataPoolFromPoolPtr> holders;
    holders.push_back(pools->GetKWDataPool());
    // The first request makes a whole group of 16 holders on one data pool and hands out one of
    // them, so 15 wait for the next callers.
    EXPECT_EQ(dynamic_cast<TKWInterfacePool*>(pools.Get())->IdleCount(), 15);
    for (int i = 0; i < 15; ++i) holders.push_back(pools->GetKWDataPool());
    for (const auto& h : holders) EXPECT_EQ(h->GetPool().Get(), holders[0]->GetPool().Get());
    IKWDataPoolFromPoolPtr seventeenth = pools->GetKWDataPool();
    EXPECT_NE(seventeenth->GetPool().Get(), holders[0]->GetPool().Get());
    // The next group has its own heap as well as its own pool, so work in one group does not touch
    // the memory of the other.
    EXPECT_NE(seventeenth->GetPool()->GetHeap().Get(), holders[0]->GetPool()->GetHeap().Get());
    IKWDataPtr tree = seventeenth->GetPool()->GetKWData();
    tree->WriteInteger("X", 1);
    EXPECT_EQ(tree->GetThisKWData()->GetPool().Get(), seventeenth->GetPool().Get());
    EXPECT_TRUE(GetPooledKWDataPool()->GetPool());
}

TEST(KWDataDebug, BaseObjectsDescribeTheirClass) {
    // Adds nothing to the base class, so the debug data checked below can come from the base
    // alone.
    class TKWSample : public TKWObject {};
    TKWSample sample;
    IKWDataPtr data = sample.GetDebugData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetDataTypeByName("ClassName"), dtText);
    EXPECT_EQ(data->ReadText("ClassName"), sample.ClassName());
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

// Peak resident memory of this process so far, in bytes.
int64_t PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux the value is given in units of 1024 bytes. It is a high-water mark and does not
    // fall when memory is freed.
    return int64_t(usage.ru_maxrss) * 1024;
}

TEST(KWDataReadBudget, TheLargestPacketOfEmptyTreesStaysWithinItsMemoryBound) {
    // Nearly 2^26 bytes of empty nested trees, 7 bytes each (the shape that costs most per byte),
    // in trees of 100000 below the top one.
    const std::vector<uint8_t> one = Hex("40 00 01 00 00 00 00");
    std::vector<uint8_t> group = Hex("40 00");
    // 100000 trees of 7 bytes and the terminator make 700001 bytes, the size the group's own item
    // has to announce.
    const auto inner = U32(100000 * 7 + 1);
    group.insert(group.end(), inner.begin(), inner.end());
    for (int i = 0; i < 100000; ++i) group.insert(group.end(), one.begin(), one.end());
    group.push_back(0);
    std::vector<uint8_t> message;
    // Reserved up front, so the vector does not grow by copying and raise the peak before the
    // measurement.
    message.reserve(size_t(1) << 26);
    while (message.size() + group.size() < (size_t(1) << 26)) message.insert(message.end(), group.begin(), group.end());
    message.push_back(0);
    // Read after the message is complete, so the difference covers what the load adds above the
    // highest point so far.
    const int64_t before = PeakResidentBytes();
    IKWDataPtr tree = CreateKWData();
    EXPECT_EQ(Message([&] { tree->LoadFromBytes(message); }), "TKWData.LoadFromStream: Read budget exceeded");
    EXPECT_EQ(tree->GetCount(), 0);
    const int64_t grown = PeakResidentBytes() - before;
    // The message is 95 groups of 700007 bytes and a terminator, so the bound comes to about 765
    // MiB. The read holds some 9.5 million trees in its input and has to be refused before it
    // builds them all.
    EXPECT_LT(grown, 4 * int64_t(message.size()) + (int64_t(512) << 20)) << grown / (1 << 20) << " MiB";
}

TEST(KWDataReadBudget, ItemsAndHeldBytesAreCountedOverAllLevels) {
    const TKWDataReadBudget saved = GetKWDataReadBudget();
    IKWDataPtr tree = CreateKWData();
    IKWDataPtr inner = tree->WriteKWData("A")->WriteKWData("B");
    for (int i = 0; i < 10; ++i) inner->AddInteger(i);
    tree->WriteString("S", std::string(1000, 's'));
    const std::vector<uint8_t> bytes = tree->SaveToBytes();
    // The 13 records are A, B, the ten integers and S. Only A and B count as tree records, since
    // the top tree belongs to the caller and is not made by the read.
    const int64_t held = int64_t(13 * sizeof(TKWDataItem) + 3 + 2 * sizeof(TKWData) + 10 * 4 + 1000);
    struct Case {
        TKWDataReadBudget Budget;
        bool Loads;
    } cases[] = {
        {{13, 1 << 20}, true},   // 2 nested trees, 10 integers, 1 string
        {{12, 1 << 20}, false},  // one item short
        {{1 << 20, 1000}, false},  // the string's copy alone is past it
        {{1 << 20, 4000}, true},
        // Exactly what the tree holds (13 records, the names "A", "B", "S", 2 tree records, the
        // integers and the string), and a byte less: a read refused before it builds anything
        // counts as the building does.
        {{1 << 20, held}, true},
        {{1 << 20, held - 1}, false},
    };
    for (const Case& c : cases) {
        // Set for each case and put back once after the loop. The loop uses EXPECT, which does not
        // return early, so a failed case still reaches that line.
        SetKWDataReadBudget(c.Budget);
        // A new tree for each case, so that nothing built by an earlier case is there to be
        // reused.
        IKWDataPtr back = CreateKWData();
        std::string message = Message([&] { back->LoadFromBytes(bytes); });
        EXPECT_EQ(message, c.Loads ? "(no EKWDataException)" : "TKWData.LoadFromStream: Read budget exceeded")
            << c.Budget.MaxItems;
        if (c.Loads) {
            EXPECT_EQ(back->SaveToBytes(), bytes);
        }
    }
    SetKWDataReadBudget(saved);
}

}  // namespace
}  // namespace kw
