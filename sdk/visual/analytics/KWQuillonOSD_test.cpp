/*
 * Draws on-screen-drawing layers and checks the outcome, first from the calls kept by a recording
 * canvas, then from back-buffer pixels of a Direct3D 9 device. Hand-made input takes one path:
 * TScript builds the record bytes, Node stores them in a layer, Item wraps the layer tree, and
 * Info turns the finished item into a motion info. The tree has to be filled before Info gets it,
 * and layers have to be made visible, by ShowAll or through the detector's settings, before Draw
 * shows anything. The device tests also take a script written by the support library, so that
 * writer and reader are checked against each other.
 */
#include "sdk/visual/analytics/KWQuillonOSD.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "clientcommon/media/KWImage.h"
#include "common/KWTestDebugLines.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/osd.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWColorCodes.h"
#include "sdk/visual/analytics/KWDeviceCanvas.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw::visual {
namespace {

using TKind = TKWAnalyticsCanvasRecorder::TKind;

// A drawing-record stream, little-endian.
struct TScript {
    // Rows of the tables copy this out of a temporary TScript; the copy is made before the
    // temporary dies at the end of the full expression.
    std::vector<uint8_t> Bytes;
    // Keeps the low 16 bits, low byte first: 320 (0x0140) becomes 40 01. The wide parameter lets C
    // pass its halves without a cast.
    TScript& W(uint32_t v) { return Bytes.push_back(uint8_t(v)), Bytes.push_back(uint8_t(v >> 8)), *this; }
    // Low word first, so 0xFF123456 is stored as 56 34 12 FF.
    TScript& C(uint32_t v) { return W(v & 0xFFFF).W(v >> 16); }
    TScript& B(uint8_t v) { return Bytes.push_back(v), *this; }
    // Adds neither a length nor a terminator; the caller writes the count itself, which lets a
    // test declare more bytes than it supplies.
    TScript& S(const std::string& s) { return Bytes.insert(Bytes.end(), s.begin(), s.end()), *this; }
};

// One layer node: {"Name", "D": {"Dx", "Buf", "Str"}}.
IKWDataPtr Node(IKWDataPtr ANode, const std::string& AName, int32_t ADx, const std::vector<uint8_t>& ABuf,
                const std::string& AStr = "") {
    // Writes into the node it is given and returns that same node, so a root and a child added to
    // "Cdn" are filled alike.
    ANode->WriteString("Name", AName);
    IKWDataPtr d = ANode->WriteKWData("D");
    // Zero leaves "Dx" out altogether, which is how a test gets a layer without a frame width.
    if (ADx) d->WriteInteger("Dx", ADx);
    d->WriteRawData("Buf", ABuf);
    if (!AStr.empty()) d->WriteString("Str", AStr);
    return ANode;
}

// The metadata item of one root layer, with its root node for more.
IKWDataPtr Item(IKWDataPtr& ARoot) {
    // ARoot is an output: it refers to the "Osd" node inside the returned item, so what a test
    // writes through it later becomes part of the item.
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "QuillonOSD");
    ARoot = item->WriteKWData("Data")->WriteKWData("FrameInfo")->WriteKWData("Osd");
    return item;
}

// Gives null when no motion info is created or it lacks this interface, so callers assert the
// result before using it. The null argument means there is no source video frame.
IPtr<IKWQuillonOSD> Info(const IKWDataPtr& AItem) {
    InitMotionInfoClassLists();
    IKWMotionInfoPtr info = visual::CreateMotionInfo(AItem, nullptr);
    return info ? info.Query<IKWQuillonOSD>() : nullptr;
}

// Sets the flag on the layers directly, bypassing the settings; they start hidden, and a hidden
// layer is neither parsed nor drawn.
void ShowAll(IKWQuillonOSD& AInfo) {
    for (TKWQuillonOSDLayer* l : AInfo.GetLayerList()) l->SetVisible(true);
}

// The panel 320 x 240 at (10, 20) over a picture of unknown size (4:3): with Dx 320 a frame unit
// is a pixel.
const TKWMotionInfoRenderingData KRender = CreateRenderData({10, 20, 330, 260}, TKWRotationType::rt0, false);

// One stream and what it must draw. Lines and Triangles count primitives, so the checks multiply
// them by 2 and 3 to get vertices; the First fields are ignored when Lines is 0.
struct TCase {
    const char* Name;
    std::vector<uint8_t> Stream;
    size_t Lines, Triangles;
    D3DXVECTOR2 FirstStart, FirstEnd;  // of the first line (screen), when there are lines
    uint32_t FirstColor;
};

