/*
 * Tests the OSD from the text part up through the tree and its serialized forms to the objects
 * that draw into it. Most tests build small trees on the stack and compare node addresses, child
 * order and key names, so they pin identity and ordering as well as content. Time is passed in as
 * explicit stamps, which makes expiry and the written timestamps repeatable. Several tests keep a
 * node handle across a merge, a clear or a tree's destruction and then read through it, which
 * checks the shared ownership of nodes. Two tests use threads, and the last one touches the
 * process-wide tree.
 */
#include "main/lib/base/osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

// Gives all three members the same value, so a test need not know which of them drives expiry and
// which is written out.
CTimestampSet At(int64_t ms) { return CTimestampSet{ms, ms, ms}; }

// Copies the texts only: a comparison covers content and order, not the stamps.
std::vector<std::string> Texts(const std::deque<COsdTextEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

// Lists the key names in stored order, so comparing the result also pins the order in which items
// were written.
std::vector<std::string> Keys(const CData& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.Count(); ++i) out.emplace_back(d.KeyName(d.At(i).key));
    return out;
}

// A missing or non-container item is recorded as a failure and replaced by a shared empty
// container, so nested calls go on instead of dereferencing null. The result refers into `d`,
// which must outlive it.
const CData& Sub(const CData& d, Token key) {
    const CData* sub = d.GetData(key);
    EXPECT_NE(sub, nullptr) << d.KeyName(key);
    static const CData none;
    return sub ? *sub : none;
}

TEST(OsdText, MessagesAreCappedAndExpireByTheFrameClock) {
    COsdText text(10, 10);
    // Eleven messages against a cap of ten: the oldest, "0", is pushed out.
    for (int i = 0; i < 11; ++i) text.AddMessage(std::to_string(i).c_str());
    EXPECT_EQ(Texts(text.messages), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

    text.ClearMessages();
    for (int64_t t : {0, 5000, 9000}) {
        text.SetStamp(At(t));
        text.AddMessage(std::to_string(t).c_str());
    }
    // The messages are stamped 0, 5000 and 9000 and live 10000 ms. At 9999 the first is 9999
    // behind and stays; at 10000 it is exactly 10000 behind and goes; at 15000 the second goes
    // too, while the third is only 6000 behind.
    struct Case {
        int64_t now;
        std::size_t left;
    } cases[] = {{9999, 3}, {10000, 2}, {15000, 1}};
    // The cases run on one queue, so their times must ascend: an expired message does not come
    // back.
    for (const Case& c : cases) {
        text.ExpireMessages(At(c.now));
        EXPECT_EQ(text.messages.size(), c.left) << c.now;
    }

    // Disabling stops additions but removes nothing: the message stamped 9000 is the one still
    // counted below.
    text.enabled = false;
    text.AddMessage("lost");
    text.AddLine("lost");
    text.SetLine("lost");
    EXPECT_EQ(text.messages.size(), 1u);
    EXPECT_TRUE(text.lines.empty());
}

TEST(OsdText, FullAndCompactForms) {
    COsdText text(10, 10);
    CData compact;
    text.ToCData(compact, true);
    EXPECT_TRUE(compact.Empty());
    CData emptyFull;
    text.ToCData(emptyFull, false);
    // The full form writes its seven keys even with nothing to report, unlike the compact form
    // above.
    EXPECT_EQ(Keys(emptyFull), (std::vector<std::string>{"Size", "Last", "RefreshTime", "Timestamp", "Active",
                                                           "Strings", "AdditionalHeaders"}));
    EXPECT_TRUE(Sub(emptyFull, tk::Strings).Empty());
    EXPECT_TRUE(Sub(emptyFull, tk::AdditionalHeaders).Empty());

    text.AddLine("a");
    text.AddLine("b");
    text.SetStamp(At(1000));
    text.AddMessage("c");
    text.ToCData(compact, true);
    ASSERT_EQ(compact.Count(), 1);
    // Lines come before messages and are joined without a separator.
    EXPECT_EQ(compact.GetString(tk::Str, ""), "abc");

    CData full;
    text.ToCData(full, false);
    // "Size" is the cap, not the current count: one message is held, yet 10 is written.
    EXPECT_EQ(full.GetInt(tk::Size, 0), 10);
    EXPECT_EQ(full.At(full.Find(tk::RefreshTime)).value.GetInt64(), 10000);
    // The stamp of 1000 ms after 1970 is moved to the 1601 epoch by adding 11644473600000.
    EXPECT_EQ(full.At(full.Find(tk::Timestamp)).value.GetInt64(), 11644473600000 + 1000);
    const CData& msgs = Sub(full, tk::Strings);
    ASSERT_EQ(msgs.Count(), 1);
    // Entries carry key 0 instead of a name, so they are reached by position.
    EXPECT_EQ(msgs.At(0).key, 0);
    EXPECT_EQ(Keys(*msgs.GetDataAt(0)), (std::vector<std::string>{"Str", "Timestamp"}));
    EXPECT_EQ(msgs.GetDataAt(0)->At(1).value.GetInt64(), 11644473600000 + 1000);
    const CData& lines = Sub(full, tk::AdditionalHeaders);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines.GetDataAt(1)->GetString(tk::Str, ""), "b");
    // A line has a zero stamp, so only the epoch offset is written; the message above has its 1000
    // ms added.
    EXPECT_EQ(lines.GetDataAt(1)->At(1).value.GetInt64(), 11644473600000);
}

