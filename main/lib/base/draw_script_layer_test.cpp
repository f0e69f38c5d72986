/*
 * Checks the draw-script layers by drawing through them and comparing the byte stream, the tree
 * forms and the flags with values worked out by hand. ParseScript walks a stream without using the
 * layer's own code, so the tests on long input and on threads can tell that command boundaries are
 * intact without listing every byte. HistogramBins and Bin do the same for the bins of a histogram
 * command that starts its script. Tests that read a tree back start from a layer with a different
 * width, so a value that was not restored shows up.
 */
#include "main/lib/base/draw_script_layer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "main/lib/base/data_set.h"

namespace kwlib {
namespace {

using Bytes = std::vector<uint8_t>;

// An independent reader of the stream, as the display side walks it: each command's length
// from its opcode and its count fields. Returns the opcodes, or an empty list with `whole`
// false when a command runs past the end or an opcode is unknown.
std::vector<uint16_t> ParseScript(const Bytes& s, bool& whole) {
    // Does no bounds check of its own: the caller has to make sure that both bytes exist, through
    // `need` or the opcode check at the top of the loop.
    auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(s[at] | (s[at + 1] << 8)); };
    std::vector<uint16_t> ops;
    std::size_t at = 0;
    whole = false;
    while (at < s.size()) {
        // A single byte left over cannot hold an opcode, so the stream counts as broken. An empty
        // stream never enters the loop and is reported as whole, with no opcodes.
        if (at + 2 > s.size()) return {};
        const uint16_t op = static_cast<uint16_t>(u16(at));
        std::size_t len = 0;
        auto need = [&](std::size_t n) { return at + n <= s.size(); };
        // Among the fixed lengths, a palette-code command is 3 bytes shorter than its colour twin,
        // as 1 byte replaces 4 (line: 14 and 11). Commands with a count first check that their
        // header fits, since the count lies inside it, then add 1 byte per character or 4 per
        // point: opcode 15 with two points is 5 + 4 * 2 = 13 bytes.
        switch (op) {
            case 2: case 8: len = 12; break;
            case 3: case 9: len = 9; break;
            case 6: len = 10; break;
            case 7: len = 7; break;
            case 10: case 18: case 22: len = 14; break;
            case 11: case 19: case 23: len = 11; break;
            case 12: if (!need(18)) return {}; len = 18 + u16(at + 16); break;
            case 13: if (!need(12)) return {}; len = 12 + u16(at + 10); break;
            case 14: if (!need(8)) return {}; len = 8 + 4 * u16(at + 6); break;
            case 15: if (!need(5)) return {}; len = 5 + 4 * u16(at + 3); break;
            default:
                // From opcode 25 on, a command carries its own length, which counts the bytes
                // after the first four. Smaller opcodes without a case above have no known length,
                // so the walk cannot go on.
                if (op < 25 || !need(4)) return {};
                len = 4 + u16(at + 2);
        }
        if (!need(len)) return {};
        ops.push_back(op);
        at += len;
    }
    // Set only when the last command ended exactly at the end of the stream; each early return
    // leaves it false.
    whole = true;
    return ops;
}

TEST(DrawScriptLayer, EveryOpcodeEncodesToItsBytes) {
    // Four different bytes in each colour make a wrong byte order visible, and two different
    // colours do the same for swapped text colours.
    const uint32_t c1 = 0x01020304, c2 = 0x05060708;
    struct Case {
        const char* what;
        std::function<void(IDrawScriptLayer&)> draw;
        Bytes bytes;
    } cases[] = {
        {"circle colour", [&](IDrawScriptLayer& l) { l.DrawCircle({1, 2}, 3, c1); },
         {0x02, 0, 1, 0, 2, 0, 3, 0, 0x04, 0x03, 0x02, 0x01}},
        {"circle code", [](IDrawScriptLayer& l) { l.DrawCircle({1, 2}, 3, uint8_t{4}); }, {0x03, 0, 1, 0, 2, 0, 3, 0, 4}},
        {"point colour, truncated coordinates", [&](IDrawScriptLayer& l) { l.DrawPoint({-1, 70000}, c1); },
         {0x06, 0, 0xFF, 0xFF, 0x70, 0x11, 0x04, 0x03, 0x02, 0x01}},
        {"point code", [](IDrawScriptLayer& l) { l.DrawPoint({5, 6}, uint8_t{7}); }, {0x07, 0, 5, 0, 6, 0, 7}},
        {"cross colour", [&](IDrawScriptLayer& l) { l.DrawX({1, 2}, 9, c1); },
         {0x08, 0, 1, 0, 2, 0, 9, 0, 0x04, 0x03, 0x02, 0x01}},
        {"cross code", [](IDrawScriptLayer& l) { l.DrawX({1, 2}, 9, uint8_t{2}); }, {0x09, 0, 1, 0, 2, 0, 9, 0, 2}},
        {"line colour", [&](IDrawScriptLayer& l) { l.DrawLine({10, 20}, {30, 40}, c1); },
         {0x0A, 0, 0x0A, 0, 0x14, 0, 0x1E, 0, 0x28, 0, 0x04, 0x03, 0x02, 0x01}},
        {"line code", [](IDrawScriptLayer& l) { l.DrawLine({10, 20}, {30, 40}, uint8_t{5}); },
         {0x0B, 0, 0x0A, 0, 0x14, 0, 0x1E, 0, 0x28, 0, 0x05}},
        {"text colour", [&](IDrawScriptLayer& l) { l.DrawText({5, 6}, "ab", c1, c2, 12); },
         {0x0C, 0, 5, 0, 6, 0, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0, 2, 0, 0x61, 0x62}},
        {"text code", [](IDrawScriptLayer& l) { l.DrawText({5, 6}, "ab", uint8_t{1}, uint8_t{0}, 12); },
         {0x0D, 0, 5, 0, 6, 0, 1, 0, 0x0C, 0, 2, 0, 0x61, 0x62}},
        {"string cut at its zero byte", [](IDrawScriptLayer& l) {
             // The explicit length 5 keeps the zero byte and "cd" inside the string. Built from
             // the bare literal, the string would already end at "ab" and the layer's own cut
             // would go untested.
             l.DrawText({5, 6}, std::string("ab\0cd", 5), uint8_t{1}, uint8_t{0}, 12); },
         {0x0D, 0, 5, 0, 6, 0, 1, 0, 0x0C, 0, 2, 0, 0x61, 0x62}},
        {"polygon colour", [&](IDrawScriptLayer& l) { l.DrawPolygon({{1, 2}, {3, 4}}, c1); },
         {0x0E, 0, 0x04, 0x03, 0x02, 0x01, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0}},
        {"polygon code", [](IDrawScriptLayer& l) { l.DrawPolygon({{1, 2}}, uint8_t{3}); }, {0x0F, 0, 3, 1, 0, 1, 0, 2, 0}},
        {"empty polygon", [](IDrawScriptLayer& l) { l.DrawPolygon({}, uint8_t{3}); }, {0x0F, 0, 3, 0, 0}},
        {"rectangle colour", [&](IDrawScriptLayer& l) { l.DrawRect({1, 2, 3, 4}, c1); },
         {0x12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0x04, 0x03, 0x02, 0x01}},
        {"rectangle code", [](IDrawScriptLayer& l) { l.DrawRect({1, 2, 3, 4}, uint8_t{6}); },
         {0x13, 0, 1, 0, 2, 0, 3, 0, 4, 0, 6}},
        {"arrow colour", [&](IDrawScriptLayer& l) { l.DrawArrow({1, 2}, {3, -2}, c1); },
         {0x16, 0, 1, 0, 2, 0, 3, 0, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01}},
        {"arrow code", [](IDrawScriptLayer& l) { l.DrawArrow({1, 2}, {3, -2}, uint8_t{8}); },
         {0x17, 0, 1, 0, 2, 0, 3, 0, 0xFE, 0xFF, 8}},
    };
    CDrawScriptLayer all(640);
    Bytes expectedAll;
    for (const Case& c : cases) {
        CDrawScriptLayer layer(640);
        c.draw(layer);
        EXPECT_EQ(layer.GetBuffer(), c.bytes) << c.what;
        // The same command also goes to a shared layer, which shows that commands are appended
        // back to back and that none depends on being the first.
        c.draw(all);
        expectedAll.insert(expectedAll.end(), c.bytes.begin(), c.bytes.end());
    }
    ASSERT_EQ(all.GetBuffer(), expectedAll);

    // The whole script decodes back to the same commands, through the full form and back.
    bool whole = false;
    EXPECT_EQ(ParseScript(all.GetBuffer(), whole).size(), std::size(cases));
    EXPECT_TRUE(whole);
    CData tree;
    all.ToCData(tree, false);
    // Starts with width 1, so the 640 checked below can only come from the tree.
    CDrawScriptLayer back(1);
    back.FromCData(tree);
    EXPECT_EQ(back.GetBuffer(), expectedAll);
    EXPECT_EQ(back.GetFrameSizeX(), 640);
}

// The bins start after opcode (2), length (2), rectangle (8), title length (2), the title itself
// and the bin count (2), hence 16 plus the title length. The histogram has to be the first command
// of the script.
Bytes HistogramBins(const Bytes& script, std::size_t titleLength) {
    return Bytes(script.begin() + 16 + titleLength, script.end());
}

// Bins are little-endian. The top byte is shifted as unsigned because a value of 128 or more would
// not fit a signed int after a shift by 24.
int32_t Bin(const Bytes& script, std::size_t titleLength, int i) {
    const uint8_t* p = script.data() + 16 + titleLength + 4 * i;
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
}

TEST(DrawScriptLayer, HistogramBinsAndLayout) {
    std::vector<int32_t> values(300);
    std::iota(values.begin(), values.end(), -10);  // -10, -9, ...
    {
        CDrawScriptLayer layer(640);
        layer.DrawHistogram({1, 2, 3, 4}, values.data(), 300, "T");
        const Bytes s = layer.GetBuffer();
        // 17 bytes up to the bin count, with the one-letter title, plus 128 bins of 4 bytes. The
        // length field in the head below holds 529 - 4 = 525, which is 0x020D.
        ASSERT_EQ(s.size(), 529u);
        const Bytes head{0x19, 0, 0x0D, 0x02, 1, 0, 2, 0, 3, 0, 4, 0, 1, 0, 'T', 0x80, 0};
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 17), head);
        // w = 2: bin i is the truncated mean of values 2i and 2i+1 (-10 and -9 give -9); the
        // values from 256 on are not used.
        EXPECT_EQ(Bin(s, 1, 0), -9);
        EXPECT_EQ(Bin(s, 1, 5), 0);  // (0 + 1) / 2
        EXPECT_EQ(Bin(s, 1, 127), (244 + 245) / 2);
    }
    {
        CDrawScriptLayer layer(640);
        layer.DrawHistogram({}, values.data(), 100, "");
        const Bytes s = layer.GetBuffer();
        ASSERT_EQ(s.size(), 528u);
        // The title is empty, so the command has 528 bytes, and the length field leaves out the
        // opcode and itself.
        EXPECT_EQ(s[2] | (s[3] << 8), 524);
        EXPECT_EQ(HistogramBins(s, 0), Bytes(512, 0));  // fewer than 128 values: all bins 0
    }
    {
        // Sums wrap like 32-bit integers.
        std::vector<int32_t> big(128 * 2, INT32_MAX);
        CDrawScriptLayer layer(640);
        layer.DrawHistogram({}, big.data(), 256, "");
        EXPECT_EQ(Bin(layer.GetBuffer(), 0, 0), -1);  // (2^31-1)*2 wraps to -2, / 2
    }
}