TEST(KWQuillonOSD, RecordsBecomeTheirLinesAndTriangles) {
    // Has to come before the table, whose rows look up colour codes while they are being built.
    InitColorCodes();
    const uint32_t code6 = GetQuillonColorByColorCode(6);
    // A zero here would make the coded line look the same as the invisible one, whose expected
    // colour is 0.
    ASSERT_NE(code6, 0u);
    // Screen positions are frame positions plus (10, 20), so the line from (1, 2) starts at (11,
    // 22). The circle of radius 10 has 8 sides: it starts at angle 0, (120, 120), and its next
    // corner lies at 45 degrees, 7.07107 along both axes from the centre (110, 120). The
    // histogram's separator lies 14 under its top: 100 + 14 + 20 = 134. Its payload length 20 is
    // four words of rectangle, an empty title's length, the value count 2 and two 4-byte values.
    const TCase cases[] = {
        {"line", {0x0A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0, 0, 0xFF}, 1, 0, {11, 22}, {13, 24}, 0xFF0000FF},
        {"coded line", TScript().W(11).W(1).W(2).W(3).W(4).B(6).Bytes, 1, 0, {11, 22}, {13, 24}, code6},
        {"code above 38 is invisible", TScript().W(11).W(1).W(2).W(3).W(4).B(200).Bytes, 1, 0, {11, 22}, {13, 24}, 0},
        {"24 is its opcode alone, 30 skips its length",
         TScript().W(24).W(30).W(5).S("abcde").W(10).W(5).W(6).W(7).W(8).C(0xFF00FF00).Bytes, 1, 0, {15, 26}, {17, 28}, 0xFF00FF00},
        {"rectangle", TScript().W(18).W(100).W(50).W(20).W(10).C(0xFFFF0000).Bytes, 4, 0, {110, 70}, {130, 70}, 0xFFFF0000},
        {"circle", TScript().W(2).W(100).W(100).W(10).C(0xFFFFFFFF).Bytes, 8, 0, {120, 120}, {117.07107f, 127.07107f}, 0xFFFFFFFF},
        {"cross", TScript().W(9).W(50).W(50).W(4).B(1).Bytes, 2, 0, {56, 66}, {64, 74}, GetQuillonColorByColorCode(1)},
        {"polygon", TScript().W(14).C(0xFF123456).W(3).W(0).W(0).W(10).W(0).W(10).W(10).Bytes, 3, 0, {10, 20}, {20, 20}, 0xFF123456},
        {"empty polygon", TScript().W(14).C(0xFF123456).W(0).Bytes, 0, 0, {}, {}, 0},
        {"filled rectangle", TScript().W(20).W(0).W(0).W(5).W(5).C(0xFF0000FF).Bytes, 0, 2, {}, {}, 0},
        {"point", TScript().W(6).W(30).W(30).C(0xFF0000FF).Bytes, 0, 8, {}, {}, 0},
        {"filled circle", TScript().W(5).W(30).W(30).W(9).B(2).Bytes, 0, 8, {}, {}, 0},
        // the separator line, and the bars after the lists: two triangles each
        {"histogram", TScript().W(25).W(20).W(0).W(100).W(64).W(40).W(0).W(2).C(1).C(3).Bytes, 1, 4, {10, 134}, {74, 134}, 0xFFFFFFFF},
    };
    for (const TCase& c : cases) {
        IKWDataPtr root;
        const IKWDataPtr item = Item(root);
        Node(root, "A", 320, c.Stream);
        const IPtr<IKWQuillonOSD> info = Info(item);
        ASSERT_TRUE(info) << c.Name;
        ShowAll(*info);
        TKWAnalyticsCanvasRecorder canvas;
        info->Draw(canvas, KRender);
        const auto lines = canvas.Of(TKind::LineList);
        const auto triangles = canvas.Of(TKind::TriangleList);
        // one call for all lines, one for all triangles
        ASSERT_EQ(lines.size(), c.Lines ? 1u : 0u) << c.Name;
        // Summed over the calls because a case without triangles makes no call, and there would be
        // no first element to read.
        size_t triangleVertices = 0;
        for (const auto& t : triangles) triangleVertices += t.Vertices.size();
        EXPECT_LE(triangles.size(), 1u) << c.Name;
        EXPECT_EQ(triangleVertices, c.Triangles * 3) << c.Name;
        // Without lines the list is empty and lines[0] below would not exist.
        if (!c.Lines) continue;
        ASSERT_EQ(lines[0].Vertices.size(), c.Lines * 2) << c.Name;
        const TKWScreenVertex& a = lines[0].Vertices[0];
        const TKWScreenVertex& b = lines[0].Vertices[1];
        EXPECT_NEAR(a.x, c.FirstStart.x, 1e-3) << c.Name;
        EXPECT_NEAR(a.y, c.FirstStart.y, 1e-3) << c.Name;
        EXPECT_NEAR(b.x, c.FirstEnd.x, 1e-3) << c.Name;
        EXPECT_NEAR(b.y, c.FirstEnd.y, 1e-3) << c.Name;
        EXPECT_EQ(a.color, c.FirstColor) << c.Name;
    }
}

