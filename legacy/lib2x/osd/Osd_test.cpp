/*
 * Drives OSD trees, nodes and layers through their public calls and compares the frame records
 * with expected ones, byte for byte where whole records matter. Node and Frame assemble the
 * expected records by hand, and StreamOf turns both sides into serial bytes. The order of calls
 * matters, because MakeOsdData is also the frame pass: once the record is taken, it sets the stamp
 * for later messages, drops old ones and restarts the layers. The last test runs that pass against
 * three writing threads.
 */
#include "legacy/lib2x/osd/Osd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "legacy/lib2x/base/Library.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

using Bytes = std::vector<uint8_t>;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Two trees count as equal only when they serialize to the same bytes. The copy into a vector
// outlives the local block and lets gtest compare by value.
Bytes StreamOf(const CRefData& tree) {
  const CKWMem block = tree->ToKWMem();
  return Bytes(block.GetPtr(), block.GetPtr() + block.GetSize());
}

CKWMem Block(const Bytes& bytes) {
  CKWMem block(static_cast<int>(bytes.size()));
  block.CopyFrom(bytes.data(), static_cast<int>(bytes.size()));
  return block;
}

// Hand-built records.
struct TNodeData {
  explicit TNodeData(std::string s, Bytes b = {}) : str(std::move(s)), buf(std::move(b)) {}
  std::string str;
  Bytes buf;
  // Equals the frame width that the family test requests for its layers.
  int dx = 640;
  std::vector<std::pair<int, Bytes>> pics;
  int level = 0;
};

// Null `data` leaves out the D key and null `children` the Cdn key, rather than adding them empty,
// because the comparison is on bytes. The keys inside D follow the same rule: a node with text
// alone gets only Str, and Dx and Pics come only with a non-empty Buf.
CRefData Node(const std::string& name, const TNodeData* data, const std::vector<CRefData>* children) {
  CRefData node;
  if (data) {
    CRefData d;
    if (!data->str.empty())
      d->AddString(Token("Str"), data->str.c_str());
    if (!data->buf.empty()) {
      d->AddMem(Token("Buf"), Block(data->buf));
      d->AddInt(Token("Dx"), data->dx);
      if (!data->pics.empty()) {
        CRefData pics;
        for (const auto& [id, raw] : data->pics) {
          CRefData item;
          item->AddInt(Token("Id"), id);
          item->AddMem(Token("RawData"), Block(raw));
          pics->AppendRefData(item);
        }
        d->AddRefData(Token("Pics"), pics);
      }
    }
    // Level 0 has no key, so a Default node carries none while Debug at 50 does.
    if (data->level > 0)
      d->AddInt(Token("Level"), data->level);
    node->AddRefData(Token("D"), d);
  }
  node->AddString(Token("Name"), name.c_str());
  if (children) {
    CRefData cdn;
    for (const CRefData& child : *children)
      cdn->AppendRefData(child);
    node->AddRefData(Token("Cdn"), cdn);
  }
  return node;
}

CRefData Frame(const CRefData& root, int64_t time) {
  CRefData info;
  info->AddRefData(Token("Osd"), root);
  info->AddInt64(Token("Timestamp"), time);
  CRefData record;
  record->AddRefData(Token("FrameInfo"), info);
  return record;
}

// A 2 x 1 gray picture in the image serial form: eight header words, then the row.
Bytes GrayPicture(uint8_t a, uint8_t b) {
  Bytes out;
  // Shifting puts the least significant byte first whatever the host's byte order: 34 becomes 34,
  // 0, 0, 0. With the two pixels the block is 8 * 4 + 2 = 34 bytes long.
  for (uint32_t w : {1u, 34u, 32u, 0u, 1u, 2u, 1u, 0u})
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  out.push_back(a);
  out.push_back(b);
  return out;
}

// A bare tree records without a call to SetEnabled, unlike the tree inside a new COsdable.
TEST(Lib2xOsd, EmptyAndDisabledTrees) {
  COsdTree tree;
  EXPECT_GT(tree.Serial(), 0);
  EXPECT_EQ(tree.level.load(), 2147483647);
  EXPECT_EQ(StreamOf(tree.MakeOsdData(42)), StreamOf(Frame(Node("root", nullptr, nullptr), 42)));
  COsdTree second;
  // Holds only while nothing else makes a tree between the two constructions.
  EXPECT_EQ(second.Serial(), tree.Serial() + 1);

  COsdNode* node = tree.GetNode("N");
  tree.AddMessage(node, "kept");
  tree.SetEnabled(false);
  EXPECT_EQ(tree.MakeOsdData(50000)->Count(), 0);  // no record and no frame pass
  tree.SetEnabled(true);
  // By 50000 the message is far older than the refresh time of 10000, so it can still be here only
  // because the disabled tree skipped the pass.
  EXPECT_EQ(node->text.messages.size(), 1u);
  // Made when the library started (a second start changes nothing).
  LibraryInit();
  EXPECT_NE(LibraryOsdTree(), nullptr);
}

