/*
 * Pins the bytes that the draw calls record, then checks how a layer cuts, clears and stores them.
 * The first test runs one call per fresh layer and compares the whole script, so a wrong field
 * width or order shows at once. The later tests rely on that layout and look at sizes and single
 * fields: counts cut to 16 bits, the clear and active flags, and the empty layer that records
 * nothing. The last two send layers through the compact and the full tree form, including trees
 * with absent, mistyped or broken items. The tests share no layer, only the process-wide token
 * container.
 */
#include "legacy/lib2x/osd/DrawScriptLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

using Bytes = std::vector<uint8_t>;
using P = CDrawScriptLayer::TPoint;

// Tree items are keyed by number; going through the same container as the layer makes "Buf" here
// the same key as "Buf" there.
int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The array has to be sized before its elements are written; an empty list gives a polygon of no
// points, which the "empty polygon" case needs.
CDrawScriptLayer::TPolygon Points(std::initializer_list<P> points) {
  CDrawScriptLayer::TPolygon out;
  out.SetSize(static_cast<int>(points.size()));
  int i = 0;
  for (const P& p : points)
    out[i++] = p;
  return out;
}

// The inputs are picked to show narrowing: x = 0x12345 keeps 0x2345 (bytes 45 23), -1 becomes FF
// FF, and code 0x1FF keeps FF. Rectangles are given as left, top, right, bottom but recorded with
// width and height: {10, 20, 15, 60} gives 5 and 40, and a right edge of 5 gives -5, bytes FB FF.
TEST(Lib2xDrawScriptLayer, EveryOpcodeInBothColourForms) {
  // Four different bytes, so a swapped order can't pass: the low byte comes first, 33 22 11 80.
  const uint32_t colour = 0x80112233u;
  const uint32_t background = 0x01020304u;
  struct Case {
    const char* what;
    std::function<void(CDrawScriptLayer&)> draw;
    // The whole script, not just its start, so stray trailing bytes fail as well. A text has no
    // terminating zero: "Hi" with two colours takes 18 bytes of fields and 2 of text.
    Bytes want;
  } cases[] = {
      {"circle", [&](CDrawScriptLayer& l) { l.DrawCircle({1, 2}, 3, colour); },
       {2, 0, 1, 0, 2, 0, 3, 0, 0x33, 0x22, 0x11, 0x80}},
      {"circle code", [](CDrawScriptLayer& l) { l.DrawCircle({1, 2}, 3, 7); }, {3, 0, 1, 0, 2, 0, 3, 0, 7}},
      {"filled circle", [&](CDrawScriptLayer& l) { l.DrawFilledCircle({-1, 2}, 3, colour); },
       {4, 0, 0xFF, 0xFF, 2, 0, 3, 0, 0x33, 0x22, 0x11, 0x80}},
      {"filled circle code", [](CDrawScriptLayer& l) { l.DrawFilledCircle({1, 2}, 3, 0x1FF); },
       {5, 0, 1, 0, 2, 0, 3, 0, 0xFF}},
      {"point", [&](CDrawScriptLayer& l) { l.DrawPoint({0x12345, 6}, colour); },
       {6, 0, 0x45, 0x23, 6, 0, 0x33, 0x22, 0x11, 0x80}},
      {"point code", [](CDrawScriptLayer& l) { l.DrawPoint({5, 6}, 9); }, {7, 0, 5, 0, 6, 0, 9}},
      {"x", [&](CDrawScriptLayer& l) { l.DrawX({5, 6}, 4, colour); },
       {8, 0, 5, 0, 6, 0, 4, 0, 0x33, 0x22, 0x11, 0x80}},
      {"x code", [](CDrawScriptLayer& l) { l.DrawX({5, 6}, 4, 1); }, {9, 0, 5, 0, 6, 0, 4, 0, 1}},
      {"line", [&](CDrawScriptLayer& l) { l.DrawLine({1, 2}, {300, 4}, colour); },
       {10, 0, 1, 0, 2, 0, 0x2C, 1, 4, 0, 0x33, 0x22, 0x11, 0x80}},
      {"line code", [](CDrawScriptLayer& l) { l.DrawLine({1, 2}, {3, 4}, 2); }, {11, 0, 1, 0, 2, 0, 3, 0, 4, 0, 2}},
      {"text", [&](CDrawScriptLayer& l) { l.DrawText({1, 2}, "Hi", colour, background, 12); },
       {12, 0, 1, 0, 2, 0, 0x33, 0x22, 0x11, 0x80, 4, 3, 2, 1, 12, 0, 2, 0, 'H', 'i'}},
      {"text string", [&](CDrawScriptLayer& l) { l.DrawText({1, 2}, std::string("Hi"), colour, background, 12); },
       {12, 0, 1, 0, 2, 0, 0x33, 0x22, 0x11, 0x80, 4, 3, 2, 1, 12, 0, 2, 0, 'H', 'i'}},
      {"text code", [](CDrawScriptLayer& l) { l.DrawText({1, 2}, "abc", 3, 4, 10); },
       {13, 0, 1, 0, 2, 0, 3, 4, 10, 0, 3, 0, 'a', 'b', 'c'}},
      {"empty text code", [](CDrawScriptLayer& l) { l.DrawText({1, 2}, std::string(), 3, 4, 10); },
       {13, 0, 1, 0, 2, 0, 3, 4, 10, 0, 0, 0}},
      {"polygon", [&](CDrawScriptLayer& l) { l.DrawPolygon(Points({{1, 2}, {3, 4}}), colour); },
       {14, 0, 0x33, 0x22, 0x11, 0x80, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0}},
      {"polygon code", [](CDrawScriptLayer& l) { l.DrawPolygon(Points({{1, 2}}), 5); }, {15, 0, 5, 1, 0, 1, 0, 2, 0}},
      {"empty polygon", [&](CDrawScriptLayer& l) { l.DrawPolygon(Points({}), colour); },
       {14, 0, 0x33, 0x22, 0x11, 0x80, 0, 0}},
      {"filled polygon", [&](CDrawScriptLayer& l) { l.DrawFilledPolygon(Points({{1, 2}}), colour); },
       {16, 0, 0x33, 0x22, 0x11, 0x80, 1, 0, 1, 0, 2, 0}},
      {"filled polygon code", [](CDrawScriptLayer& l) { l.DrawFilledPolygon(Points({{1, 2}}), 6); },
       {17, 0, 6, 1, 0, 1, 0, 2, 0}},
      {"rect", [&](CDrawScriptLayer& l) { l.DrawRect({10, 20, 15, 60}, colour); },
       {18, 0, 10, 0, 20, 0, 5, 0, 40, 0, 0x33, 0x22, 0x11, 0x80}},
      {"rect code", [](CDrawScriptLayer& l) { l.DrawRect({10, 20, 5, 60}, 8); },
       {19, 0, 10, 0, 20, 0, 0xFB, 0xFF, 40, 0, 8}},
      {"filled rect", [&](CDrawScriptLayer& l) { l.DrawFilledRect({10, 20, 15, 60}, colour); },
       {20, 0, 10, 0, 20, 0, 5, 0, 40, 0, 0x33, 0x22, 0x11, 0x80}},
      {"filled rect code", [](CDrawScriptLayer& l) { l.DrawFilledRect({0, 0, 1, 2}, 3); },
       {21, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3}},
      {"arrow", [&](CDrawScriptLayer& l) { l.DrawArrow({1, 2}, {3, 4}, colour); },
       {22, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0x33, 0x22, 0x11, 0x80}},
      {"arrow code", [](CDrawScriptLayer& l) { l.DrawArrow({1, 2}, {3, 4}, 4); }, {23, 0, 1, 0, 2, 0, 3, 0, 4, 0, 4}},
  };
  for (const Case& c : cases) {
    // A fresh layer per case, as commands are appended and an earlier one would shift the bytes.
    CDrawScriptLayer layer;
    c.draw(layer);
    EXPECT_EQ(layer.GetScript(), c.want) << c.what;
  }

  // A picture: count 13, rectangle, alpha, the id, and a private copy of the image.
  CDrawScriptLayer layer;
  CKWImage image;
  // Pixel format 1 is the gray one, at one byte a pixel, so the first byte is the first pixel.
  image.CreateBySizeInPixels(1, 4, 2);
  image.GetPtrAs<uint8_t>()[0] = 77;
  // Alpha is one byte, so 0x180 is recorded as 0x80. The count 13 covers what follows it: 8 bytes
  // of rectangle, 1 of alpha and 4 of id.
  layer.DrawPicture({1, 2, 5, 4}, image, 0x180);
  // Changing the source between the two draws shows whether picture 0 owns its pixels: it must
  // still hold 77 below.
  image.GetPtrAs<uint8_t>()[0] = 1;
  layer.DrawPicture({1, 2, 5, 4}, image, 9);
  EXPECT_EQ(layer.GetScript(), (Bytes{26, 0, 13, 0, 1, 0, 2, 0, 4, 0, 2, 0, 0x80, 0, 0, 0, 0,  //
                                      26, 0, 13, 0, 1, 0, 2, 0, 4, 0, 2, 0, 9, 1, 0, 0, 0}));
  ASSERT_EQ(layer.GetPictureCount(), 2);
  EXPECT_EQ(layer.GetPicture(0).image->GetPtrAs<uint8_t>()[0], 77);
  EXPECT_EQ(layer.GetPicture(1).id, 1);
  // Clear drops the pictures along with the script, so the next id starts again at 0 instead of
  // going on with 2.
  layer.Clear();
  layer.DrawPicture({0, 0, 1, 1}, image, 0);
  EXPECT_EQ(layer.GetPicture(0).id, 0);
}

