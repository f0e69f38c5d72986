/*
 * Keeps a tree of named nodes, each with text and a draw layer, and turns it into CData records. A
 * COsdable starts in a private, disabled tree and hangs its node into another through UseOsd; its
 * text and layer calls then work under that tree's mutex. Flush writes the tree and then starts
 * the next frame in it. Parents own children through shared handles, while parent, root and tree
 * are plain back pointers that must be refreshed for the whole subtree after relinking. Locked
 * methods call one another, so the mutex has to be recursive.
 */
#include "main/lib/base/osd.h"

#include <algorithm>

#include "main/lib/base/data_set.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSource = "main/lib/base/osd";

std::atomic<int32_t> g_treeSerial{0};
std::atomic<COsdTree*> g_osdTree{nullptr};

// Takes every child of `node` out of the tree; each keeps its own subtree, belongs to no tree
// and is freed with its last handle.
void DetachChildren(COsdNode* node) {
    std::vector<COsdNodePtr> children;
    // Swapping empties the node's list first, while the local vector keeps the children alive
    // until their back pointers are reset.
    children.swap(node->children);
    for (const COsdNodePtr& child : children) {
        child->parent = nullptr;
        child->root = child.get();
        child->tree = nullptr;
        PropagateOsdNode(child.get());
    }
}

// Also true when node is top itself. Callers use it to refuse links that would close a cycle and
// make the recursive walks endless.
bool IsInSubtree(const COsdNode* node, const COsdNode* top) {
    for (const COsdNode* n = node; n; n = n->parent)
        if (n == top) return true;
    return false;
}

}  // namespace

// The empty layers are allocated once and not deleted, so a reference to one stays usable even
// during program exit.
IDrawScriptLayer& HiddenLevelLayer() {
    static CEmptyDrawScriptLayer* layer = new CEmptyDrawScriptLayer;
    return *layer;
}

IDrawScriptLayer& DisabledNodeLayer() {
    static CEmptyDrawScriptLayer* layer = new CEmptyDrawScriptLayer;
    return *layer;
}

IDrawScriptLayer& NoOsdLayer() {
    static CEmptyDrawScriptLayer* layer = new CEmptyDrawScriptLayer;
    return *layer;
}

// ---- text part

void COsdTextEntry::ToCData(CData& target) const {
    target.SetString(tk::Str, text);
    SetInt64(target, tk::Timestamp, ToFileTimeMs(stamp.time1));
}

COsdText::COsdText(int32_t maxMessages_, int32_t lifetimeSeconds)
    : maxMessages(maxMessages_), lifetimeMs(static_cast<int64_t>(lifetimeSeconds) * 1000) {}

void COsdText::AddLine(const char* line) {
    if (enabled) lines.push_back(COsdTextEntry{line ? line : "", CTimestampSet{}});
}

void COsdText::SetLine(const char* line) {
    // Cleared before AddLine tests the enabled flag, so a disabled text loses its old lines and
    // gets no new one.
    lines.clear();
    AddLine(line);
}

void COsdText::AddMessage(const char* message) {
    if (!enabled) return;
    // The message takes the text's current stamp, so its age counts from that and not from the
    // time of the call.
    messages.push_back(COsdTextEntry{message ? message : "", stamp});
    // With maxMessages 3 the fourth message pushes out the first; with 0 a message goes as soon as
    // it is added.
    if (static_cast<int64_t>(messages.size()) > maxMessages) messages.pop_front();
}

void COsdText::ExpireMessages(const CTimestampSet& now) {
    while (!messages.empty()) {
        // Wrapping difference: hostile clock values must not overflow.
        const int64_t age = static_cast<int64_t>(static_cast<uint64_t>(now.time2) -
                                                 static_cast<uint64_t>(messages.front().stamp.time2));
        // Messages are appended at the back, so the walk can stop at the first young one. With a
        // lifetime of 2000 ms, a message stamped 1000 stays at 2999 and goes at 3000.
        if (age < lifetimeMs) break;
        messages.pop_front();
    }
}