TEST(Lib2xOsd, NewObjectIsSilentUntilItsTreeShows) {
  COsdable object("Obj");
  EXPECT_FALSE(object.IsOsdEnabled());
  // The tree's default level reaches level 0 easily, so it is the disabled tree alone that sends
  // the drawing to the shared layer.
  EXPECT_EQ(&object.GetDrawScript("Default", 640, 0), &SharedEmptyLayer());
  object.AddOsdMessage("Default", "dropped");
  object.SetOsdText(".", "dropped");
  EXPECT_TRUE(object.GetOsdNode("Default")->text.messages.empty());
  EXPECT_TRUE(object.OsdNode()->text.lines.empty());
  EXPECT_EQ(object.GetOsdNode("."), object.OsdNode());
  // "root" is no special name here: it gives an ordinary child of the object's node, not the root
  // of the tree.
  COsdNode* root = object.GetOsdNode("root");
  EXPECT_EQ(root->parent, object.OsdNode());
  EXPECT_EQ(root->name, "root");

  object.OwnOsdTree().SetEnabled(true);
  object.OwnOsdTree().level = 0;
  // The first request at 50 still sees the node's old level 0; the second sees 50.
  CDrawScriptLayer& first = object.GetDrawScript("Debug", 704, 50);
  EXPECT_NE(&first, &SharedEmptyLayer());
  EXPECT_EQ(first.GetFrameSizeX(), 704);
  EXPECT_EQ(&object.GetDrawScript("Debug", 704, 50), &SharedEmptyLayer());
}

TEST(Lib2xOsd, MessagesLinesAndExpiry) {
  COsdTree tree;
  COsdNode* node = tree.GetNode("N");
  tree.MakeOsdData(1000);  // messages are stamped with the last pass's time
  // Eleven messages meet a maxCount of 10, so m0 is pushed out and m1 becomes the oldest.
  for (int i = 0; i < 11; ++i)
    tree.AddMessage(node, "m" + std::to_string(i));
  ASSERT_EQ(node->text.messages.size(), 10u);
  EXPECT_EQ(node->text.messages.front().text, "m1");
  EXPECT_EQ(node->text.messages.front().time, 1000);
  tree.AddNodeText(node, "a");
  // Replaces the line "a"; "M" then follows "L". Joined puts both before the messages, although
  // the messages were added first.
  tree.SetNodeText(node, "L");
  tree.AddNodeText(node, "M");
  EXPECT_EQ(node->text.Joined(), "LMm1m2m3m4m5m6m7m8m9m10");

  // The messages are stamped 1000, so their age here is 9999, one short of the refresh time; at
  // 11000 it is reached exactly.
  tree.MakeOsdData(10999);
  EXPECT_EQ(node->text.messages.size(), 10u);
  // The record at 11000 still holds them; its frame pass drops them.
  CRefData record = tree.MakeOsdData(11000);
  EXPECT_TRUE(node->text.messages.empty());
  // Lines do not expire with the messages.
  EXPECT_EQ(node->text.lines.size(), 2u);
  const TNodeData text{"LMm1m2m3m4m5m6m7m8m9m10"};
  const std::vector<CRefData> kids{Node("N", &text, nullptr)};
  EXPECT_EQ(StreamOf(record), StreamOf(Frame(Node("root", nullptr, &kids), 11000)));
}