TEST(Lib2xDrawScriptLayer, OversizedTextsAndPolygonsAreCutToTheirFields) {
  CDrawScriptLayer layer;
  // Without the cut, the low 16 bits of 70000 would announce 4464 bytes while 70000 followed, and
  // a reader would take text for opcodes.
  const std::string text(70000, 'a');
  layer.DrawText({0, 0}, text, 1, 2, 3);
  Bytes script = layer.GetScript();
  // The 12 bytes ahead of the text are opcode 2, position 4, two colour codes 2, font size 2 and
  // length 2.
  ASSERT_EQ(script.size(), 12u + 65535u);
  EXPECT_EQ(script[10] | script[11] << 8, 65535);

  layer.Clear();
  CDrawScriptLayer::TPolygon many;
  // Ten points more than 16 bits can count to, plus one; x holds the index, so the last point kept
  // can be recognised.
  many.SetSize(65536 + 10);
  for (int i = 0; i < many.GetSize(); ++i)
    many[i] = {i, -i};
  layer.DrawFilledPolygon(many, 4);
  script = layer.GetScript();
  // The fixed part is opcode 2, colour code 1 and count 2; each point adds 4 bytes.
  ASSERT_EQ(script.size(), 5u + 4u * 65535u);
  EXPECT_EQ(script[3] | script[4] << 8, 65535);
  // The last point written is the 65535th.
  EXPECT_EQ(script[script.size() - 4] | script[script.size() - 3] << 8, 65534);
}