void COsdText::ToCData(CData& target, bool compact) const {
    if (compact) {
        std::size_t length = 0;
        for (const COsdTextEntry& e : lines) length += e.text.size();
        for (const COsdTextEntry& e : messages) length += e.text.size();
        // Without any text no Str entry is written, which is how WriteNode recognises a node with
        // nothing to say.
        if (length == 0) return;
        std::string all;
        all.reserve(length);
        for (const COsdTextEntry& e : lines) all += e.text;
        for (const COsdTextEntry& e : messages) all += e.text;
        target.Add(tk::Str, std::move(all));
        return;
    }
    SetInt32(target, tk::Size, maxMessages);
    SetInt64(target, tk::Last, last);
    SetInt64(target, tk::RefreshTime, lifetimeMs);
    SetInt64(target, tk::Timestamp, ToFileTimeMs(stamp.time1));
    SetBool(target, tk::Active, enabled);
    CData* strings = target.SetData(tk::Strings);
    for (const COsdTextEntry& e : messages) e.ToCData(*strings->AddData());
    CData* headers = target.SetData(tk::AdditionalHeaders);
    for (const COsdTextEntry& e : lines) e.ToCData(*headers->AddData());
}

// ---- nodes

COsdNodePtr COsdNode::Create() { return std::make_shared<COsdNode>(CKey{}); }

void COsdNode::SetRoot(COsdNode* newRoot) {
    root = newRoot;
    for (const COsdNodePtr& child : children) child->SetRoot(newRoot);
}

COsdNodePtr COsdNode::FindChild(const std::string& childName) const {
    for (const COsdNodePtr& child : children)
        if (child->name == childName) return child;
    return nullptr;
}

// Takes over the content of other and clones its subtree below this node, which keeps its own
// parent. The tree pointer comes from other as well, so COsdTree::operator= has to set it again
// afterwards.
COsdNode& COsdNode::CopyFrom(const COsdNode& other) {
    if (&other == this) return *this;
    // `other` may sit below this node: keep it alive while the children go.
    const COsdNodePtr keep = std::const_pointer_cast<COsdNode>(other.shared_from_this());
    DetachChildren(this);
    level = other.level;
    text = other.text;
    layer = other.layer;
    enabled = other.enabled;
    tree = other.tree;
    name = other.name;
    COsdNode* top = this;
    while (top->parent) top = top->parent;
    root = top;
    for (const COsdNodePtr& child : other.children) {
        COsdNodePtr copy = Create();
        // The parent must be set before the recursive call, which climbs the parent chain to find
        // the root.
        copy->parent = this;
        copy->CopyFrom(*child);
        children.push_back(std::move(copy));
    }
    return *this;
}

void COsdNode::ToCData(CData& data, int mode) {
    if (mode == COsdTree::kFull) {
        text.ToCData(*data.SetData(tk::Txt), false);
        layer.ToCData(*data.SetData(tk::Layer), false);
        SetInt32(data, tk::Level, level);
        SetBool(data, tk::Enabled, enabled);
    } else if (mode == COsdTree::kCompact) {
        text.ToCData(data, true);
        layer.ToCData(data, true);
        if (level > 0) SetInt32(data, tk::Level, level);
    }
}

void CollectOsdNodes(std::vector<COsdNode*>& list, COsdNode* node) {
    if (!node) return;
    // A parent comes before its children. The list is appended to, not cleared.
    list.push_back(node);
    for (const COsdNodePtr& child : node->children) CollectOsdNodes(list, child.get());
}

void DeleteOsdNode(COsdNode* node) {
    if (!node) return;
    // The parent's list may hold the last handle; without this one the erase could free the node
    // that is still written to below.
    const COsdNodePtr keep = node->shared_from_this();
    if (COsdNode* parent = node->parent) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    }
    node->parent = nullptr;
    node->tree = nullptr;
    node->SetRoot(node);
    PropagateOsdNode(node);
}

// Spreads the node's root, tree and enabled flag over its subtree, overwriting flags set on single
// descendants.
void PropagateOsdNode(COsdNode* node) {
    std::vector<COsdNode*> nodes;
    CollectOsdNodes(nodes, node);
    for (COsdNode* n : nodes) {
        n->root = node->root;
        n->tree = node->tree;
        n->enabled = node->enabled;
    }
}