TEST(Lib2xOsd, HangingMovesNodesAndReplacesSameNamedChildren) {
  COsdable parent("P");
  parent.OwnOsdTree().SetEnabled(true);
  COsdNode* old = parent.GetOsdNode("Child");
  old->text.AddLine("old");
  COsdable child("C");
  child.GetOsdNode("Sub");
  // The object's node takes the place of the child with the same name, whose text is not carried
  // over, so `old` must not be used from here on. The whole moved subtree takes the tree, root and
  // enabled flag of its new home.
  child.UseOsdOf(&parent, "Child");
  COsdNode* moved = child.OsdNode();
  EXPECT_EQ(moved->parent, parent.OsdNode());
  EXPECT_EQ(moved->tree, &parent.OwnOsdTree());
  EXPECT_TRUE(moved->enabled);
  ASSERT_EQ(parent.OsdNode()->children.size(), 1u);
  EXPECT_EQ(parent.OsdNode()->children[0].get(), moved);
  EXPECT_TRUE(moved->text.lines.empty());
  ASSERT_EQ(moved->children.size(), 1u);
  EXPECT_EQ(moved->children[0]->tree, &parent.OwnOsdTree());
  EXPECT_EQ(moved->children[0]->root, parent.OwnOsdTree().Root());
  EXPECT_TRUE(child.OwnOsdTree().Root()->children.empty());
  EXPECT_TRUE(child.IsOsdEnabled());

  EXPECT_THROW(child.UseOsd(nullptr), int);
  EXPECT_THROW(child.UseOsdOf(nullptr, "x"), int);
  EXPECT_THROW(child.UseOsdTree(nullptr, "x"), int);
  // Hanging a node below its own subtree would make a cycle.
  EXPECT_THROW(parent.UseOsd(moved->children[0].get()), int);
  // The refused calls must leave the node where it was hung.
  EXPECT_EQ(moved->parent, parent.OsdNode());

  // Without a name the object's node is merged into the parent, same-named children taking
  // over the state of the object's.
  COsdable merged("");
  merged.UseOsdOf(&merged, "");  // itself: nothing
  // Fetched before the merge, because OsdNode() returns the parent's node afterwards. This node
  // stays alive but loses its children.
  COsdNode* own = merged.OsdNode();
  merged.GetOsdNode("Sub")->text.AddLine("from merged");
  merged.GetOsdNode("New");
  merged.UseOsd(moved);
  EXPECT_EQ(merged.OsdNode(), moved);
  EXPECT_EQ(merged.OsdName(), "Child");
  EXPECT_TRUE(own->children.empty());
  ASSERT_EQ(moved->children.size(), 2u);
  // "Sub" was already there from the first object, so it keeps its place and takes the merged
  // object's text; "New" has no counterpart and is appended.
  EXPECT_EQ(moved->children[0]->text.Joined(), "from merged");
  EXPECT_EQ(moved->children[1]->name, "New");
  EXPECT_EQ(moved->children[1]->tree, &parent.OwnOsdTree());

  COsdTree library;
  child.UseOsdTree(&library, "InLibrary");
  EXPECT_EQ(child.OsdNode()->parent, library.Root());
  EXPECT_EQ(child.OsdNode()->name, "InLibrary");
}