// The text record announces 10 bytes and has 4. The line before it must survive, the text must not
// appear, and the second draw must not parse the stream again.
TEST(KWQuillonOSD, ACutRecordKeepsWhatCameBeforeAndIsLoggedOnce) {
    IKWDataPtr root;
    const IKWDataPtr item = Item(root);
    // a line, then a text declaring 10 bytes with 4 left
    Node(root, "A", 320, TScript().W(10).W(1).W(1).W(50).W(1).C(0xFFFFFFFF).W(12).W(5).W(5).C(1).C(2).W(12).W(10).S("abcd").Bytes);
    const IPtr<IKWQuillonOSD> info = Info(item);
    ASSERT_TRUE(info);
    ShowAll(*info);
    TKWTestDebugLines log;
    TKWAnalyticsCanvasRecorder canvas;
    info->Draw(canvas, KRender);
    info->Draw(canvas, KRender);
    EXPECT_EQ(log.Count("Error parsing OSD. Msg: Read out of bound"), 1);
    ASSERT_EQ(info->GetLayerList()[0]->Objects().size(), 1u);
    // The recorder gathers calls over both draws, hence two line lists from one object.
    EXPECT_EQ(canvas.Of(TKind::LineList).size(), 2u);  // the line, in both draws
    EXPECT_TRUE(canvas.Of(TKind::Text).empty());

    // hostile streams are refused without reading past them: counts far beyond the block
    for (const std::vector<uint8_t>& bad : {TScript().W(14).C(1).W(0xFFFF).W(1).Bytes, TScript().W(25).W(600).W(0).W(0).W(9).W(9).W(0).W(0xFFFF).Bytes,
                                            TScript().W(40).W(0xFFFF).Bytes, TScript().W(2).B(1).Bytes}) {
        // The four streams are a polygon announcing 65535 points with one word left, a histogram
        // announcing 65535 values with none left, an opcode whose 65535-byte payload is absent,
        // and a circle cut inside its first word.
        IKWDataPtr r;
        const IKWDataPtr i = Item(r);
        Node(r, "A", 320, bad);
        const IPtr<IKWQuillonOSD> o = Info(i);
        ASSERT_TRUE(o);
        ShowAll(*o);
        TKWAnalyticsCanvasRecorder c;
        o->Draw(c, KRender);
        EXPECT_TRUE(o->GetLayerList()[0]->Objects().empty());
    }
    // The log has been collecting since before the first draw: one message from the cut text and
    // one from each of the four streams.
    EXPECT_EQ(log.Count("Error parsing OSD. Msg: Read out of bound"), 5);
}

