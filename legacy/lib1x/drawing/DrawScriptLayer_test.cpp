#include "legacy/lib1x/drawing/DrawScriptLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "legacy/lib1x/base/Library.h"
#include "legacy/lib1x/base/StringTable.h"

namespace NBase {
namespace {

const TKWColor kRed{255, 0, 0, 255};

TEST(Lib1xDrawScript, EveryCommandWritesItsLineByteForByte) {
  CDrawScriptLayer layer(320);
  layer.SetFrameSizeX(640);
  layer.DrawLine({10, 20}, {30, 40}, kRed, 2);
  layer.DrawPoint({5, 6}, {0, 255, 0, 128});
  layer.DrawCircle({7, 8}, 9, {1, 2, 3, 4}, false);
  layer.DrawFilledRect({1, 2, 3, 4}, {9, 8, 7, 6});
  layer.DrawPolygon({{0, 0}, {5, 0}, {0, 5}}, {1, 2, 3, 4}, false);
  layer.DrawPolygon({}, {1, 2, 3, 4}, false);
  layer.DrawPolygon({{-1, 2}}, {1, 2, 3, 4}, true);
  layer.DrawText({100, 50}, "Car 7", {255, 255, 255, 255}, {0, 0, 0, 128}, 12);
  layer.DrawRect({1, 2, 3, 4}, kRed, 1);
  CKWImage picture;
  picture.CreateBySizeInSamples(pfGray, 3, 2);
  for (int i = 0; i < 6; ++i)
    picture.GetPtrAs(i % 3, i / 3)[0] = static_cast<uint8_t>(10 * i);
  layer.DrawPicture({0, 0, 64, 48}, picture, 200);
  picture.GetPtrAs(0, 0)[0] = 99; // the layer kept the picture as it was drawn
  layer.DrawPicture({1, 1, 2, 2}, picture, 255);
  EXPECT_EQ(layer.GetScript(), "frame_size_x 640;\n"
                               "line 255 0 0 255 2 10 20 30 40;\n"
                               "circle 0 255 0 128 3 5 6;\n"
                               "circlef 1 2 3 4 9 7 8;\n"
                               "polyf 9 8 7 6 4 1 2 3 2 3 4 1 4;\n"
                               "poly 1 2 3 4 3 0 0 5 0 0 5;\n"
                               "poly 1 2 3 4 0;\n"
                               "polyf 1 2 3 4 1 -1 2;\n"
                               "str 255 255 255 255 0 0 0 128 100 50 12 Car 7;\n"
                               "line 255 0 0 255 1 1 2 3 2;\n"
                               "line 255 0 0 255 1 3 2 3 4;\n"
                               "line 255 0 0 255 1 3 4 1 4;\n"
                               "line 255 0 0 255 1 1 2 1 4;\n"
                               "pic 0 200 0 0 64 48;\n"
                               "pic 1 255 1 1 2 2;\n");
  ASSERT_EQ(layer.GetPictureCount(), 2);
  for (int index : {0, 1}) {
    CKWImage back;
    ASSERT_TRUE(layer.GetPicture(index, back));
    ASSERT_EQ(back.Impl()->GetPixelFormat(), pfGray);
    ASSERT_EQ(back.Impl()->GetDxInSamples(), 3);
    ASSERT_EQ(back.Impl()->GetDyInSamples(), 2);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(back.GetPtrAs(i % 3, i / 3)[0], i == 0 && index == 1 ? 99 : 10 * i) << index << " " << i;
  }
  CKWImage none;
  EXPECT_FALSE(layer.GetPicture(2, none));

  layer.StringTable().AddLine("note");
  layer.Clear();
  EXPECT_EQ(layer.GetScript(), "frame_size_x 640;\n");
  std::string notes = "x";
  layer.StringTable().GetText(notes);
  EXPECT_EQ(notes, "");
  layer.DrawPicture({0, 0, 1, 1}, picture, 1);
  EXPECT_EQ(layer.GetScript(), "frame_size_x 640;\npic 0 1 0 0 1 1;\n");

  // An empty picture: the command is written, the entry holds nothing, the layer stays usable.
  CKWImage empty;
  EXPECT_THROW(layer.DrawPicture({0, 0, 1, 1}, empty, 1), ENullPtr);
  EXPECT_EQ(layer.GetPictureCount(), 2);
  layer.DrawLine({0, 0}, {1, 1}, kRed, 1);
  EXPECT_EQ(layer.GetScript(), "frame_size_x 640;\npic 0 1 0 0 1 1;\npic 1 1 0 0 1 1;\nline 255 0 0 255 1 0 0 1 1;\n");
}

TEST(Lib1xDrawScript, TextsCannotBreakTheScript) {
  CDrawScriptLayer layer(640);
  layer.DrawText({1, 2}, "a;b\nc\rd", kRed, kRed, 9);
  EXPECT_EQ(layer.GetScript(), "str 255 0 0 255 255 0 0 255 1 2 9 a,b c d;\n");
  layer.Clear();
  layer.DrawText({1, 2}, std::string(3000, 'T').c_str(), kRed, kRed, 9);
  layer.DrawLine({0, 0}, {1, 1}, kRed, 1);
  const std::string script = layer.GetScript();
  const size_t first = script.find('\n'), command = script.find('\n', first + 1);
  const std::string str = script.substr(first + 1, command - first);
  EXPECT_EQ(str.size(), 1023u);
  EXPECT_EQ(str.substr(str.size() - 3), "T;\n");
  EXPECT_EQ(script.substr(command + 1), "line 255 0 0 255 1 0 0 1 1;\n");
}

TEST(Lib1xDrawScript, DisabledLayersDoNothingAndTheRegistrySwitchesThemAll) {
  CDrawScriptLayer layer(320);
  layer.SetEnabled(false);
  layer.SetFrameSizeX(800);
  layer.DrawLine({0, 0}, {1, 1}, kRed, 1);
  layer.DrawRect({0, 0, 1, 1}, kRed, 1);
  layer.DrawPoint({0, 0}, kRed);
  layer.Clear();
  EXPECT_EQ(layer.GetScript(), "");
  EXPECT_EQ(layer.GetFrameWidth(), 320); // not even stored
  layer.SetEnabled(true);
  layer.Clear();
  EXPECT_EQ(layer.GetScript(), "frame_size_x 320;\n");

  // Library start switched the registry off: a new layer ignores every command.
  CDrawScriptLayer* off = GetDrawScriptLayer("Traffic");
  EXPECT_EQ(GetDrawScriptLayer("Traffic"), off);
  off->DrawLine({0, 0}, {1, 1}, kRed, 1);
  EXPECT_EQ(off->GetScript(), "");
  EnableDrawScriptLayers(true);
  off->Clear();
  EXPECT_EQ(off->GetScript(), "frame_size_x 640;\n");
  CDrawScriptLayer* later = GetDrawScriptLayer("Crowd");
  later->DrawPoint({1, 1}, kRed);
  EXPECT_EQ(later->GetScript(), "circle 255 0 0 255 3 1 1;\n");

  // Commands of several threads are appended whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, later] {
      for (int i = 0; i < 300; ++i)
        later->DrawPolygon({{t, t}, {t, t}, {t, t}}, {static_cast<uint8_t>(t), 0, 0, 0}, false);
    });
  for (auto& thread : threads)
    thread.join();
  const std::string script = later->GetScript();
  size_t lines = 0;
  for (size_t at = script.find('\n') + 1; at < script.size(); at = script.find('\n', at) + 1, ++lines) {
    const int t = script[at + 5] - '0';
    std::string expected = "poly " + std::to_string(t) + " 0 0 0 3";
    for (int k = 0; k < 3; ++k)
      expected += " " + std::to_string(t) + " " + std::to_string(t);
    expected += ";\n";
    ASSERT_EQ(script.compare(at, expected.size(), expected), 0) << script.substr(at, 60);
  }
  EXPECT_EQ(lines, 1200u);
  EnableDrawScriptLayers(false);
  EXPECT_FALSE(later->IsEnabled());
}