TEST(Lib2xDrawScriptLayer, ActiveFlagClearingAndCapacity) {
  CDrawScriptLayer layer;
  // At least, not exactly: a vector may reserve more than it was asked for.
  EXPECT_GE(layer.GetScriptCapacity(), CDrawScriptLayer::kReservedBytes);
  for (int i = 0; i < 300; ++i)
    layer.DrawLine({i, i}, {i + 1, i + 1}, 3);  // 3300 bytes: past the reserve
  // Each line with a colour code takes 11 bytes, so 300 of them outgrow the 2000 reserved and the
  // capacity read here is a grown one.
  const std::size_t capacity = layer.GetScriptCapacity();
  layer.NewFrame();
  EXPECT_TRUE(layer.GetScript().empty());
  // Clearing keeps the memory, so a later frame of the same size needs no new allocation.
  EXPECT_EQ(layer.GetScriptCapacity(), capacity);

  layer.SetClearOnNewFrame(false);
  layer.DrawPoint({1, 1}, 1);
  layer.NewFrame();
  // With clearing off, the one point command survives the new frame: opcode 2, x and y 4, code 1.
  EXPECT_EQ(layer.GetScript().size(), 7u);

  // An inactive layer ignores drawing and width changes: the script stays at 7 bytes and the width
  // at the default 640.
  layer.SetActive(false);
  layer.DrawPoint({1, 1}, 1);
  layer.SetFrameSizeX(123);
  EXPECT_EQ(layer.GetScript().size(), 7u);
  EXPECT_EQ(layer.GetFrameSizeX(), 640);
  // The clear flag and NewFrame still work while the layer is inactive, so old drawings can be
  // removed from it.
  layer.SetClearOnNewFrame(true);
  layer.NewFrame();
  EXPECT_TRUE(layer.GetScript().empty());

  CEmptyDrawScriptLayer empty;
  EXPECT_EQ(empty.GetFrameSizeX(), 320);
  empty.DrawPoint({1, 1}, 1);
  // The view has no pixels at all; an empty layer has to accept the call and record nothing.
  DrawGrayPicture({0, 0, 1, 1}, 0, TCImageView<TTGray>(), empty);
  empty.SetFrameSizeX(800);
  EXPECT_EQ(empty.GetFrameSizeX(), 800);
  EXPECT_TRUE(empty.GetScript().empty());
  CRefData tree;
  empty.ToRefData(tree, false);
  EXPECT_EQ(tree->Count(), 0);
}