COsdNodePtr GetOrCreateOsdChild(COsdNode* node, const std::string& name) {
    COsdNodePtr child = node->FindChild(name);
    if (!child) {
        child = COsdNode::Create();
        child->name = name;
        child->parent = node;
        child->root = node->root;
        node->children.push_back(child);
    }
    // Done for an existing child too, so a mere lookup resets the enabled flags from the child
    // downwards to the parent's value.
    child->enabled = node->enabled;
    child->tree = node->tree;
    PropagateOsdNode(child.get());
    return child;
}

// Hands the children of src to dst. A child whose name is new to dst moves as it is; otherwise the
// node in dst takes its content, and its children follow by recursion. If dst has a and src has a
// and b, dst ends up with its own a, filled from src, and with src's b.
void MoveOsdChildren(COsdNode* dst, COsdNode* src) {
    // Moving a node below itself would make a cycle.
    if (!dst || !src || IsInSubtree(dst, src)) return;
    std::vector<COsdNodePtr> merged;
    for (const COsdNodePtr& c : src->children) {
        if (COsdNodePtr d = dst->FindChild(c->name)) {
            d->level = c->level;
            d->text = c->text;
            d->layer = c->layer;
            d->enabled = c->enabled;
            d->tree = c->tree;
            MoveOsdChildren(d.get(), c.get());
            merged.push_back(c);
        } else {
            c->parent = dst;
            dst->children.push_back(c);
            c->SetRoot(dst->root);
            c->enabled = dst->enabled;
            c->tree = dst->tree;
            PropagateOsdNode(c.get());
        }
    }
    // The merged source nodes leave the tree; one that somebody still holds lives on detached.
    for (const COsdNodePtr& c : merged) {
        c->parent = nullptr;
        c->tree = nullptr;
        c->SetRoot(c.get());
    }
    src->children.clear();
    // Here dst has the last word: merged and moved nodes alike end with its enabled flag.
    PropagateOsdNode(dst);
}

// Appends to path without clearing it. A node cam right below a tree's root adds /root/cam.
void GetOsdNodePath(std::string& path, const COsdNode* node) {
    std::vector<const COsdNode*> chain;
    for (const COsdNode* n = node; n; n = n->parent) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += (*it)->name;
    }
}

void NewFrameOsdNode(COsdNode* node, const CTimestampSet& stamp) {
    (node->enabled ? static_cast<IDrawScriptLayer&>(node->layer) : DisabledNodeLayer()).NewFrame();
    node->text.SetStamp(stamp);
    // Expiry runs for disabled nodes too; only their layer is swapped for the empty one.
    node->text.ExpireMessages(stamp);
    for (const COsdNodePtr& child : node->children) NewFrameOsdNode(child.get(), stamp);
}

// ---- tree

COsdTree::COsdTree() : root(COsdNode::Create()), serial(g_treeSerial.fetch_add(1) + 1) {
    root->name = "root";
    root->tree = this;
    PropagateOsdNode(root.get());
}

COsdTree::~COsdTree() {
    CAutoLock lock(mutex);
    DetachChildren(root.get());
    root->tree = nullptr;  // a COsdable may still hold the root
}

// Refills the existing root instead of replacing it, so handles to it stay good. The serial is not
// copied.
COsdTree& COsdTree::operator=(const COsdTree& other) {
    CAutoLock lock(mutex);
    if (&other == this) return *this;
    DetachChildren(root.get());
    root->level = other.root->level;
    root->text = other.root->text;
    root->layer = other.root->layer;
    root->enabled = other.root->enabled;
    root->name = other.root->name;
    for (const COsdNodePtr& child : other.root->children) {
        COsdNodePtr copy = COsdNode::Create();
        copy->parent = root.get();
        copy->CopyFrom(*child);
        root->children.push_back(std::move(copy));
    }
    root->parent = nullptr;
    root->root = root.get();
    root->tree = this;
    enabled = other.IsEnabled();
    // Every copied node belongs to this tree; the copied enabled flags stay as they were.
    std::vector<COsdNode*> nodes;
    CollectOsdNodes(nodes, root.get());
    for (COsdNode* n : nodes) {
        n->root = root.get();
        n->tree = this;
    }
    return *this;
}

