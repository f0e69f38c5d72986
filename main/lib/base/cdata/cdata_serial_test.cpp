/*
 * Checks the serial form from both ends: trees built through CData are written and read back, and
 * bytes framed by hand are fed to the reader. Write checks that the measured size and the written
 * length agree, and Read feeds an exact-length copy into a tree that already holds an item, so
 * most tests cover these points in passing. The Item and Int helpers frame inputs the writer would
 * not produce, such as wrong sizes and unknown letters. The last test lowers the process-wide read
 * budget and has to put it back.
 */
#include "main/lib/base/cdata/cdata_serial.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>

namespace kwlib {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Write(const CData& d) {
    Bytes out(static_cast<std::size_t>(CDataSerialSize(d)));
    char* end = CDataSerialWrite(d, reinterpret_cast<char*>(out.data()));
    EXPECT_EQ(end - reinterpret_cast<char*>(out.data()), static_cast<std::ptrdiff_t>(out.size()));
    return out;
}

// Reads from a heap copy of exactly the input's length, so that any over-read is caught.
CData Read(const Bytes& in, uint16_t skipMask = 0) {
    // Empty input still gets one byte, so the reader is handed a real pointer together with size
    // 0.
    auto copy = std::make_unique<char[]>(in.size() ? in.size() : 1);
    if (!in.empty()) std::memcpy(copy.get(), in.data(), in.size());
    CData d;
    d.Add(tk::Name, "stale");  // reading replaces the contents
    // True even for malformed input, since only a spent budget gives false. Tests of faults
    // therefore look at which items are left.
    EXPECT_TRUE(CDataSerialRead(d, copy.get(), static_cast<unsigned>(in.size()), skipMask));
    return d;
}

// Item framing helpers for hand-made inputs.
void Item(Bytes& b, char letter, const std::string& name, const Bytes& payload, uint32_t size) {
    // size is written as given and not compared with the payload, so a test can claim more bytes
    // than it supplies.
    b.push_back(static_cast<uint8_t>(letter));
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
}
void Item(Bytes& b, char letter, const std::string& name, const Bytes& payload) {
    Item(b, letter, name, payload, static_cast<uint32_t>(payload.size()));
}
// Low byte first, as in the serial form: 640 becomes 80 02 00 00.
Bytes Int(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Keys, tags and scalar contents compared item by item, nested trees included.
void ExpectSameTree(const CData& a, const CData& b) {
    // A fatal check leaves only this function; it guards the item access below when the counts
    // differ.
    ASSERT_EQ(a.Count(), b.Count());
    for (int i = 0; i < a.Count(); ++i) {
        const auto& x = a.At(i);
        const auto& y = b.At(i);
        EXPECT_EQ(a.GetKeyName(x.key), b.GetKeyName(y.key)) << i;
        // A negative key marks a custom name. The names alone would not show that a token came
        // back as a custom name with the same text.
        EXPECT_EQ(x.key < 0, y.key < 0) << i;
        ASSERT_EQ(x.value.GetType(), y.value.GetType()) << i;
        if (x.value.GetType() == CData::dtData) {
            ExpectSameTree(*x.value.GetData(), *y.value.GetData());
            continue;
        }
        // The serial form of a single item is a fair equality test for every other type.
        CData one, two;
        // Both values go in under key 0, so no name gets into the bytes compared and only the
        // value decides.
        x.value.Accept(one, 0);
        y.value.Accept(two, 0);
        EXPECT_EQ(Write(one), Write(two)) << i;
    }
}

TEST(CDataSerial, WorkedVector) {
    CData d;
    d.Add(tk::Width, 640);
    // An empty name leads to key 0 and takes no custom entry: "foo" below still gets the first
    // custom key, 0x80000000.
    d.Add("", std::string("ab"));
    CData::CValue t;
    t.AssignBool(true);
    d.AddItem(d.AddCustomName("foo"), std::move(t));
    d.AddData(tk::Data);
    const Bytes expected = {0x49, 0x05, 0x57, 0x69, 0x64, 0x74, 0x68, 0x04, 0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00,
                            0x53, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62, 0x42, 0x03, 0x66, 0x6f, 0x6f, 0x01, 0x00,
                            0x00, 0x00, 0x01, 0x40, 0x04, 0x44, 0x61, 0x74, 0x61, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Width takes 15 bytes, the unnamed string 6 + 2 = 8, foo 6 + 3 + 1 = 10, the empty Data tree
    // 6 + 4 + 1 = 11, and the closing zero 1.
    EXPECT_EQ(CDataSerialSize(d), 45);
    EXPECT_EQ(Write(d), expected);
    CData back = Read(expected);
    ExpectSameTree(back, d);
    EXPECT_EQ(back.At(0).key, tk::Width);
    EXPECT_EQ(back.At(1).key, 0);
    EXPECT_EQ(static_cast<uint32_t>(back.At(2).key), 0x80000000u);
    EXPECT_EQ(back.At(3).key, tk::Data);

    EXPECT_EQ(Write(CData()), Bytes{0});
}

TEST(CDataSerial, BinaryItems) {
    CData d;
    Bytes raw = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    d.Add(tk::RawData, std::make_shared<CBinData>(raw.data(), raw.size()));
    // Size 11 is one zero byte for the empty options list and the ten raw bytes.
    Bytes expected = {'X', 7, 'R', 'a', 'w', 'D', 'a', 't', 'a', 11, 0, 0, 0, 0};
    expected.insert(expected.end(), raw.begin(), raw.end());
    expected.push_back(0);
    EXPECT_EQ(Write(d), expected);
    EXPECT_EQ(Read(expected).At(0).value.GetBinary()->Bytes(), raw);

    // An options list with items (a nested one among them) is passed over; only the rest is kept.
    Bytes options;
    Item(options, 'I', "Opt", Int(1));
    Bytes inner;
    Item(inner, 'S', "", {'q'});
    inner.push_back(0);
    Item(options, '@', "Tree", inner);
    options.push_back(0);
    // The list is 32 bytes: 13 for Opt, 18 for Tree with its 8-byte payload, and the closing zero.
    // The zeros inside Tree must not end the list early, which holds because Tree is passed over
    // by its size.
    Bytes payload = options;
    payload.insert(payload.end(), {0xAA, 0xBB});
    Bytes in;
    Item(in, 'X', "RawData", payload);
    in.push_back(0);
    CData back = Read(in);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.At(0).value.GetBinary()->Bytes(), (Bytes{0xAA, 0xBB}));
}

TEST(CDataSerial, RoundTripOfEveryType) {
    CData d;
    d.Add(tk::Active, true);
    d.Add(tk::Bits, int8_t{-8});
    d.Add(tk::Count, int16_t{-1234});
    d.Add(tk::Width, int32_t{-70000});
    d.Add(tk::Total, int64_t{-5000000000LL});
    d.Add(tk::Factor, 0.1);
    d.AddTime(tk::Time, 1700000000123);
    d.Add(tk::ID, new CGuid("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    // The length is given, so the zero byte inside belongs to the text and has to survive the
    // trip.
    d.Add(tk::Name, std::string("na\0me", 5));
    // The last character lies beyond 16 bits and travels as two units, each written on its own.
    d.Add(tk::Text, std::u16string(u"\u00e9t\u00e9 \U0001F600"));
    d.Add(tk::Data, new CInt8Array{-1, 0, 127});
    d.Add(tk::Points, new CInt16Array{-32768, 1, 32767});
    // Even an empty block writes its options byte, without which the reader would refuse the item.
    d.Add(tk::RawData, std::make_shared<CBinData>());
    d.Add("height", std::string("custom: case differs from Height"));
    d.Add(std::string(200, 'n'), std::string("long name"));
    CData* n = d.AddData(tk::Config);
    n->Add(7);
    n->AddData()->Add("Deep", std::string("x"));
    CData::CValue none;
    d.AddItem(tk::X, std::move(none));  // an empty value is neither counted nor written

    const Bytes bytes = Write(d);
    CData back = Read(bytes);
    ASSERT_EQ(back.Count(), d.Count() - 1);
    // The empty value never reached the bytes, so it is taken out before the trees are compared
    // item by item.
    d.RemoveAt(d.Count() - 1);
    ExpectSameTree(back, d);
    EXPECT_EQ(back.At(0).key, tk::Active);
    EXPECT_LT(back.At(13).key, 0);  // "height" is not the token Height
    EXPECT_EQ(back.GetKeyName(back.At(14).key), std::string(200, 'n'));
    EXPECT_EQ(back.At(5).value.GetDouble(), 0.1);
    EXPECT_EQ(*back.At(11).value.GetInt16Array(), (CInt16Array{-32768, 1, 32767}));
    EXPECT_EQ(Write(back), bytes);
}

// Each tail is put after two good items and before another good one. The first two must stay and
// the last must not appear, whichever check in the reader refused the tail.
TEST(CDataSerial, QuietStopsKeepEarlierItems) {
    auto twoGood = [] {
        Bytes b;
        Item(b, 'I', "Width", Int(1));
        Item(b, 'S', "Name", {'a'});
        return b;
    };
    struct Case {
        const char* what;
        Bytes tail;
    };
    const Case cases[] = {
        {"date-time letter", [] { Bytes b; Item(b, 'D', "When", Bytes(8)); return b; }()},
        {"variant array letter", [] { Bytes b; Item(b, 'A', "", Bytes(4)); return b; }()},
        {"letter above X", [] { Bytes b; Item(b, 'Z', "", {}); return b; }()},
        {"int of size 8", [] { Bytes b; Item(b, 'I', "Height", Bytes(8)); return b; }()},
        {"bool of size 0", [] { Bytes b; Item(b, 'B', "", {}); return b; }()},
        {"guid of size 15", [] { Bytes b; Item(b, 'G', "", Bytes(15)); return b; }()},
        {"array element letter 4", [] { Bytes b; Item(b, '*', "", {'4', 1, 2}); return b; }()},
        {"array without element letter", [] { Bytes b; Item(b, '*', "", {}); return b; }()},
        {"size past the input", [] { Bytes b; Item(b, 'S', "", {'a', 'b'}, 1000); return b; }()},
        {"negative size", [] { Bytes b; Item(b, '@', "", {0}, 0xFFFFFFFFu); return b; }()},
        {"header cut in the size", Bytes{'S', 0, 1, 0}},
        {"header cut in the name", Bytes{'S', 9, 'a', 'b'}},
        {"options list past its payload", [] {
             Bytes b;
             // The option claims 4 payload bytes but only 1 is left inside the X item. Bytes that
             // follow the item must not be borrowed to complete it.
             Item(b, 'X', "", {'I', 0, 4, 0, 0, 0, 1});
             return b;
         }()},
    };
    for (const Case& c : cases) {
        Bytes in = twoGood();
        in.insert(in.end(), c.tail.begin(), c.tail.end());
        // These bytes also complete the two cut headers. The first then reads its size from 01 00
        // 49 06, that is 0x06490001, and the second from 74 04 00 00, that is 1140; both lie past
        // the input.
        Item(in, 'I', "Height", Int(3));  // after the fault: not read
        in.push_back(0);
        CData d = Read(in);
        EXPECT_EQ(d.Count(), 2) << c.what;
        EXPECT_EQ(d.GetInt(tk::Width, 0), 1) << c.what;
        EXPECT_EQ(d.Find(tk::Height), -1) << c.what;
    }
}

TEST(CDataSerial, SizeLimitsAndOddSizes) {
    {
        Bytes in;
        // Exactly at the cap, then one byte over it: the second item ends the reading, so only the
        // first is kept.
        Item(in, 'S', "", Bytes(16777216, 'a'));
        Item(in, 'S', "", Bytes(16777217, 'b'));
        CData d = Read(in);
        ASSERT_EQ(d.Count(), 1);
        EXPECT_EQ(d.At(0).value.GetString().size(), 16777216u);
    }
    {
        Bytes in;
        // Seven bytes make three characters, and the odd 'x' is dropped without the item being
        // refused.
        Item(in, 'W', "", {'a', 0, 'b', 0, 'c', 0, 'x'});
        // After the element letter five bytes remain: two elements and a dropped 9.
        Item(in, '*', "", {'2', 1, 0, 2, 0, 9});
        Item(in, '*', "", {'1', 0xFF, 5});
        in.push_back(0);
        CData d = Read(in);
        ASSERT_EQ(d.Count(), 3);
        EXPECT_EQ(d.At(0).value.GetWString(), u"abc");
        EXPECT_EQ(*d.At(1).value.GetInt16Array(), (CInt16Array{1, 2}));
        EXPECT_EQ(*d.At(2).value.GetInt8Array(), (CInt8Array{-1, 5}));
    }
    {
        // X and @ have no cap of their own.
        CData d;
        // 84 bytes more than the cap for text, yet well within the default budget of held bytes.
        d.Add(tk::RawData, std::make_shared<CBinData>(std::vector<uint8_t>(16777300, 7)));
        CData back = Read(Write(d));
        EXPECT_EQ(back.At(0).value.GetBinary()->Size(), 16777300u);
    }
}

TEST(CDataSerial, StartEndAndNames) {
    EXPECT_EQ(Read({}).Count(), 0);
    EXPECT_EQ(Read({0, 'I', 0, 4, 0, 0, 0, 1, 0, 0, 0}).Count(), 0);  // zero first byte
    Bytes noEnd;
    Item(noEnd, 'I', "Width", Int(4));
    // A payload of 7, which the writer never produces for a boolean.
    Item(noEnd, 'B', "", {7});
    CData d = Read(noEnd);  // no closing byte: every item is there
    ASSERT_EQ(d.Count(), 2);
    EXPECT_TRUE(d.At(1).value.GetBool());  // any non-zero byte reads true

    Bytes named;
    Item(named, 'I', std::string(200, 'z'), Int(1));
    Item(named, 'I', "Foo", Int(2));
    Item(named, 'I', "Foo", Int(3));
    named.push_back(0);
    CData n = Read(named);
    ASSERT_EQ(n.Count(), 3);
    EXPECT_EQ(n.GetKeyName(n.At(0).key), std::string(200, 'z'));
    EXPECT_EQ(n.CustomNames().size(), 3u);  // every custom-named item has its own entry
}

TEST(CDataSerial, SkipMaskAppliesToTheTopLevelOnly) {
    CData d;
    d.Add(tk::Name, "top");
    d.Add(tk::Width, 1);
    d.AddData(tk::Config)->Add(tk::Name, "inner");
    d.Add(tk::Text, "top2");
    // Name and Text are dropped at the top, leaving Width and Config; the Name inside Config has
    // the same type and must stay.
    CData back = Read(Write(d), CData::dtString);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetInt(tk::Width, 0), 1);
    EXPECT_EQ(back.GetData(tk::Config)->GetString(tk::Name, ""), "inner");
}

TEST(CDataSerial, FaultInsideNestedTreeTruncatesOnlyIt) {
    Bytes inner;
    Item(inner, 'I', "X", Int(1));
    // The reader knows no letter D, so the inner tree ends here and Y is lost. Width is still
    // found because the outer tree goes on from the framed size of Config.
    Item(inner, 'D', "", Bytes(8));
    Item(inner, 'I', "Y", Int(2));
    inner.push_back(0);
    Bytes in;
    Item(in, '@', "Config", inner);
    Item(in, 'I', "Width", Int(5));
    in.push_back(0);
    CData d = Read(in);
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.GetData(tk::Config)->Count(), 1);
    EXPECT_EQ(d.GetInt(tk::Width, 0), 5);
}

TEST(CDataSerial, NestingDepthIsBounded) {
    // Built from the inside out, starting with an empty tree. Each level adds a 6-byte header and
    // a closing zero, so 5000 levels make 35001 bytes.
    auto nest = [](int levels) {
        Bytes b = {0};
        for (int i = 0; i < levels; ++i) {
            Bytes outer;
            Item(outer, '@', "", b);
            outer.push_back(0);
            b = std::move(outer);
        }
        return b;
    };
    // Counts the trees that hold an item, following the first item down to the first empty tree.
    auto depth = [](const CData& d) {
        int n = 0;
        for (const CData* p = &d; p->Count(); p = p->GetDataAt(0)) ++n;
        return n;
    };
    EXPECT_EQ(depth(Read(nest(kSerialMaxDepth))), kSerialMaxDepth);
    // The tree at the limit drops the nested item it holds and stays empty, so the count does not
    // grow with the input.
    EXPECT_EQ(depth(Read(nest(kSerialMaxDepth + 1))), kSerialMaxDepth);
    EXPECT_EQ(depth(Read(nest(5000))), kSerialMaxDepth);  // no stack exhaustion

    // The writer keeps to the same bound: a tree at the limit round-trips, one level more is refused.
    CData top;
    CData* at = &top;
    // Leaves at on an empty tree at depth 64, the deepest one allowed; the AddData further down
    // makes the one at 65.
    for (int i = 0; i < kSerialMaxDepth; ++i) at = at->AddData();
    EXPECT_EQ(Write(Read(Write(top))), Write(top));
    EXPECT_EQ(depth(Read(Write(top))), kSerialMaxDepth);
    at->AddData();
    try {
        // The refusal has to come from measuring, before a buffer exists, because the write pass
        // does not check the depth.
        CDataSerialSize(top);
        ADD_FAILURE() << "a tree too deep to read back was measured";
    } catch (const CException& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid range"), std::string::npos) << e.what();
    }
}

TEST(CDataSerial, EveryPrefixReadsSafely) {
    CData d;
    d.Add(tk::Width, 640);
    d.Add(tk::Name, "abcdef");
    d.AddData(tk::Config)->Add(tk::ID, new CGuid("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    d.Add(tk::RawData, std::make_shared<CBinData>("xyz", 3));
    const Bytes full = Write(d);
    // Runs from the empty prefix to the full form. An item cut anywhere is dropped whole, the
    // nested tree included, as its frame no longer fits the input.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        CData part = Read(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_LE(part.Count(), d.Count()) << n;
    }
    EXPECT_EQ(Read(full).Count(), 4);
}

TEST(CDataSerial, TimeBytesPassUnchanged) {
    // The client's stream counts from 1601; the bytes travel as they are.
    const int64_t fromClient = 13344473600000LL + 11644473600000LL;
    Bytes in;
    // The sum is 24988947200000, which is below 2^48, so six bytes carry it and the top two are
    // zero.
    Item(in, 'T', "Time", {uint8_t(fromClient), uint8_t(fromClient >> 8), uint8_t(fromClient >> 16),
                           uint8_t(fromClient >> 24), uint8_t(fromClient >> 32), uint8_t(fromClient >> 40), 0, 0});
    in.push_back(0);
    EXPECT_EQ(Read(in).GetTime(tk::Time, 0), fromClient);
}

}  // namespace
}  // namespace kwlib


namespace kwlib {
namespace {

int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a peak that never goes down, so the difference of two
    // calls shows how far the process grew beyond its earlier peak.
    return int64_t(usage.ru_maxrss) * 1024;
}

TEST(CDataSerial, HostileInputStaysWithinItsReadBudget) {
    // 16 MiB of empty nested trees, 7 bytes each: the shape that costs most per input byte.
    std::vector<char> in;
    in.reserve(16u << 20);
    const char one[] = {'@', 0, 1, 0, 0, 0, 0};
    while (in.size() + sizeof one < (16u << 20)) in.insert(in.end(), one, one + sizeof one);
    in.push_back(0);
    CData tree;
    const int64_t before = PeakResidentBytes();
    // The input holds about 2.39 million items, more than twice the default limit of 2^20, so the
    // read has to give up and leave the tree empty.
    EXPECT_FALSE(CDataSerialRead(tree, in.data(), static_cast<unsigned>(in.size()), 0));
    EXPECT_EQ(tree.Count(), 0);
    const int64_t grown = PeakResidentBytes() - before;
    // With about 16 MiB of input the bound comes to some 448 MiB, which leaves ample room above
    // the 128 MiB budget for the allocator.
    EXPECT_LT(grown, 4 * int64_t(in.size()) + (int64_t(384) << 20)) << grown / (1 << 20) << " MiB";

    // Items are counted over every level.
    const CDataReadBudget saved = GetCDataReadBudget();
    CData small;
    // One item on each of three levels. A limit of 3 takes them all, while a limit of 2 fails on
    // Width in the innermost tree, which a count kept per level would let through.
    small.AddData(tk::Config)->AddData(tk::Config)->Add(tk::Width, 1);
    std::vector<char> bytes(static_cast<std::size_t>(CDataSerialSize(small)));
    CDataSerialWrite(small, bytes.data());
    for (int64_t items : {3, 2}) {
        SetCDataReadBudget({items, 1 << 20});
        CData back;
        EXPECT_EQ(CDataSerialRead(back, bytes.data(), static_cast<unsigned>(bytes.size()), 0), items == 3) << items;
        EXPECT_EQ(back.Count(), items == 3 ? 1 : 0);
    }
    // The budget belongs to the whole process, so without this the tests that run later would read
    // under the limit of 2 items.
    SetCDataReadBudget(saved);
}

}  // namespace
}  // namespace kwlib