TEST(Lib2xDrawScriptLayer, BothTreeFormsRoundTripWithPictures) {
  TCImageView<TTGray> gray;
  // Each pixel gets the value 10 * y + x, so its position can be read back: (5, 2) must hold 25
  // whatever padding the rows have.
  gray.Create(6, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      gray.At(x, y).y = static_cast<uint8_t>(10 * y + x);
  TCImageView<TTYUV> yuv;
  yuv.Create(2, 2);
  yuv.At(1, 1).y = 200;
  yuv.At(1, 1).u = 100;

  CDrawScriptLayer layer;
  layer.SetFrameSizeX(704);
  layer.DrawLine({1, 2}, {3, 4}, 5);
  DrawGrayPicture({0, 0, 6, 3}, 255, gray, layer);
  DrawYuvPicture({10, 10, 12, 12}, 128, yuv, layer);
  gray.At(0, 0).y = 99;  // the layer keeps what was drawn

  for (bool compact : {true, false}) {
    CRefData tree;
    layer.ToRefData(tree, compact);
    // "Version" is what tells the reader which form it has, so the compact one must not carry it.
    EXPECT_EQ(tree->HasKey(Token("Version")), !compact);
    CDrawScriptLayer back;
    // Goes through the serialised bytes and not just the tree in memory, so the item types and the
    // image data have to survive storage too.
    back.FromRefData(CRefData(tree->ToKWMem()));
    EXPECT_EQ(back.GetScript(), layer.GetScript());
    EXPECT_EQ(back.GetFrameSizeX(), 704);
    ASSERT_EQ(back.GetPictureCount(), 2);
    const CKWImage& g = *back.GetPicture(0).image;
    EXPECT_EQ(g.GetPixelFormat(), 1);
    ASSERT_EQ(g.GetDxInPixels(), 6);
    // 0 is the value at the time of drawing; 99 here would mean the layer still pointed at the
    // caller's pixels.
    EXPECT_EQ(g.GetPtrAs<uint8_t>(0, 0)[0], 0);
    EXPECT_EQ(g.GetPtrAs<uint8_t>(5, 2)[0], 25);
    const CKWImage& c = *back.GetPicture(1).image;
    EXPECT_EQ(c.GetPixelFormat(), 3);
    EXPECT_EQ(c.GetPtrAs<TTYUV>(1, 1)->y, 200);
    EXPECT_EQ(c.GetPtrAs<TTYUV>(1, 1)->u, 100);
    EXPECT_EQ(back.GetPicture(1).id, 1);
  }

  // Empty scripts: the compact form writes nothing, the full form an empty "Buf" and "PicList".
  CDrawScriptLayer none;
  CRefData compact, full;
  none.ToRefData(compact, true);
  EXPECT_EQ(compact->Count(), 0);
  none.ToRefData(full, false);
  EXPECT_EQ(full->GetMem(Token("Buf")).GetSize(), 0);
  CRefData list;
  // Asking for the item itself tells a list that is present but empty from one that was left out.
  ASSERT_TRUE(full->FindRefData(Token("PicList"), list));
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(full->GetInt(Token("Version"), 0), 2);
}

TEST(Lib2xDrawScriptLayer, ReadingDefaultsAndBadPictures) {
  CDrawScriptLayer layer;
  // Both settings are moved off their defaults first, so the checks below show that reading
  // replaces them and doesn't just leave them alone.
  layer.SetClearOnNewFrame(false);
  layer.SetFrameSizeX(99);
  CRefData compact;
  compact->AddInt(Token("Dx"), 7);
  compact->SetString(Token("Dx"), "wide");  // wrong type: the default
  layer.FromRefData(compact);
  // The compact form falls back to 320, not to the 640 of a new layer.
  EXPECT_EQ(layer.GetFrameSizeX(), 320);
  EXPECT_TRUE(layer.GetClearOnNewFrame());
  EXPECT_TRUE(layer.IsActive());
  EXPECT_TRUE(layer.GetScript().empty());

  CRefData full;
  // The presence of "Version" alone selects the full form; its type and value don't matter.
  full->AddString(Token("Version"), "any");
  full->AddBool(Token("Active"), false);
  full->AddInt(Token("ClearOnNewFrame"), 0);  // not a Bool: true
  // The returned handle refers to the list inside the tree, so items appended to it later are seen
  // by the reader.
  CRefData pics = full->AddRefData(Token("PicList"), CRefData());
  CRefData item;
  item->AddString(Token("Id"), "3");  // not an Int: 0
  pics->AppendRefData(item);          // no "RawData": a 16 x 1 gray image
  layer.FromRefData(full);
  // The full form has a different fallback for a missing width: 0, where the compact one takes
  // 320.
  EXPECT_EQ(layer.GetFrameSizeX(), 0);
  EXPECT_FALSE(layer.IsActive());
  EXPECT_TRUE(layer.GetClearOnNewFrame());
  ASSERT_EQ(layer.GetPictureCount(), 1);
  EXPECT_EQ(layer.GetPicture(0).id, 0);
  EXPECT_EQ(layer.GetPicture(0).image->GetDxInPixels(), 16);
  EXPECT_EQ(layer.GetPicture(0).image->GetDyInPixels(), 1);

  // RawData that is no image: "Wrong format", and the layer is as it was.
  CRefData bad;
  // A script of 3 bytes comes with the bad picture: had it been stored before the pictures were
  // checked, the layer's script would no longer be empty.
  bad->AddMem(Token("Buf"), CKWMem(3));
  CRefData badPics = bad->AddRefData(Token("Pics"), CRefData());
  CRefData badItem;
  CKWMem junk(40);
  std::memset(junk.GetPtr(), 2, 40);
  badItem->AddMem(Token("RawData"), junk);
  badPics->AppendRefData(badItem);
  try {
    layer.FromRefData(bad);
    ADD_FAILURE() << "no exception";
  } catch (const CException& e) {
    EXPECT_NE(std::string(e.what()).find("Wrong format"), std::string::npos) << e.what();
  }
  // What remains is the single picture of the full tree read before, not an emptied layer.
  EXPECT_EQ(layer.GetPictureCount(), 1);
  EXPECT_TRUE(layer.GetScript().empty());
}

} // namespace
} // namespace ynq