COsdNodePtr COsdTree::GetNode(const std::string& name) {
    CAutoLock lock(mutex);
    COsdNodePtr node = root->FindChild(name);
    if (!node) {
        // Unlike GetOrCreateOsdChild, this does not pass on the parent's enabled flag; a caller
        // that wants it must propagate it.
        node = COsdNode::Create();
        node->name = name;
        node->parent = root.get();
        node->root = root->root;
        node->tree = this;
        root->children.push_back(node);
    }
    return node;
}

IDrawScriptLayer& COsdTree::GetNodeLayer(COsdNode* node) {
    CAutoLock lock(mutex);
    // Callers get a layer in each case, so they can draw without testing for null.
    if (!IsShown(node)) return HiddenLevelLayer();
    if (node->enabled) return node->layer;
    return DisabledNodeLayer();
}

void COsdTree::SetNodeText(COsdNode* node, const char* text) {
    CAutoLock lock(mutex);
    if (IsShown(node)) node->text.SetLine(text);
}

void COsdTree::AddNodeText(COsdNode* node, const char* text) {
    CAutoLock lock(mutex);
    if (IsShown(node)) node->text.AddLine(text);
}

void COsdTree::AddNodeMessage(COsdNode* node, const char* text) {
    CAutoLock lock(mutex);
    if (IsShown(node)) node->text.AddMessage(text);
}

void COsdTree::ClearNodeText(COsdNode* node) {
    CAutoLock lock(mutex);
    if (IsShown(node)) node->text.ClearLines();
}

void COsdTree::SetEnabled(bool on) {
    CAutoLock lock(mutex);
    enabled = on;
    root->enabled = on;
    // Single nodes that were switched off earlier come back on with the tree.
    PropagateOsdNode(root.get());
}

void COsdTree::SetFrameSizeX(int32_t width) {
    CAutoLock lock(mutex);
    std::vector<COsdNode*> nodes;
    CollectOsdNodes(nodes, root.get());
    for (COsdNode* n : nodes) (n->enabled ? static_cast<IDrawScriptLayer&>(n->layer) : DisabledNodeLayer()).SetFrameSizeX(width);
}

// Starts a frame in the layers alone; stamps and message expiry are left to the overload with a
// stamp.
void COsdTree::NewFrame() {
    CAutoLock lock(mutex);
    std::vector<COsdNode*> nodes;
    CollectOsdNodes(nodes, root.get());
    for (COsdNode* n : nodes) (n->enabled ? static_cast<IDrawScriptLayer&>(n->layer) : DisabledNodeLayer()).NewFrame();
}

void COsdTree::NewFrame(const CTimestampSet& stamp) {
    CAutoLock lock(mutex);
    if (IsEnabled()) NewFrameOsdNode(root.get(), stamp);
}

void COsdTree::CollectNodes(std::vector<COsdNode*>& list) {
    CAutoLock lock(mutex);
    list.clear();
    CollectOsdNodes(list, root.get());
}

void COsdTree::Clear() {
    CAutoLock lock(mutex);
    // The root itself stays, with its text and layer.
    DetachChildren(root.get());
}

void COsdTree::GetRootCopy(COsdNode& node) {
    CAutoLock lock(mutex);
    node.CopyFrom(*root);
}

// ---- serialized form

void COsdTree::ToCData(CData& data, int mode) {
    CAutoLock lock(mutex);
    if (mode == kFull) SetBool(data, tk::Active, IsEnabled());
    WriteNode(*root, *data.SetData(tk::Osd), mode);
}

void COsdTree::ToFrameInfo(CData& data, const CTimestampSet& stamp, int mode) {
    CAutoLock lock(mutex);
    if (!IsEnabled()) return;
    CData* info = data.SetData(tk::FrameInfo);
    ToCData(*info, mode);
    info->Add(tk::Timestamp, ToFileTimeMs(stamp.time1));
}

void COsdTree::Flush(CData& data, const CTimestampSet& stamp, int mode) {
    CAutoLock lock(mutex);
    if (!IsEnabled()) return;
    // Written before the new frame starts, so a message that expires at this stamp still appears
    // one last time.
    ToFrameInfo(data, stamp, mode);
    NewFrameOsdNode(root.get(), stamp);
}

CData COsdTree::GetFrameInfo(const CTimestampSet& stamp, int mode) {
    CData data;
    Flush(data, stamp, mode);
    return data;
}