TEST(OsdTree, LevelsHideNodes) {
    COsdTree tree;
    COsdNodePtr node = tree.GetNode("n");
    EXPECT_EQ(tree.GetNode("n"), node);
    COsdNodePtr second = tree.GetNode("m");
    // Children stay in creation order, and the repeated lookup of "n" added no second node.
    EXPECT_EQ(tree.Root().children.at(1), second);
    // Level 5 is above the tree's 3, so the writes below are lost rather than kept back: raising
    // the tree's level later does not bring them out.
    node->level = 5;
    tree.level = 3;
    tree.SetNodeText(node.get(), "t");
    tree.AddNodeMessage(node.get(), "m");
    EXPECT_TRUE(node->text.lines.empty());
    EXPECT_TRUE(node->text.messages.empty());
    EXPECT_EQ(&tree.GetNodeLayer(node.get()), &HiddenLevelLayer());
    // Equality counts as shown, because IsShown tests node level <= tree level.
    tree.level = 5;
    tree.SetNodeText(node.get(), "t");
    tree.AddNodeMessage(node.get(), "m");
    EXPECT_EQ(node->text.lines.size(), 1u);
    EXPECT_EQ(node->text.messages.size(), 1u);
    EXPECT_EQ(&tree.GetNodeLayer(node.get()), &node->layer);
    tree.ClearNodeText(node.get());
    EXPECT_TRUE(node->text.lines.empty());
}

TEST(OsdTree, DisablingStopsThePerFrameWork) {
    COsdTree tree;
    COsdNodePtr before = tree.GetNode("before");
    before->text.SetStamp(At(0));
    before->text.AddMessage("m");
    tree.SetEnabled(false);
    EXPECT_EQ(&tree.GetNodeLayer(before.get()), &DisabledNodeLayer());
    COsdNodePtr after = tree.GetNode("after");
    // A node created in a disabled tree still has its own flag set; the frame output and the frame
    // step below are stopped all the same.
    EXPECT_TRUE(after->enabled);
    EXPECT_TRUE(tree.GetFrameInfo(At(20000), COsdTree::kFull).Empty());
    // 20000 is past the 10000 ms lifetime of the message stamped 0, so a frame step that really
    // ran would have removed it.
    tree.NewFrame(At(20000));
    CData d;
    tree.ToFrameInfo(d, At(0), COsdTree::kCompact);
    EXPECT_TRUE(d.Empty());
    EXPECT_EQ(before->text.messages.size(), 1u);  // not advanced
}

