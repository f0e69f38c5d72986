/*
 * Keeps the on-screen-display output of analytics objects in a tree of named nodes, each with text
 * and a draw-script layer, and turns the tree into one record per frame. An object starts in a
 * disabled tree of its own and is hung into another through UseOsd, which moves its node or merges
 * its children. Output then passes two gates, the enabled flag and the level, before it reaches a
 * node. MakeOsdData collects the nodes and then readies them for the next frame. The tree's mutex
 * guards the nodes; it is taken before a layer's own and is re-entered by nested calls.
 */
#include "legacy/lib2x/osd/Osd.h"

#include <algorithm>

#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

std::atomic<int32_t> g_treeSerial{0};
std::atomic<COsdTree*> g_libraryTree{nullptr};

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Throws the int 0, so a handler for CException doesn't catch it. The message goes through "%s",
// so a percent sign in it can't be read as a format.
void Refuse(const char* message, int line) {
  if (IsLogEnabled(4))
    WriteLog(4, "osd", "ynq::COsdable::UseOsd", line, "%s", message);
  throw 0;
}

// Pre-order over a subtree.
template <class F>
void ForEachNode(COsdNode* node, F apply) {
  apply(node);
  for (const auto& child : node->children)
    ForEachNode(child.get(), apply);
}

// Walks up the parents. A node counts as lying within itself, so UseOsd also refuses to hang a
// node under itself.
bool IsWithin(const COsdNode* node, const COsdNode* subtree) {
  for (; node; node = node->parent)
    if (node == subtree)
      return true;
  return false;
}

// The source's children go into the destination: a same-named child takes the source child's
// state and its children the same way; any other moves over whole.
void Merge(COsdNode* destination, COsdNode* source) {
  // The list is taken out of the source first, so moving children away can't disturb the loop;
  // twins that were only copied are freed when it goes out of scope.
  std::vector<std::unique_ptr<COsdNode>> children = std::move(source->children);
  source->children.clear();
  for (auto& child : children) {
    COsdNode* twin = destination->FindChild(child->name);
    if (twin) {
      twin->level = child->level;
      twin->text = child->text;
      // CopyFrom makes deep copies of the pictures, so the twin doesn't depend on the source
      // child, which is about to be destroyed.
      twin->layer->CopyFrom(*child->layer);
      twin->enabled = child->enabled;
      twin->tree = child->tree;
      Merge(twin, child.get());
      continue; // the source child goes with `children`
    }
    child->parent = destination;
    child->tree = destination->tree;
    child->enabled = destination->enabled;
    destination->children.push_back(std::move(child));
  }
  // Sets tree, enabled and root for the whole subtree, which also replaces the values the twins
  // took from the source above.
  destination->Propagate();
}

} // namespace

// Created on first use and never deleted, so references handed out stay valid until the process
// ends. All callers share this one object.
CDrawScriptLayer& SharedEmptyLayer() {
  static CEmptyDrawScriptLayer* const layer = new CEmptyDrawScriptLayer;
  return *layer;
}

void COsdText::AddLine(const std::string& text) {
  if (enabled)
    lines.push_back({text, 0});
}

// The newest messages win: with maxCount 2, a third message pushes out the first. With maxCount of
// 0 or less even the new one goes at once.
void COsdText::AddMessage(const std::string& text) {
  if (!enabled)
    return;
  messages.push_back({text, timestamp});
  while (static_cast<int64_t>(messages.size()) > std::max(maxCount, 0))
    messages.pop_front();
}

void COsdText::ClearLines() {
  if (enabled)
    lines.clear();
}

// Looks only at the front, which is enough while messages are added in time order. With
// refreshTime 100, a message stamped 50 stays at 149 and goes at 150.
void COsdText::DropExpired(int64_t now) {
  if (!enabled)
    return;
  while (!messages.empty() && now - messages.front().time >= refreshTime)
    messages.pop_front();
}

// Lines come first, then messages, with no separator; a line break has to be part of the text
// itself.
std::string COsdText::Joined() const {
  std::string out;
  for (const TEntry& e : lines)
    out += e.text;
  for (const TEntry& e : messages)
    out += e.text;
  return out;
}