TEST(KWQuillonOSD, LayerTreeSettingsFrameSpaceAndInfoBox) {
    IKWDataPtr root;
    const IKWDataPtr item = Item(root);
    const std::vector<uint8_t> line = TScript().W(10).W(0).W(0).W(160).W(0).C(0xFFFFFFFF).Bytes;
    Node(root, "A", 320, line, "x");
    IKWDataPtr children = root->WriteKWData("Cdn");
    Node(children->AddKWData(), "B", 160, line, "y\nz");
    Node(children->AddKWData(), "NoWidth", 0, line);
    const IPtr<IKWQuillonOSD> info = Info(item);
    ASSERT_TRUE(info);
    // An ID is the path from the root with a star after each name, so B under A is "A*B*". The
    // settings find a layer's node by this ID.
    EXPECT_EQ(info->GetOSDNodes()->FID, "A*");
    ASSERT_EQ(info->GetOSDNodes()->GetChildCount(), 2);
    EXPECT_EQ(info->GetOSDNodes()->GetChildByIndex(0)->FID, "A*B*");
    EXPECT_EQ(info->GetOSDNodes()->GetChildByIndex(2), nullptr);
    ASSERT_EQ(info->GetLayerList().size(), 3u);

    // every layer starts hidden: no settings, or settings not yet changed, draw nothing
    TKWQuillonOSDDisplayDetector detector(TGUID{}, nullptr);
    detector.UpDate(IKWMotionInfoPtr(info.Query<IKWMotionInfo>()), -1);
    TKWQuillonOSDDisplayDetectorSettings settings;
    TKWAnalyticsCanvasRecorder none;
    detector.Draw(none, KRender, nullptr);
    // Shows nothing but still matters: this draw enters the three layers into the settings as
    // hidden nodes, which the Node calls below dereference.
    detector.Draw(none, KRender, &settings);
    EXPECT_TRUE(none.Calls.empty());
    ASSERT_EQ(settings.Nodes().size(), 3u);
    for (const char* id : {"A*", "A*B*", "A*NoWidth*"}) settings.Node(id)->FVisible = true;
    // the choice survives the settings' tree form
    TKWQuillonOSDDisplayDetectorSettings reloaded;
    // Goes through bytes, so the reloaded settings share no nodes with the first ones and the
    // choice has to come from the saved form.
    reloaded.LoadFromKWData(CreateKWDataFromBytes(settings.SaveToKWData()->SaveToBytes()));
    ASSERT_EQ(reloaded.Nodes().size(), 3u);
    EXPECT_TRUE(reloaded.Node("A*B*")->FVisible);

    TKWAnalyticsCanvasRecorder canvas;
    detector.Draw(canvas, KRender, &reloaded);
    // both lines in one call: A's across half its 320 units, B's across all its 160; the layer
    // without a frame width is skipped
    const auto lists = canvas.Of(TKind::LineList);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].Vertices.size(), 4u);
    // A maps 160 of 320 units onto a 320-pixel panel: 160 * 1 + 10 = 170. B has only 160 units, so
    // its scale is 2: 160 * 2 + 10 = 330.
    EXPECT_FLOAT_EQ(lists[0].Vertices[1].x, 170);
    EXPECT_FLOAT_EQ(lists[0].Vertices[3].x, 330);
    // The height follows from the width and the 4:3 picture: 320 * 3 / 4 = 240, and 160 * 3 / 4 =
    // 120 for B.
    EXPECT_EQ(info->GetLayerList()[0]->FrameSizeY(), 240);
    EXPECT_EQ(info->GetLayerList()[1]->FrameSizeY(), 120);
    // the info box: the texts of the shown layers, one a line
    const auto texts = canvas.Of(TKind::Text);
    ASSERT_EQ(texts.size(), 1u);
    // The line feed inside B's text comes out as a carriage return and line feed, like the breaks
    // between layers; the layer without a text adds no blank line.
    EXPECT_EQ(texts[0].Text, "x\r\ny\r\nz");
    EXPECT_EQ(texts[0].Format, uint32_t(DT_WORDBREAK));
    EXPECT_EQ(canvas.Of(TKind::FillRect).at(0).Color, 0xA0202020u);

    // a 16:9 picture: 320 units across give 180 down
    const TPoint wide{1920, 1080};
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 640, 360}, DefaultZoomRect, false, &wide);
    info->Draw(canvas, render);
    // The same layer had 240 above, so the height follows the picture of the current draw and is
    // not fixed by the first: 320 * 1080 / 1920 = 180.
    EXPECT_EQ(info->GetLayerList()[0]->FrameSizeY(), 180);
}

// What the support library's OSD tree writes for a frame, drawn on the device.
class KWQuillonOSDOnDevice : public kw::testing::TDirectXTest {
protected:
    void SetUp() override {
        // The size matches the panel and the frame width of 320 used below, so a frame unit is one
        // pixel and record coordinates can be looked up in the picture directly.
        Monitors = {{"\\\\.\\DISPLAY1", 320, 240, true}};
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use Dx
        // without checking it again.
        ASSERT_TRUE(Dx && Dx->D3DDevice());
    }
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
};