TEST(OsdTree, MergeKeepsTheDestinationNodeAndMovesNewOnes) {
    COsdTree dst, src;
    // "same" exists in both trees and has to be merged; "new" exists only in the source and has to
    // be moved.
    COsdNodePtr kept = dst.GetNode("same");
    COsdNodePtr merged = src.GetNode("same");
    merged->text.AddLine("from source");
    COsdNodePtr grandchild = GetOrCreateOsdChild(merged.get(), "deep");
    COsdNodePtr moved = src.GetNode("new");
    MoveOsdChildren(&dst.Root(), &src.Root());
    EXPECT_TRUE(src.Root().children.empty());
    ASSERT_EQ(dst.Root().children.size(), 2u);
    EXPECT_EQ(dst.Root().children[0], kept);
    EXPECT_EQ(kept->text.lines.at(0).text, "from source");
    EXPECT_EQ(dst.Root().children[1], moved);  // the object itself, not a copy
    // `kept` had no "deep" of its own, so the node itself is relinked although its former parent
    // is dropped.
    EXPECT_EQ(kept->children.at(0), grandchild);
    // Root and tree must be rewritten at every depth. The grandchild is the telling case, since
    // its links would otherwise still lead to the source tree.
    for (COsdNode* n : {kept.get(), moved.get(), grandchild.get()}) {
        EXPECT_EQ(n->root, &dst.Root());
        EXPECT_EQ(n->tree, &dst);
    }
    // The merged source node is out of every tree, but alive for whoever held it.
    EXPECT_EQ(merged->parent, nullptr);
    // A detached node is its own root, so asking its root for the tree gives null.
    EXPECT_EQ(merged->root->tree, nullptr);

    // A null destination is ignored, so the children stay where they are.
    MoveOsdChildren(nullptr, &dst.Root());
    MoveOsdChildren(kept.get(), &dst.Root());  // below itself: refused
    EXPECT_EQ(dst.Root().children.size(), 2u);
}

TEST(OsdTree, PathsCopiesAndClear) {
    COsdTree tree;
    std::string path;
    GetOsdNodePath(path, &tree.Root());
    EXPECT_EQ(path, "/root");
    COsdNodePtr child = tree.GetNode("child");
    COsdNodePtr leaf = GetOrCreateOsdChild(child.get(), "leaf");
    path.clear();
    GetOsdNodePath(path, leaf.get());
    EXPECT_EQ(path, "/root/child/leaf");

    leaf->text.AddLine("x");
    leaf->layer.DrawPoint({1, 2}, uint8_t{3});
    COsdTree copy;
    copy.level = 7;
    copy = tree;
    // Self-assignment must keep the content; the child count below would show a loss.
    copy = copy;
    EXPECT_EQ(copy.level, 7);
    ASSERT_EQ(copy.Root().children.size(), 1u);
    COsdNode& copiedLeaf = *copy.Root().children[0]->children.at(0);
    EXPECT_NE(&copiedLeaf, leaf.get());
    EXPECT_EQ(copiedLeaf.text.lines.at(0).text, "x");
    EXPECT_EQ(copiedLeaf.layer.GetBuffer(), leaf->layer.GetBuffer());
    // The links of a clone must stay inside the copy, or the copy would depend on the lifetime of
    // the source tree.
    EXPECT_EQ(copiedLeaf.root, &copy.Root());
    EXPECT_EQ(copiedLeaf.parent, copy.Root().children[0].get());
    EXPECT_EQ(copiedLeaf.tree, &copy);

    std::vector<COsdNode*> all;
    tree.CollectNodes(all);
    EXPECT_EQ(all, (std::vector<COsdNode*>{&tree.Root(), child.get(), leaf.get()}));
    tree.Clear();
    // `all` still holds three nodes here, so a size of one shows that CollectNodes starts the list
    // afresh. The root survives Clear.
    tree.CollectNodes(all);
    EXPECT_EQ(all.size(), 1u);
    // Handles kept across the clear stay valid and belong to no tree.
    EXPECT_EQ(leaf->root, child.get());
    EXPECT_EQ(child->root->tree, nullptr);
}

TEST(OsdTree, SerialsAreUniqueAcrossThreads) {
    std::vector<int32_t> serials(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes its own eight slots (thread 3 fills 24 to 31), so the vector
            // needs no lock. Each tree is gone before the next is made, so a serial must not be
            // reused after destruction either.
            for (int i = 0; i < 8; ++i) serials[t * 8 + i] = COsdTree().Serial();
        });
    for (auto& th : threads) th.join();
    // Sorting puts equal serials side by side for adjacent_find and the smallest at the front.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
    EXPECT_GT(serials.front(), 0);
}