// A node without a parent is its own root; any other takes the root from its parent, which must
// have the right one by then.
COsdNode::COsdNode(COsdTree* owner, std::string nodeName, COsdNode* parentNode)
    : layer(std::make_unique<CDrawScriptLayer>()),
      tree(owner),
      name(std::move(nodeName)),
      parent(parentNode),
      root(parentNode ? parentNode->root : this) {}

COsdNode* COsdNode::FindChild(const std::string& childName) const {
  for (const auto& child : children)
    if (child->name == childName)
      return child.get();
  return nullptr;
}

COsdNode* COsdNode::GetOrAddChild(const std::string& childName) {
  if (COsdNode* found = FindChild(childName))
    return found;
  // The child starts with this node's tree and enabled flag. The returned pointer stays valid when
  // the list grows, because the list holds pointers and the node itself doesn't move.
  auto child = std::make_unique<COsdNode>(tree, childName, this);
  child->enabled = enabled;
  children.push_back(std::move(child));
  return children.back().get();
}

// Hands the node and its subtree to the caller, who destroys them by dropping the result. A root
// gives null. The tree and root fields still name the old place until the node is linked in again
// and Propagate runs.
std::unique_ptr<COsdNode> COsdNode::Unlink() {
  std::unique_ptr<COsdNode> self;
  if (!parent)
    return self;
  auto& siblings = parent->children;
  const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
  if (it != siblings.end()) {
    self = std::move(*it);
    siblings.erase(it);
  }
  parent = nullptr;
  return self;
}

void COsdNode::DeleteChild(const std::string& childName) {
  std::erase_if(children, [&](const auto& c) { return c->name == childName; });
}

// Copies this node's tree, enabled flag and root to its whole subtree, so it has to run after any
// relinking; flags set separately further down are overwritten.
void COsdNode::Propagate() {
  COsdTree* const t = tree;
  const bool e = enabled;
  COsdNode* const r = root;
  ForEachNode(this, [&](COsdNode* n) {
    n->tree = t;
    n->enabled = e;
    n->root = r;
  });
}

CRefData COsdNode::MakeRecord(bool& empty) const {
  CRefData record;
  CRefData data;
  const std::string joined = text.Joined();
  if (!joined.empty())
    data->AddStdString(Token("Str"), joined);
  // The compact form adds nothing for an empty script, so the presence of "Buf" below means that
  // something was drawn.
  layer->ToRefData(data, true);
  if (level > 0)
    data->AddInt(Token("Level"), level);
  // A level alone is no output: "D" is left out unless there is text or a script.
  const bool hasOutput = data->HasKey(Token("Str")) || data->HasKey(Token("Buf"));
  if (hasOutput)
    record->AddRefData(Token("D"), data);
  record->AddStdString(Token("Name"), name);
  if (!children.empty()) {
    CRefData cdn;
    for (const auto& child : children) {
      bool childEmpty = true;
      CRefData childRecord = child->MakeRecord(childEmpty);
      if (!childEmpty)
        cdn->AppendRefData(childRecord);
    }
    record->AddRefData(Token("Cdn"), cdn);
  }
  // A leaf without output is skipped by its parent. A node with children is never empty, even if
  // all of them are, and then writes an empty "Cdn".
  empty = !hasOutput && children.empty();
  return record;
}

// Serials start at 1: fetch_add returns the value before the addition.
COsdTree::COsdTree()
    : m_root(std::make_unique<COsdNode>(this, "root", nullptr)), m_serial(g_treeSerial.fetch_add(1) + 1) {
  SetEnabled(true);
}

COsdTree::~COsdTree() {
  {
    // Taking the lock waits for a thread still inside a tree operation before the nodes are
    // destroyed.
    CAutoLock lock(&m_mutex);
    m_root->children.clear();
  }
}

void COsdTree::SetEnabled(bool enabled) {
  CAutoLock lock(&m_mutex);
  m_enabled = enabled;
  // The flag is kept on the nodes as well, since the text methods look only at their own copy.
  m_root->enabled = enabled;
  m_root->Propagate();
}