TEST_F(KWQuillonOSDOnDevice, TheSupportLibrarysScriptIsDrawnIntoItsShapes) {
    kwlib::COsdTree tree;
    kwlib::COsdNodePtr node = tree.GetNode("Counter");
    kwlib::IDrawScriptLayer& layer = tree.GetNodeLayer(node.get());
    layer.SetFrameSizeX(320);
    layer.DrawLine({20, 10}, {200, 10}, 0xFFFF0000u);
    layer.DrawRect({20, 40, 100, 60}, 0xFF00FF00u);
    layer.DrawText({200, 40}, std::string("OSD"), 0xFFFFFFFFu, 0xFF0000FFu, 20);
    std::vector<int32_t> values(128);
    // One value per pixel of the 128-wide histogram: columns 20 to 83 stay empty and bars start at
    // x = 20 + 64 = 84.
    for (int32_t i = 0; i < 128; ++i) values[size_t(i)] = i < 64 ? 0 : 100;
    layer.DrawHistogram({20, 150, 128, 60}, values.data(), 128, "Hist");
    kwlib::CData frame;
    tree.ToFrameInfo(frame, kwlib::CTimestampSet{1000, 1000, 1000}, kwlib::COsdTree::kCompact);
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(frame)));
    kwlib::CDataSerialWrite(frame, reinterpret_cast<char*>(bytes.data()));
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "QuillonOSD");
    // The library's serialized bytes are read back as a data tree here, so the test also depends
    // on both sides sharing one stream form.
    item->WriteKWData("Data", CreateKWDataFromBytes(bytes));

    if (const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT")) {
        // The leading 1 is odd, which tells the fuzz target that the rest is a whole metadata
        // item. The seed is written only when the environment variable is set.
        std::vector<uint8_t> seed{1};
        const std::vector<uint8_t> tree = item->SaveToBytes();
        seed.insert(seed.end(), tree.begin(), tree.end());
        std::ofstream(std::string(root) + "/sdk/visual/analytics/fuzz-corpus/KWQuillonOSD/support_library_script", std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }

    const IPtr<IKWQuillonOSD> info = Info(item);
    ASSERT_TRUE(info);
    ShowAll(*info);
    IDirect3DDevice9* dev = Dx->D3DDevice();
    // Opaque black is what the later checks take as "nothing drawn here".
    Dx->ClearTarget(0xFF000000);
    dev->BeginScene();
    TKWDeviceCanvas canvas(*Dx);
    info->Draw(canvas, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false));
    dev->EndScene();
    const kw::testing::TPicture p = kw::testing::ReadBack(dev, Dx->BackBuffer());

    // the line along row 10
    int red = 0;
    for (uint32_t x = 20; x < 200; ++x)
        for (uint32_t y = 9; y <= 11; ++y) red += p.At(x, y) == 0xFFFF0000u;
    // The line covers 180 columns; the three rows allow for where rasterization puts it, and 175
    // leaves room for its ends.
    EXPECT_GE(red, 175);
    // the rectangle's outline, nothing inside
    int green = 0;
    // Samples only the top and left sides, away from the corners: 96 columns and 56 rows, with 4
    // pixels of slack. Either of two neighbouring rows or columns may hold the side.
    for (uint32_t x = 22; x < 118; ++x) green += (p.At(x, 40) == 0xFF00FF00u || p.At(x, 39) == 0xFF00FF00u);
    for (uint32_t y = 42; y < 98; ++y) green += (p.At(20, y) == 0xFF00FF00u || p.At(19, y) == 0xFF00FF00u);
    EXPECT_GE(green, 96 + 56 - 4);
    EXPECT_EQ(p.At(60, 70), 0xFF000000u);
    // the text: a blue box at its place, white glyphs inside its outline
    int32_t l = 320, t = 240, r = 0, b = 0;
    // Finds the bounding box of the blue pixels. The edges start reversed, so if no blue is found
    // r - l is negative and the size checks fail.
    for (int32_t y = 30; y < 70; ++y)
        for (int32_t x = 190; x < 260; ++x)
            if (p.At(uint32_t(x), uint32_t(y)) == 0xFF0000FFu) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    EXPECT_NEAR(l, 201, 1);
    EXPECT_NEAR(t, 41, 1);
    EXPECT_GT(r - l, 20);
    EXPECT_GT(b - t, 12);
    int ink = 0;
    // Red tells glyph from box: it is 0 in the blue background and 255 in white, so faint glyph
    // edges under the threshold do not count.
    for (int32_t y = t + 1; y < b; ++y)
        for (int32_t x = l + 1; x < r; ++x) ink += (p.At(uint32_t(x), uint32_t(y)) & 0xFF0000) > 0xC00000;
    EXPECT_GT(ink, 40);
    // the histogram: its separator 14 pixels under the top, bars half white over black where the
    // values are, none where they are 0, up to the separator
    int separator = 0;
    for (uint32_t x = 22; x < 146; ++x) separator += p.At(x, 164) == 0xFFFFFFFFu || p.At(x, 163) == 0xFFFFFFFFu;
    EXPECT_GE(separator, 120);
    for (uint32_t x : {90u, 120u, 140u}) {
        for (uint32_t y : {170u, 190u, 208u}) {
            const uint32_t c = p.At(x, y);
            // White at half opacity over black gives about 128 in each channel.
            EXPECT_NEAR(int(c & 0xFF), 0x80, 2) << x << "," << y;
        }
    }
    for (uint32_t x : {25u, 50u, 80u})
        for (uint32_t y : {170u, 190u, 208u}) EXPECT_EQ(p.At(x, y), 0xFF000000u) << x << "," << y;
}