TEST(OsdSerialization, FullForm) {
    COsdTree tree;
    tree.GetNode("first")->text.AddLine("x");
    GetOrCreateOsdChild(tree.GetNode("first").get(), "inner");
    tree.GetNode("");  // an unnamed child becomes an unnamed item
    CData frame;
    tree.ToFrameInfo(frame, At(0), COsdTree::kFull);
    ASSERT_EQ(Keys(frame), (std::vector<std::string>{"FrameInfo"}));
    const CData& info = Sub(frame, tk::FrameInfo);
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"Active", "Osd", "Timestamp"}));
    EXPECT_EQ(info.At(2).value.GetInt64(), 11644473600000);
    const CData& osd = Sub(info, tk::Osd);
    EXPECT_EQ(Keys(osd), (std::vector<std::string>{"Data", "Name", "Children"}));
    EXPECT_EQ(osd.GetString(tk::Name, ""), "root");
    EXPECT_EQ(Keys(Sub(osd, tk::Data)), (std::vector<std::string>{"Txt", "Layer", "Level", "Enabled"}));
    EXPECT_EQ(Keys(Sub(Sub(osd, tk::Data), tk::Layer)),
              (std::vector<std::string>{"Buf", "FrameSizeX", "ClearOnNewFrame", "Active", "Version"}));
    const CData& children = Sub(osd, tk::Children);
    EXPECT_EQ(Keys(children), (std::vector<std::string>{"first", ""}));
    const CData& first = *children.GetDataAt(0);
    EXPECT_EQ(first.GetString(tk::Name, ""), "first");
    EXPECT_EQ(Keys(Sub(first, tk::Children)), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(Sub(first, tk::Children).GetDataAt(0)->GetString(tk::Name, ""), "inner");

    // Writing again into the same tree reuses the items.
    tree.ToFrameInfo(frame, At(0), COsdTree::kFull);
    EXPECT_EQ(frame.Count(), 1);
}

TEST(OsdSerialization, CompactFormKeepsOnlyWhatIsShown) {
    COsdTree tree;
    CData frame = tree.GetFrameInfo(At(5), COsdTree::kCompact);
    const CData& info = Sub(frame, tk::FrameInfo);
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"Osd", "Timestamp"}));
    // A root with nothing to show is still written, but with its name alone.
    EXPECT_EQ(Keys(Sub(info, tk::Osd)), (std::vector<std::string>{"Name"}));

    tree.GetNode("text")->text.AddLine("hello");
    tree.GetNode("empty");
    COsdNodePtr drawn = tree.GetNode("drawn");
    // Above 0, so the compact form writes "Level" for this node; "text" stays at 0 and has none.
    drawn->level = 3;
    drawn->layer.DrawLine({10, 20}, {30, 40}, uint8_t{5});
    COsdNodePtr parent = tree.GetNode("parent");
    GetOrCreateOsdChild(parent.get(), "empty leaf");

    CData out;
    tree.ToCData(out, COsdTree::kCompact);
    const CData& osd = Sub(out, tk::Osd);
    EXPECT_EQ(Keys(osd), (std::vector<std::string>{"Name", "Cdn"}));
    const CData& cdn = Sub(osd, tk::Cdn);
    ASSERT_EQ(cdn.Count(), 3);  // "empty" is left out; "parent" stays with an empty "Cdn"
    EXPECT_EQ(Keys(*cdn.GetDataAt(0)), (std::vector<std::string>{"D", "Name"}));
    EXPECT_EQ(Sub(*cdn.GetDataAt(0), tk::D).GetString(tk::Str, ""), "hello");
    const CData& d = Sub(*cdn.GetDataAt(1), tk::D);
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"Buf", "Dx", "Level"}));
    EXPECT_EQ(d.GetInt(tk::Level, 0), 3);
    // Compared byte for byte, so a change to the draw-script encoding fails here.
    EXPECT_EQ(d.At(0).value.GetBinary()->Bytes(),
              (std::vector<uint8_t>{0x0B, 0, 0x0A, 0, 0x14, 0, 0x1E, 0, 0x28, 0, 0x05}));
    EXPECT_EQ(cdn.GetDataAt(2)->GetString(tk::Name, ""), "parent");
    EXPECT_TRUE(Sub(*cdn.GetDataAt(2), tk::Cdn).Empty());

    // Mode 2 writes no content: leaves vanish, nodes with children stay.
    CData mode2;
    tree.ToCData(mode2, 2);
    const CData& cdn2 = Sub(Sub(mode2, tk::Osd), tk::Cdn);
    ASSERT_EQ(cdn2.Count(), 1);
    EXPECT_EQ(Keys(*cdn2.GetDataAt(0)), (std::vector<std::string>{"Name", "Cdn"}));

    // Flush writes and then starts the next frame.
    tree.Flush(out, At(0), COsdTree::kCompact);
    // The layer is empty because the frame step in Flush clears layers that clear on a new frame.
    EXPECT_EQ(drawn->layer.GetSize(), 0u);
}