TEST(DrawScriptLayer, OverlongCountsAreCutSoEveryCommandStaysWhole) {
    CDrawScriptLayer layer(640);
    const std::string longText(70000, 'x');
    layer.DrawText({0, 0}, longText, uint8_t{1}, uint8_t{0}, 10);
    layer.DrawText({0, 0}, longText, uint32_t{1}, uint32_t{0}, 10);
    layer.DrawPolygon(std::vector<CPoint>(70000, CPoint{1, 1}), uint8_t{1});
    // 65536 is the smallest count whose low 16 bits are 0. Without the cut, the count field would
    // announce no points while the points followed it.
    layer.DrawPolygon(std::vector<CPoint>(65536, CPoint{1, 1}), uint32_t{1});
    layer.DrawHistogram({}, nullptr, 0, longText);
    // A short command at the end proves that the cut commands have the length they announce:
    // otherwise the parser would not find opcode 11 here.
    layer.DrawLine({0, 0}, {1, 1}, uint8_t{2});
    const Bytes s = layer.GetBuffer();
    bool whole = false;
    const std::vector<uint16_t> ops = ParseScript(s, whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(ops, (std::vector<uint16_t>{13, 12, 15, 14, 25, 11}));
    // Texts and polygons are cut at 65535 characters or points, the largest 16-bit count. The
    // histogram's length field also has to cover 524 bytes besides the title, which leaves 65535 -
    // 524 = 65011 characters.
    EXPECT_EQ(s.size(), (12 + 65535) + (18 + 65535) + (5 + 4 * 65535) + (8 + 4 * 65535) + (528 + 65011) + 11u);
}

TEST(DrawScriptLayer, FrameFlagsAndInactiveLayer) {
    CDrawScriptLayer layer(640);
    layer.DrawPoint({1, 1}, uint8_t{1});
    layer.SetClearOnNewFrame(false);
    layer.NewFrame();
    EXPECT_EQ(layer.GetSize(), 7u);
    layer.SetClearOnNewFrame(true);
    layer.NewFrame();
    EXPECT_EQ(layer.GetSize(), 0u);

    // Only reading a tree makes a layer inactive: drawing and the width are then ignored,
    // while Clear and the clearing flag still act.
    CData off;
    SetBool(off, tk::Active, false);
    SetInt32(off, tk::Version, 2);
    SetInt32(off, tk::FrameSizeX, 800);
    {
        CData withScript = off;
        // One whole palette-code point command of 7 bytes. It gives the inactive layer content, so
        // the later size checks can tell ignored drawing from a cleared buffer.
        SetBinary(withScript, tk::Buf, std::make_shared<CBinData>(Bytes{7, 0, 1, 0, 1, 0, 1}));
        layer.FromCData(withScript);
    }
    ASSERT_FALSE(layer.IsActive());
    layer.DrawLine({0, 0}, {1, 1}, uint8_t{1});
    layer.DrawHistogram({}, nullptr, 0, "t");
    layer.SetFrameSizeX(100);
    EXPECT_EQ(layer.GetSize(), 7u);
    EXPECT_EQ(layer.GetFrameSizeX(), 800);
    layer.SetClearOnNewFrame(false);
    EXPECT_FALSE(layer.GetClearOnNewFrame());
    layer.Clear();
    EXPECT_EQ(layer.GetSize(), 0u);

    // Copies carry the flags.
    CDrawScriptLayer copy(layer);
    EXPECT_FALSE(copy.IsActive());
    CDrawScriptLayer assigned(1);
    assigned = layer;
    EXPECT_FALSE(assigned.IsActive());
    EXPECT_EQ(assigned.GetFrameSizeX(), 800);
}

TEST(DrawScriptLayer, FullAndCompactForms) {
    CDrawScriptLayer layer(640);
    CData full;
    full.Add(tk::FrameSizeX, std::string("old"));  // replaced in place, keeps its position
    layer.ToCData(full, false);
    // Five entries and not six, because the old string under FrameSizeX was replaced by the
    // number.
    ASSERT_EQ(full.Count(), 5);
    const Token order[] = {tk::FrameSizeX, tk::Buf, tk::ClearOnNewFrame, tk::Active, tk::Version};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(full.At(i).key, order[i]) << i;
    EXPECT_EQ(full.At(0).value.GetType(), CData::dtInt32);
    EXPECT_EQ(full.At(0).value.GetInt32(), 640);
    EXPECT_EQ(full.At(1).value.GetBinary()->Size(), 0u);
    EXPECT_TRUE(full.At(2).value.GetBool());
    EXPECT_TRUE(full.At(3).value.GetBool());
    EXPECT_EQ(full.At(4).value.GetInt32(), 2);

    CData compact;
    layer.ToCData(compact, true);
    EXPECT_TRUE(compact.Empty());  // nothing to show
    layer.DrawLine({10, 20}, {30, 40}, uint8_t{5});
    layer.ToCData(compact, true);
    ASSERT_EQ(compact.Count(), 2);
    EXPECT_EQ(compact.At(0).key, tk::Buf);
    EXPECT_EQ(compact.At(0).value.GetBinary()->Size(), 11u);
    EXPECT_EQ(compact.At(1).key, tk::Dx);

    struct Case {
        const char* what;
        CData source;
        int32_t width;
        std::size_t size;
    };
    CData dx800 = compact;
    // 800 differs from both the layer's 640 and the default 320, so the result can only come from
    // Dx.
    SetInt32(dx800, tk::Dx, 800);
    CData bufOnly;
    bufOnly.Add(tk::Buf, compact.At(0).value.GetBinary());
    CData bufVersion = bufOnly;
    // The mere presence of Version, even as a string, changes how the tree is read: the missing
    // FrameSizeX then gives 0, whereas a tree without Version falls back to 320 for a missing Dx.
    bufVersion.Add(tk::Version, std::string("any"));
    CData wrongTypes;
    wrongTypes.Add(tk::Buf, std::string("not raw"));
    wrongTypes.Add(tk::Dx, int64_t{900});
    Case cases[] = {
        {"compact with Dx 800", dx800, 800, 11},
        {"Buf only", bufOnly, 320, 11},
        {"Buf and Version", bufVersion, 0, 11},
        {"wrong types give the defaults", wrongTypes, 320, 0},
        {"empty tree", CData(), 320, 0},
    };
    for (const Case& c : cases) {
        // The target starts with a width, a command and a clearing flag that differ from the
        // expected results. Reading has to replace all of them, even from an empty tree.
        CDrawScriptLayer l(1);
        l.DrawPoint({0, 0}, uint8_t{0});
        l.SetClearOnNewFrame(false);
        l.FromCData(c.source);
        EXPECT_EQ(l.GetFrameSizeX(), c.width) << c.what;
        EXPECT_EQ(l.GetSize(), c.size) << c.what;
        EXPECT_TRUE(l.GetClearOnNewFrame()) << c.what;
        EXPECT_TRUE(l.IsActive()) << c.what;
    }
}

TEST(DrawScriptLayer, ConcurrentDrawersNeverInterleave) {
    CDrawScriptLayer layer(640);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&layer, t] {
            for (int i = 0; i < 200; ++i) {
                layer.DrawText({t, i}, "thread", uint8_t(t), uint8_t{0}, 10);
                layer.DrawPolygon({{t, i}, {i, t}, {0, 0}}, uint32_t(t));
            }
        });
    }
    for (auto& th : threads) th.join();
    bool whole = false;
    // Each of the 8 threads draws 200 texts and 200 polygons. Both have count fields, so mixed
    // bytes would most likely throw the parser off and change the number of opcodes or clear
    // `whole`.
    EXPECT_EQ(ParseScript(layer.GetBuffer(), whole).size(), 8u * 400u);
    EXPECT_TRUE(whole);
}

TEST(EmptyDrawScriptLayer, DiscardsEverything) {
    CEmptyDrawScriptLayer empty;
    IDrawScriptLayer& l = empty;
    l.DrawLine({0, 0}, {1, 1}, uint8_t{1});
    // The null pointer comes with a count of 1000, so the empty layer must not touch the values.
    l.DrawHistogram({}, nullptr, 1000, "t");
    CData d;
    l.ToCData(d, false);
    EXPECT_TRUE(d.Empty());
}

}  // namespace
}  // namespace kwlib