std::vector<std::string> steps;

TEST(Lib1xDrawScript, LibraryStartsAndEndsInOrderAndTheRegistriesOutliveItsEnd) {
  DoneLibrary();
  SetLibraryTrace([](const char* step) { steps.push_back(step); });
  EnableStringTables(true);
  EnableDrawScriptLayers(true);
  InitLibrary();
  EXPECT_EQ(steps, (std::vector<std::string>{"library mutex", "initialized flag set", "empty tree", "logger", "string tables off",
                                             "draw-script layers off"}));
  EXPECT_FALSE(IsStringTableEnabled());
  EXPECT_FALSE(GetDrawScriptLayer("Traffic")->IsEnabled());
  steps.clear();
  DoneLibrary();
  EXPECT_EQ(steps, (std::vector<std::string>{"empty tree deleted", "logger deleted", "initialized flag cleared"}));
  // After the end both registries still answer.
  EnableStringTables(true);
  std::string text;
  GetStringTable("AfterEnd")->AddLine("still here");
  GetStringTable("AfterEnd")->GetText(text);
  EXPECT_EQ(text, "still here");
  EnableDrawScriptLayers(true);
  GetDrawScriptLayer("AfterEnd")->DrawPoint({0, 0}, kRed);
  EXPECT_EQ(GetDrawScriptLayer("AfterEnd")->GetScript(), "circle 255 0 0 255 3 0 0;\n");
  SetLibraryTrace(nullptr);
  InitLibrary();
  EXPECT_FALSE(IsStringTableEnabled());
  EXPECT_FALSE(GetDrawScriptLayer("AfterEnd")->IsEnabled());
}

} // namespace
} // namespace NBase