COsdNode* COsdTree::GetNode(const std::string& name) {
  CAutoLock lock(&m_mutex);
  return m_root->GetOrAddChild(name);
}

void COsdTree::AddMessage(COsdNode* node, const std::string& text) {
  CAutoLock lock(&m_mutex);
  // A node takes output only if its level doesn't exceed the tree's: at tree level 2, a node of
  // level 3 stays silent. A null node is ignored.
  if (node && level >= node->level)
    node->text.AddMessage(text);
}

// Replaces the lines but not the messages. Lines don't expire and aren't cleared by a new frame,
// so a text set once is in each record until it is replaced or cleared.
void COsdTree::SetNodeText(COsdNode* node, const std::string& text) {
  CAutoLock lock(&m_mutex);
  if (node && level >= node->level) {
    node->text.ClearLines();
    node->text.AddLine(text);
  }
}

void COsdTree::AddNodeText(COsdNode* node, const std::string& text) {
  CAutoLock lock(&m_mutex);
  if (node && level >= node->level)
    node->text.AddLine(text);
}

// The reference outlives the lock taken here; after that the layer's own mutex protects the
// drawing, and the node has to stay alive as long as the reference is used.
CDrawScriptLayer& COsdTree::GetNodeLayer(COsdNode* node) {
  CAutoLock lock(&m_mutex);
  if (!node || level < node->level || !node->enabled)
    return SharedEmptyLayer();
  return *node->layer;
}

CRefData COsdTree::MakeOsdData(int64_t frameTime) {
  CRefData record;
  if (!IsEnabled())
    return record;
  CAutoLock lock(&m_mutex);
  bool empty = true;
  CRefData info;
  // The record has to be built before the loop below, as NewFrame may clear the very scripts it
  // reports.
  info->AddRefData(Token("Osd"), m_root->MakeRecord(empty));
  info->AddInt64(Token("Timestamp"), frameTime);
  record->AddRefData(Token("FrameInfo"), info);
  ForEachNode(m_root.get(), [frameTime](COsdNode* node) {
    if (node->enabled)
      node->layer->NewFrame();
    // Messages added from now on carry this frame's time, which is what their expiry is counted
    // from.
    node->text.timestamp = frameTime;
    node->text.DropExpired(frameTime);
  });
  return record;
}

COsdable::COsdable(const std::string& name) : m_name(name), m_tree(std::make_unique<COsdTree>()) {
  // Disabled before the node is added, so the node inherits that and output is dropped until the
  // object joins an enabled tree.
  m_tree->SetEnabled(false);
  CAutoLock lock(&m_tree->Mutex());
  m_node = m_tree->Root()->GetOrAddChild(m_name);
  m_tree->Root()->Propagate();
}

COsdable::~COsdable() = default;

// Three cases: without a node, one is found or created under the parent; with an empty name, the
// children are merged into the parent, which becomes this object's node; otherwise the node moves
// with its subtree.
void COsdable::UseOsd(COsdNode* parent) {
  if (!parent)
    Refuse("OSD Warning: parent_node == 0 !!!\n", 447);
  if (m_node && m_node->parent == parent)
    return;
  if (!m_node) {
    CAutoLock lock(&parent->tree->Mutex());
    m_node = parent->GetOrAddChild(m_name);
    parent->root->Propagate();
    return;
  }
  // Declared outside the block so that the detached subtree survives between the two locks. They
  // are taken one after the other, so two objects moving in opposite directions can't block each
  // other here.
  std::unique_ptr<COsdNode> moving;
  {
    CAutoLock lock(&m_node->tree->Mutex());
    if (m_node->parent == parent)
      return;
    // Checked before unlinking: hanging a node below itself would cut a ring off the tree, and
    // refusing at this point leaves the tree as it was.
    if (IsWithin(parent, m_node))
      Refuse("OSD Warning: parent_node lies below this node !!!\n", __LINE__);
    if (!m_name.empty())
      moving = m_node->Unlink();
  }
  CAutoLock lock(&parent->tree->Mutex());
  if (m_name.empty()) {
    Merge(parent, m_node);
    m_node = parent;
    m_name = parent->name;
    return;
  }
  // A child that already has this name is destroyed with its subtree, so a lookup by name finds
  // the node moved in.
  parent->DeleteChild(m_name);
  moving->parent = parent;
  moving->name = m_name;
  COsdNode* const root = parent->root;
  ForEachNode(moving.get(), [root](COsdNode* n) { n->root = root; });
  parent->children.push_back(std::move(moving));
  root->Propagate();
}