TEST_F(KWQuillonOSDOnDevice, PicturesOfTheLayerAreStretchedOverTheirRectangleWithTheirOpacity) {
    // 4 x 2: the left half red, the right half blue
    IKWImagePtr picture = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 4, 2);
    AVFrame* f = picture->GetAVFrame();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Rows are stepped by linesize, which may be larger than the 16 bytes of four pixels.
            uint8_t* px = f->data[0] + y * f->linesize[0] + x * 4;
            // Bytes run blue, green, red, alpha, so 255 in px[2] makes the left half red.
            px[0] = x < 2 ? 0 : 255, px[1] = 0, px[2] = x < 2 ? 255 : 0, px[3] = 255;
        }
    IKWDataPtr root;
    const IKWDataPtr item = Item(root);
    // Each payload of 13 bytes is four words of rectangle, one byte of opacity and a 4-byte
    // picture number.
    Node(root, "P", 320,
         TScript().W(26).W(13).W(40).W(40).W(80).W(40).B(255).C(5)    // opaque
             .W(26).W(13).W(160).W(40).W(80).W(40).B(128).C(5)       // half
             .W(26).W(13).W(40).W(150).W(80).W(40).B(255).C(9).Bytes);  // no such picture
    // Node has already written "D", so it is read back and extended; this must happen before Info.
    IKWDataPtr pic = root->ReadKWData("D")->WriteKWData("Pics")->AddKWData();
    pic->WriteInteger("Id", 5);
    const IKWMemPtr mem = picture->SaveToKWMem();
    pic->WriteRawData("RawData", std::vector<uint8_t>(mem->GetBytePtr(), mem->GetBytePtr() + mem->GetSize()));
    const IPtr<IKWQuillonOSD> info = Info(item);
    ASSERT_TRUE(info);
    ShowAll(*info);
    IDirect3DDevice9* dev = Dx->D3DDevice();
    Dx->ClearTarget(0xFF000000);
    dev->BeginScene();
    TKWDeviceCanvas canvas(*Dx);
    info->Draw(canvas, CreateRenderData({0, 0, 320, 240}, TKWRotationType::rt0, false));
    dev->EndScene();
    const kw::testing::TPicture p = kw::testing::ReadBack(dev, Dx->BackBuffer());
    auto near = [](uint32_t c, int r, int g, int b) {
        return std::abs(int((c >> 16) & 0xFF) - r) <= 12 && std::abs(int((c >> 8) & 0xFF) - g) <= 12 && std::abs(int(c & 0xFF) - b) <= 12;
    };
    // The first rectangle spans x 40 to 120 and changes colour at 80. Each source pixel is 20
    // wide, so x = 60 lies between two red ones and filtering cannot mix in blue. The second
    // rectangle is sampled likewise around its middle at 200.
    EXPECT_TRUE(near(p.At(60, 60), 255, 0, 0)) << std::hex << p.At(60, 60);
    EXPECT_TRUE(near(p.At(100, 60), 0, 0, 255)) << std::hex << p.At(100, 60);
    EXPECT_TRUE(near(p.At(180, 60), 128, 0, 0)) << std::hex << p.At(180, 60);
    EXPECT_TRUE(near(p.At(220, 60), 0, 0, 128)) << std::hex << p.At(220, 60);
    // Five pixels left of the first rectangle, to show that the stretched picture does not spill
    // over.
    EXPECT_EQ(p.At(35, 60), 0xFF000000u);
    EXPECT_EQ(p.At(80, 170), 0xFF000000u);  // the unknown picture
}

}  // namespace
}  // namespace kw::visual