// In full mode each node is written. Otherwise the result tells the parent whether to keep this
// node, which takes a Str or Buf entry or at least one child.
bool COsdTree::WriteNode(COsdNode& node, CData& data, int mode) {
    CAutoLock lock(mutex);
    if (mode == kFull) {
        node.ToCData(*data.SetData(tk::Data), kFull);
        data.SetString(tk::Name, node.name);
        CData* children = data.SetData(tk::Children);
        for (const COsdNodePtr& child : node.children) {
            const Token key = child->name.empty() ? Token{0} : children->AddCustomName(child->name);
            WriteNode(*child, *children->AddData(key), kFull);
        }
        return true;
    }
    bool shown = false;
    CData content;
    node.ToCData(content, mode);
    // A level alone is not enough: a childless node with level 2 but neither entry is left out by
    // its parent.
    if (content.Find(tk::Str) >= 0 || content.Find(tk::Buf) >= 0) {
        data.SetData(tk::D, std::move(content));
        shown = true;
    }
    data.SetString(tk::Name, node.name);
    if (!node.children.empty()) {
        CData* list = data.SetData(tk::Cdn);
        for (const COsdNodePtr& child : node.children) {
            // Built apart from the list, so a child that returns false leaves no trace in it.
            CData childData;
            if (WriteNode(*child, childData, mode)) list->AddData(Token{0}, std::move(childData));
        }
        shown = true;
    }
    return shown;
}

// Ownership does not pass, so the pointer must be replaced here before the tree is destroyed.
void SetOsdTree(COsdTree* tree) noexcept { g_osdTree.store(tree); }
COsdTree* GetOsdTree() noexcept { return g_osdTree.load(); }

// ---- OSD-able objects

COsdable::COsdable(const std::string& name) {
    {
        CAutoLock lock(m_tree.Mutex());
        // An object that nobody attached records no text. PropagateOsdNode below carries this flag
        // to the node that GetNode makes.
        m_tree.SetEnabled(false);
    }
    m_name = name;
    CAutoLock lock(m_tree.Mutex());
    m_node = m_tree.GetNode(name);
    PropagateOsdNode(&m_tree.Root());
}

COsdable::~COsdable() {
    CAutoLock lock(m_tree.Mutex());
    // Empties the private tree only. A node attached elsewhere stays there, held by its parent.
    m_tree.Clear();
}

COsdTree* COsdable::NodeTree() const noexcept { return m_node->root->tree; }

// The mutex follows the node: after UseOsd it is the new tree's, and a node without a tree falls
// back to the private one.
const CMutex& COsdable::NodeLock() const noexcept {
    const COsdTree* tree = NodeTree();
    return tree ? tree->Mutex() : m_tree.Mutex();
}

// Moves the node with its subtree below parentNode. An object without a name gives its children to
// parentNode instead and from then on shares that node and its name. A null parent throws the int
// 0, so handlers must catch int.
void COsdable::UseOsd(COsdNode* parentNode) {
    if (!parentNode) {
        KWLIB_LOG(1, kSource, "OSD Warning: parent_node == 0 !!!");
        throw 0;
    }
    if (parentNode == m_node->parent) return;
    // Under its own node (or itself) the node would make a cycle.
    if (IsInSubtree(parentNode, m_node.get())) return;
    const COsdTree* parentTree = parentNode->root->tree;
    const CMutex& newLock = parentTree ? parentTree->Mutex() : m_tree.Mutex();
    if (!m_name.empty()) {
        {
            // Released before the new tree's lock is taken: holding both could deadlock with a
            // move in the opposite direction.
            CAutoLock lock(NodeLock());
            if (COsdNode* oldParent = m_node->parent) {
                auto& siblings = oldParent->children;
                siblings.erase(std::remove(siblings.begin(), siblings.end(), m_node), siblings.end());
            }
            m_node->parent = nullptr;
        }
        CAutoLock lock(newLock);
        // A same-named node already there leaves the tree; whoever holds it keeps a valid,
        // detached node instead of a freed one.
        if (COsdNodePtr existing = parentNode->FindChild(m_name)) DeleteOsdNode(existing.get());
        m_node->name = m_name;
        m_node->parent = parentNode;
        parentNode->children.push_back(m_node);
        m_node->SetRoot(parentNode->root);
        // Starting at the top gives the whole new tree the root's enabled flag, not just the moved
        // node.
        PropagateOsdNode(parentNode->root);
        return;
    }
    CAutoLock lock(newLock);
    MoveOsdChildren(parentNode, m_node.get());
    m_node = parentNode->shared_from_this();
    m_name = parentNode->name;
}