void COsdable::UseOsdOf(COsdable* other, const std::string& name) {
  // Set before UseOsd, which names the node after it and takes the merging path when it is empty.
  m_name = name;
  if (other == this)
    return;
  if (!other)
    throw 0;
  UseOsd(other->m_node);
  CAutoLock lock(&m_node->tree->Mutex());
  m_node->Propagate();
}

void COsdable::UseOsdTree(COsdTree* tree, const std::string& name) {
  m_name = name;
  // An object already somewhere in this tree stays where it is; its node isn't moved up to the
  // root.
  if (m_node && tree == m_node->tree)
    return;
  if (!tree)
    throw 0;
  UseOsd(tree->Root());
  CAutoLock lock(&m_node->tree->Mutex());
  m_node->Propagate();
}

bool COsdable::IsOsdEnabled() const { return m_node && m_node->tree->IsEnabled(); }

COsdNode* COsdable::GetOsdNode(const std::string& name) {
  // "." stands for the object's own node; any other name is a direct child, created on first use.
  if (name == ".")
    return m_node;
  CAutoLock lock(&m_node->tree->Mutex());
  COsdNode* existing = m_node->FindChild(name);
  if (existing)
    return existing;
  COsdNode* child = m_node->GetOrAddChild(name);
  child->Propagate();
  return child;
}

template <class F>
void COsdable::WithNode(const std::string& sub, F apply) {
  // Checked before the node is looked up, so a disabled object creates no nodes for its texts.
  if (!IsOsdEnabled())
    return;
  COsdTree* tree = m_node->tree;
  CAutoLock lock(&tree->Mutex());
  apply(*tree, GetOsdNode(sub));
}

void COsdable::AddOsdMessage(const std::string& sub, const std::string& text) {
  WithNode(sub, [&](COsdTree& tree, COsdNode* node) { tree.AddMessage(node, text); });
}

void COsdable::SetOsdText(const std::string& sub, const std::string& text) {
  WithNode(sub, [&](COsdTree& tree, COsdNode* node) { tree.SetNodeText(node, text); });
}

void COsdable::AddOsdText(const std::string& sub, const std::string& text) {
  WithNode(sub, [&](COsdTree& tree, COsdNode* node) { tree.AddNodeText(node, text); });
}

void COsdable::ClearOsdText(const std::string& sub) {
  WithNode(sub, [&](COsdTree& tree, COsdNode* node) {
    if (tree.level >= node->level)
      node->text.ClearLines();
  });
}

// Unlike the text calls, this finds or creates the node even when output is off, and then returns
// the shared empty layer, so callers can draw without checking. The layer is chosen by the level
// the node had before the call; the new level counts from the next one.
CDrawScriptLayer& COsdable::GetDrawScript(const std::string& sub, int frameWidth, int32_t level) {
  COsdTree* tree = m_node->tree;
  CAutoLock lock(&tree->Mutex());
  COsdNode* node = GetOsdNode(sub);
  CDrawScriptLayer& layer =
      tree->IsEnabled() && tree->level >= node->level ? tree->GetNodeLayer(node) : SharedEmptyLayer();
  node->level = level;
  layer.SetFrameSizeX(frameWidth);
  return layer;
}

COsdTree* LibraryOsdTree() { return g_libraryTree.load(); }

void CreateLibraryOsdTree() {
  if (!g_libraryTree.load())
    g_libraryTree.store(new COsdTree);
}

// The pointer is set to null before the tree is destroyed, so later readers get null and a second
// call deletes nothing.
void DestroyLibraryOsdTree() { delete g_libraryTree.exchange(nullptr); }

} // namespace ynq