TEST(OsdSerialization, NestedTreeRoundTripsThroughTheSerialForm) {
    COsdTree tree;
    COsdNodePtr a = tree.GetNode("a");
    COsdNodePtr b = GetOrCreateOsdChild(a.get(), "b");
    COsdNodePtr c = GetOrCreateOsdChild(b.get(), "c");
    c->layer.DrawCircle({1, 2}, 3, uint32_t{0xFF00FF00});
    c->level = 4;
    CData full;
    tree.ToCData(full, COsdTree::kFull);
    // Walks down root, "a" and "b" to "c", taking the first item of "Children" at each step.
    const CData& cNode = *Sub(*Sub(*Sub(Sub(full, tk::Osd), tk::Children).GetDataAt(0), tk::Children).GetDataAt(0),
                              tk::Children)
                             .GetDataAt(0);
    EXPECT_EQ(cNode.GetString(tk::Name, ""), "c");
    EXPECT_EQ(Sub(cNode, tk::Data).GetInt(tk::Level, 0), 4);
    // Starts with width 0, so the 640 checked below can only come from the serialized data.
    CDrawScriptLayer back(0);
    back.FromCData(Sub(Sub(cNode, tk::Data), tk::Layer));
    EXPECT_EQ(back.GetBuffer(), c->layer.GetBuffer());
    EXPECT_EQ(back.GetFrameSizeX(), 640);
}

// The log recorder is shared between tests and emptied before each, so that a line left by an
// earlier test cannot satisfy a search.
class OsdableTest : public testing::Test {
protected:
    void SetUp() override {
        test::EnsureLinesRecorded();
        test::Recorded().Clear();
    }
};

TEST_F(OsdableTest, StartsSilentAndAttachesToASharedTree) {
    COsdable object("myself");
    EXPECT_EQ(&object.GetDrawScript("figures"), &NoOsdLayer());
    object.AddOsdText("figures", "lost");
    EXPECT_TRUE(object.GetOsdNode("figures")->text.lines.empty());

    COsdTree shared;
    // Takes the name in advance, so attaching the object has to replace an existing node.
    COsdNodePtr plain = shared.GetNode("myself");
    COsdNodePtr plainChild = GetOrCreateOsdChild(plain.get(), "below");
    object.UseOsdTree(&shared, "myself");
    ASSERT_EQ(shared.Root().children.size(), 1u);
    EXPECT_EQ(shared.Root().children[0], object.Node());
    EXPECT_NE(object.Node(), plain);
    EXPECT_EQ(plain->root->tree, nullptr);  // replaced, detached, still valid for its holder
    EXPECT_EQ(plainChild->root, plain.get());

    EXPECT_EQ(object.GetOsdNode("."), object.Node());
    EXPECT_EQ(object.GetOsdNode("root"), object.Node());
    EXPECT_EQ(object.GetOsdNode("figures"), object.GetOsdNode("figures"));
    object.AddOsdText("figures", "seen");
    EXPECT_EQ(object.GetOsdNode("figures")->text.lines.at(0).text, "seen");

    shared.level = 10;
    // The raw pointer stays valid after the temporary handle is gone, because the tree holds the
    // node.
    COsdNode* figures = object.GetOsdNode("figures").get();
    EXPECT_EQ(&object.GetDrawScript("figures", 640, 50), &figures->layer);
    EXPECT_EQ(figures->level, 50);
    EXPECT_EQ(&object.GetDrawScript("figures", 640, 50), &NoOsdLayer());
}

TEST_F(OsdableTest, NullTargetsThrowAndLeaveTheNode) {
    COsdable object("obj");
    const COsdNodePtr node = object.Node();
    // The casts pick the overload; a bare nullptr would be ambiguous between the three.
    EXPECT_THROW(object.UseOsd(static_cast<COsdNode*>(nullptr)), int);
    EXPECT_THROW(object.UseOsd(static_cast<COsdTree*>(nullptr)), int);
    EXPECT_THROW(object.UseOsd(static_cast<COsdable*>(nullptr)), int);
    EXPECT_EQ(object.Node(), node);
    EXPECT_EQ(object.Name(), "obj");
    // The recorder's lock is held for the whole search of its list.
    std::lock_guard<std::mutex> l(test::Recorded().lock);
    EXPECT_NE(std::find(test::Recorded().lines.begin(), test::Recorded().lines.end(),
                        std::make_pair(1, std::string("OSD Warning: parent_node == 0 !!!"))),
              test::Recorded().lines.end());
}