void COsdable::UseOsd(COsdTree* tree) {
    if (!tree) throw 0;
    UseOsd(&tree->Root());
}

void COsdable::UseOsd(COsdable* other) {
    if (!other) throw 0;
    UseOsd(other->m_node.get());
}

void COsdable::UseOsdOf(COsdable* other, const std::string& name) {
    // Stored first because UseOsd decides by the name: an empty one makes this object share the
    // node of other.
    m_name = name;
    if (other == this) return;
    if (!other) throw 0;
    UseOsd(other->m_node.get());
    PropagateOsdNode(m_node.get());
}

void COsdable::UseOsdTree(COsdTree* tree, const std::string& name) {
    m_name = name;
    if (tree && NodeTree() == tree) return;
    if (!tree) throw 0;
    UseOsd(&tree->Root());
    PropagateOsdNode(m_node.get());
}

COsdNodePtr COsdable::GetOsdNode(const std::string& subName) {
    // Both names stand for this object's own node, not for the top of the tree.
    if (subName == "." || subName == "root") {
        PropagateOsdNode(m_node.get());
        return m_node;
    }
    return GetOrCreateOsdChild(m_node.get(), subName);
}

COsdNodePtr COsdable::GetOsdNodeAtLevel(const std::string& subName, int32_t level) {
    COsdNodePtr node = GetOsdNode(subName);
    node->level = level;
    return node;
}

template <class Op>
void COsdable::WithShownSubNode(const std::string& subName, Op op) {
    const COsdTree* tree = NodeTree();
    // Leaving before the lookup means that text calls create no sub-nodes while the tree is off.
    if (!tree || !tree->IsEnabled()) return;
    CAutoLock lock(NodeLock());
    COsdNodePtr node = GetOsdNode(subName);
    if (tree->IsShown(node.get())) op(node->text);
}

void COsdable::SetOsdText(const std::string& subName, const char* text) {
    WithShownSubNode(subName, [&](COsdText& t) { t.SetLine(text); });
}

void COsdable::AddOsdText(const std::string& subName, const char* text) {
    WithShownSubNode(subName, [&](COsdText& t) { t.AddLine(text); });
}

void COsdable::AddOsdMessage(const std::string& subName, const char* text) {
    WithShownSubNode(subName, [&](COsdText& t) { t.AddMessage(text); });
}

void COsdable::ClearOsdText(const std::string& subName) {
    WithShownSubNode(subName, [](COsdText& t) { t.ClearLines(); });
}

IDrawScriptLayer& COsdable::GetLayer(const std::string& subName) {
    CAutoLock lock(NodeLock());
    // The sub-node is created even if the tree is off, unlike in the text calls.
    COsdNodePtr node = GetOsdNode(subName);
    const COsdTree* tree = NodeTree();
    if (!tree || !tree->IsEnabled() || !tree->IsShown(node.get())) return NoOsdLayer();
    if (node->enabled) return node->layer;
    return DisabledNodeLayer();
}

// This also sets the level back to 0 if an earlier call gave the sub-node another one.
IDrawScriptLayer& COsdable::GetDrawScript(const std::string& subName) { return GetDrawScript(subName, 0, 0); }

IDrawScriptLayer& COsdable::GetDrawScript(const std::string& subName, int32_t frameWidth, int32_t level) {
    // Held across lookup, level and width so that other threads taking this lock do not see them
    // half set. The level is stored even when an empty layer is returned.
    CAutoLock lock(NodeLock());
    IDrawScriptLayer& layer = GetLayer(subName);
    GetOsdNode(subName)->level = level;
    layer.SetFrameSizeX(frameWidth);
    return layer;
}

// Lets a caller keep the tree still over several calls, such as while drawing on a layer from
// GetLayer.
void COsdable::LockOsd() const { NodeLock().Lock(); }
// The mutex is worked out anew, so the node must not change trees between the two calls, or a
// different mutex would be unlocked.
void COsdable::UnlockOsd() const { NodeLock().Unlock(); }

}  // namespace kwlib