// A detector under its manager draws into its three sub-nodes over frames whose levels change;
// each frame record is compared, in bytes, with one built by hand.
TEST(Lib2xOsd, DetectorFamilyRecordsOverLevelChanges) {
  // Declared before the detector, so the detector is destroyed while the manager and its tree
  // still exist.
  COsdable manager("Mgr");
  manager.OwnOsdTree().SetEnabled(true);
  COsdable detector("Det");
  detector.UseOsdOf(&manager, "Det");
  COsdTree& tree = manager.OwnOsdTree();

  CDrawScriptLayer* layers[3];
  auto configure = [&] {
    // These requests create the sub-nodes, and their order here is their order in the record.
    layers[0] = &detector.GetDrawScript("Default", 640, 0);
    layers[1] = &detector.GetDrawScript("Debug", 640, 50);
    layers[2] = &detector.GetDrawScript("Images", 640, 100);
  };
  TCImageView<TTGray> picture;
  picture.Create(2, 1);
  auto draw = [&](int frame) {
    layers[0]->DrawLine({frame, 0}, {10, 10}, 1);
    layers[1]->DrawPoint({frame, 1}, 2);
    // The first pixel carries the frame number, so a picture left over from another frame would
    // show up in the bytes.
    picture.At(0, 0).y = static_cast<uint8_t>(frame);
    picture.At(1, 0).y = 200;
    DrawGrayPicture({0, 0, 2, 1}, 255, picture, *layers[2]);
    detector.AddOsdMessage("Default", "d" + std::to_string(frame));
    detector.AddOsdMessage("Images", "i" + std::to_string(frame));
  };
  const Bytes line = {11, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1};
  auto lineAt = [&](int frame) {
    Bytes b = line;
    // Only this byte changes between frames, as the line starts at x = frame; the cast needs frame
    // numbers below 256.
    b[2] = static_cast<uint8_t>(frame);
    return b;
  };
  auto pointAt = [](int frame) { return Bytes{7, 0, static_cast<uint8_t>(frame), 0, 1, 0, 2}; };
  const Bytes pictureCommand = {26, 0, 13, 0, 0, 0, 0, 0, 2, 0, 1, 0, 255, 0, 0, 0, 0};
  // Wraps the sub-nodes in the chain root, Mgr, Det made by the hanging. Neither Mgr nor Det has
  // output of its own, so both come without a D key.
  auto expect = [&](int64_t time, std::vector<CRefData> subNodes) {
    const std::vector<CRefData> det{Node("Det", nullptr, &subNodes)};
    const std::vector<CRefData> mgr{Node("Mgr", nullptr, &det)};
    return StreamOf(Frame(Node("root", nullptr, &mgr), time));
  };

  // Frame 1, every level shown; the messages carry the stamp of the last pass (0).
  configure();
  draw(1);
  {
    TNodeData d{"d1", lineAt(1)}, g{"", pointAt(1)}, i{"i1", pictureCommand};
    g.level = 50;
    i.level = 100;
    i.pics = {{0, GrayPicture(1, 200)}};
    EXPECT_EQ(StreamOf(tree.MakeOsdData(1000)),
              expect(1000, {Node("Default", &d, nullptr), Node("Debug", &g, nullptr), Node("Images", &i, nullptr)}));
  }

  // Frame 2 at level 50: reconfigured, the images go to the empty layer and their messages are
  // dropped; the messages of frame 1 are still young.
  tree.level = 50;
  // A level change does not reach a layer reference already held; without asking again, the
  // pictures would still go into the node's own layer.
  configure();
  EXPECT_EQ(layers[2], &SharedEmptyLayer());
  draw(2);
  {
    // The level gates what is added, not what is recorded: Images still appears with "i1" although
    // the tree is now below its level of 100. Its picture is gone because the last pass started a
    // new frame, and "i2" never got in.
    TNodeData d{"d1d2", lineAt(2)}, g{"", pointAt(2)}, i{"i1"};
    g.level = 50;
    i.level = 100;
    EXPECT_EQ(StreamOf(tree.MakeOsdData(2000)),
              expect(2000, {Node("Default", &d, nullptr), Node("Debug", &g, nullptr), Node("Images", &i, nullptr)}));
  }

  // Frame 3 at level 0: "d1" and "i1" (stamped 0) and "d2" (stamped by the pass at 1000) are
  // 10000 ms old or more and go after this record.
  tree.level = 0;
  configure();
  EXPECT_EQ(layers[1], &SharedEmptyLayer());
  draw(3);
  {
    // Debug has no text and its point went to the shared layer, so the empty node is left out of
    // the record altogether.
    TNodeData d{"d1d2d3", lineAt(3)}, i{"i1"};
    i.level = 100;
    EXPECT_EQ(StreamOf(tree.MakeOsdData(11000)), expect(11000, {Node("Default", &d, nullptr), Node("Images", &i, nullptr)}));
  }
  // No new configure: the Default layer obtained for frame 3 is kept and drawn into again after
  // the pass.
  draw(4);
  {
    // "d3" carries the stamp 2000, "d4" 11000.
    TNodeData d{"d3d4", lineAt(4)};
    // "d3" is 9500 old and stays. Images lost "i1" in the last pass and received nothing since, so
    // it drops out.
    EXPECT_EQ(StreamOf(tree.MakeOsdData(11500)), expect(11500, {Node("Default", &d, nullptr)}));
  }
}

TEST(Lib2xOsd, ThreadsAddOutputWhileRecordsAreMade) {
  COsdable manager("Mgr");
  manager.OwnOsdTree().SetEnabled(true);
  // Declared after the manager, so the detectors go before the tree that holds their nodes.
  std::vector<std::unique_ptr<COsdable>> detectors;
  std::vector<CDrawScriptLayer*> layers;
  for (int i = 0; i < 3; ++i) {
    detectors.push_back(std::make_unique<COsdable>("D" + std::to_string(i)));
    detectors.back()->UseOsdOf(&manager, "D" + std::to_string(i));
    layers.push_back(&detectors.back()->GetDrawScript("Default", 640, 0));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        detectors[i]->AddOsdMessage("Default", "m");
        detectors[i]->SetOsdText("Lines", "line");
        detectors[i]->GetDrawScript("Other", 320, 0).DrawPoint({n, n}, 1);
        // After 5000 rounds the writers give way, so that the recording thread gets its turn.
        if (n > 5000)
          std::this_thread::yield();
      }
    });
  for (int frame = 0; frame < 200; ++frame) {
    // The last time is 199 * 40 = 7960, below the refresh time, so no message expires here and
    // maxCount alone bounds the lists.
    const CRefData record = manager.OwnOsdTree().MakeOsdData(frame * 40);
    // EXPECT rather than ASSERT: an early return would skip the joins, and destroying a joinable
    // std::thread ends the program.
    EXPECT_TRUE(record->HasKey(Token("FrameInfo")));
  }
  // Must come before the joins, as the writers loop until they see it.
  stop = true;
  for (std::thread& t : writers)
    t.join();
}

} // namespace
} // namespace ynq