TEST_F(OsdableTest, ASecondObjectOfTheSameNameNeverFreesTheFirstOnesNode) {
    COsdTree shared;
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto first = std::make_unique<COsdable>("same");
    COsdable second("same");
    first->UseOsdTree(&shared, "same");
    second.UseOsdTree(&shared, "same");
    EXPECT_EQ(shared.Root().children.at(0), second.Node());
    // The first object's node left the tree but is still its own: drawing is harmless.
    first->GetDrawScript("x", 640, 0).DrawPoint({1, 1}, uint8_t{1});
    first->AddOsdText("x", "t");
    first.reset();
    // Destroying an object leaves the node it placed in another tree there.
    CData out;
    shared.ToCData(out, COsdTree::kFull);
    EXPECT_EQ(shared.Root().children.size(), 1u);

    // An object without a name merges its node's children into the target and takes it over.
    COsdable unnamed("");
    unnamed.OwnTree().SetEnabled(true);
    unnamed.GetOsdNode("extra")->text.AddLine("e");
    unnamed.UseOsd(&shared.Root());
    EXPECT_EQ(unnamed.Node().get(), &shared.Root());
    // The object gives up its empty name for that of the node it took over.
    EXPECT_EQ(unnamed.Name(), "root");
    EXPECT_EQ(shared.Root().FindChild("extra")->text.lines.at(0).text, "e");
}

TEST_F(OsdableTest, ATreeDestroyedFirstLeavesItsObjectsSilent) {
    COsdable object("obj");
    // Declared outside the block so that the handle outlives the tree.
    COsdNodePtr kept;
    {
        COsdTree shared;
        object.UseOsdTree(&shared, "obj");
        kept = shared.GetNode("other");
        EXPECT_NE(&object.GetLayer("x"), &NoOsdLayer());
    }
    EXPECT_EQ(object.Node()->root->tree, nullptr);
    EXPECT_EQ(&object.GetDrawScript("x", 640, 0), &NoOsdLayer());
    object.AddOsdText("x", "t");
    // Locking has to work for a node without a tree as well.
    object.LockOsd();
    object.UnlockOsd();
    EXPECT_EQ(kept->parent, nullptr);
    // Attaching again works.
    COsdTree next;
    object.UseOsdTree(&next, "obj");
    EXPECT_EQ(next.Root().children.at(0), object.Node());
}

TEST_F(OsdableTest, DrawersOnManyThreads) {
    // Declared before the objects, so the tree they are attached to is destroyed after them.
    COsdTree shared;
    std::vector<std::unique_ptr<COsdable>> objects;
    for (int i = 0; i < 4; ++i) {
        objects.push_back(std::make_unique<COsdable>("o" + std::to_string(i)));
        objects.back()->UseOsdTree(&shared, "o" + std::to_string(i));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Holding the lock keeps a Flush from running between fetching the layer and
                // drawing into it. The calls inside take the same mutex again, which works because
                // it is recursive.
                objects[t]->LockOsd();
                objects[t]->GetDrawScript("fig", 640, 0).DrawPoint({i, i}, uint8_t{1});
                objects[t]->UnlockOsd();
                objects[t]->AddOsdMessage("fig", "m");
            }
        });
    // Frames are written and advanced while the drawers run, so both sides compete for the tree's
    // mutex.
    for (int i = 0; i < 50; ++i) {
        CData d;
        shared.Flush(d, At(i), COsdTree::kCompact);
    }
    for (auto& th : threads) th.join();
    // Each "fig" was created below its object's own node, so the root still has just the four.
    EXPECT_EQ(shared.Root().children.size(), 4u);
}

TEST(OsdGlobalTree, NoneUntilInstalled) {
    // Holds only while no other test in the same process leaves a tree installed.
    EXPECT_EQ(GetOsdTree(), nullptr);
    COsdTree tree;
    SetOsdTree(&tree);
    EXPECT_EQ(GetOsdTree(), &tree);
    // The global is a plain pointer, so it must be reset before `tree` goes out of scope or it
    // would dangle.
    SetOsdTree(nullptr);
}

}  // namespace
}  // namespace kwlib
