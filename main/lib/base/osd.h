// On-screen display: a tree of named nodes, each with a draw-script layer, a text part (text
// lines and timed messages) and a level. A node above the tree's current level is hidden:
// writes to it are dropped and drawing goes to an empty layer. Once per frame the owner writes
// the tree into the frame's metadata (ToFrameInfo / Flush) and advances it to the next frame.
//
// Ownership: nodes are held through shared handles (COsdNodePtr). A tree holds its nodes; so
// may a COsdable whose node it is, and any caller that kept the handle GetNode gave it. Taking
// a node out of a tree (Clear, a replacement, a merge) detaches it: it leaves the tree, belongs
// to no tree any more (its `tree` is null and its drawing and texts go nowhere), and lives on
// while somebody still holds it. So no handle ever points at a freed node.
//
// Locking: one recursive mutex per tree guards the whole tree; every tree operation holds it.
// Where a layer's mutex is taken too, the tree's comes first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"

namespace kwlib {

class COsdTree;
class COsdNode;
using COsdNodePtr = std::shared_ptr<COsdNode>;

// The stand-in layers: for a node above the current level, for a disabled node, and for an
// object without an OSD. Created on first use (thread-safe) and never freed.
IDrawScriptLayer& HiddenLevelLayer();
IDrawScriptLayer& DisabledNodeLayer();
IDrawScriptLayer& NoOsdLayer();

// One text line (zero stamp) or one timed message (the stamp of the frame it was added in).
struct COsdTextEntry {
    std::string text;
    CTimestampSet stamp;

    // "Str" and "Timestamp" (the frame time in milliseconds since 1601-01-01).
    void ToCData(CData& target) const;
};

// Milliseconds since 1970 as written out: milliseconds since 1601.
inline int64_t ToFileTimeMs(int64_t msSince1970) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(msSince1970) + static_cast<uint64_t>(kFileTimeEpochOffsetMs));
}

class COsdText {
public:
    COsdText(int32_t maxMessages, int32_t lifetimeSeconds);

    // Nothing is added while disabled.
    void AddLine(const char* text);
    void SetLine(const char* text);
    void ClearLines() { lines.clear(); }
    // Keeps the newest maxMessages.
    void AddMessage(const char* text);
    void ClearMessages() { messages.clear(); }
    void SetStamp(const CTimestampSet& s) { stamp = s; }
    // Removes, from the front, the messages whose expiry clock is lifetimeMs or more behind.
    void ExpireMessages(const CTimestampSet& now);

    // Full form: "Size", "Last", "RefreshTime", "Timestamp", "Active", "Strings",
    // "AdditionalHeaders". Compact form: one "Str" of the lines, then the messages, joined.
    void ToCData(CData& target, bool compact) const;

    int32_t maxMessages;
    int64_t last = 0;
    int64_t lifetimeMs;
    CTimestampSet stamp;
    std::deque<COsdTextEntry> messages;
    std::vector<COsdTextEntry> lines;
    bool enabled = true;
};

class COsdNode : public std::enable_shared_from_this<COsdNode> {
public:
    static constexpr int32_t kMaxMessages = 10;
    static constexpr int32_t kMessageLifetimeSeconds = 10;
    static constexpr int32_t kLayerWidth = 640;

    // Level 0, enabled, no tree, no name, no parent, its own root.
    static COsdNodePtr Create();
    ~COsdNode() = default;
    COsdNode(const COsdNode&) = delete;
    COsdNode& operator=(const COsdNode&) = delete;

    void SetRoot(COsdNode* newRoot);
    // Deep copy of `other` (children included); `parent` stays.
    COsdNode& CopyFrom(const COsdNode& other);
    // Mode 0: "Txt", "Layer", "Level", "Enabled". Mode 1: the compact text and layer forms,
    // "Level" when above 0. Other modes write nothing.
    void ToCData(CData& data, int mode);
    // The child with that name (byte for byte), null when none.
    COsdNodePtr FindChild(const std::string& childName) const;

    int32_t level = 0;
    COsdText text{kMaxMessages, kMessageLifetimeSeconds};
    CDrawScriptLayer layer{kLayerWidth};
    bool enabled = true;
    COsdTree* tree = nullptr;
    std::string name;
    COsdNode* parent = nullptr;
    COsdNode* root;
    std::vector<COsdNodePtr> children;

private:
    struct CKey {};

public:
    explicit COsdNode(CKey) : root(this) {}
};

// `node` and every node below it, pre-order.
void CollectOsdNodes(std::vector<COsdNode*>& list, COsdNode* node);
// Takes `node` out of its tree: unlinked from its parent, its subtree its own and belonging to
// no tree. It is freed once no handle holds it.
void DeleteOsdNode(COsdNode* node);
// Gives `node`'s root, tree and enabled flag to every node below it.
void PropagateOsdNode(COsdNode* node);
COsdNodePtr GetOrCreateOsdChild(COsdNode* node, const std::string& name);
// Merges the children of `src` into `dst` by name; `src` ends without children. A merged
// source child is detached, not freed under a holder.
void MoveOsdChildren(COsdNode* dst, COsdNode* src);
// "/root/.../name".
void GetOsdNodePath(std::string& path, const COsdNode* node);
// Clears the node's layer (when it clears on a new frame), stamps and expires its messages,
// then the same for its children.
void NewFrameOsdNode(COsdNode* node, const CTimestampSet& stamp);

class COsdTree {
public:
    static constexpr int32_t kAllLevels = 2147483647;
    enum EMode { kFull = 0, kCompact = 1 };

    COsdTree();
    ~COsdTree();
    COsdTree(const COsdTree&) = delete;
    // Copies the root's content and clones its children; the current level and the serial stay.
    COsdTree& operator=(const COsdTree& other);

    // The root's child with that name, created when missing.
    COsdNodePtr GetNode(const std::string& name);
    IDrawScriptLayer& GetNodeLayer(COsdNode* node);
    bool IsShown(const COsdNode* node) const noexcept { return node->level <= level; }
    void SetNodeText(COsdNode* node, const char* text);
    void AddNodeText(COsdNode* node, const char* text);
    void AddNodeMessage(COsdNode* node, const char* text);
    void ClearNodeText(COsdNode* node);
    void SetEnabled(bool on);
    bool IsEnabled() const noexcept { return enabled.load(std::memory_order_relaxed); }
    void SetFrameSizeX(int32_t width);
    void NewFrame();
    void NewFrame(const CTimestampSet& stamp);
    void CollectNodes(std::vector<COsdNode*>& list);
    void Clear();
    void GetRootCopy(COsdNode& node);

    // Mode 0 sets "Active"; both modes set "Osd" to the root written by WriteNode.
    void ToCData(CData& data, int mode);
    // When enabled: "FrameInfo" { ToCData..., "Timestamp" }.
    void ToFrameInfo(CData& data, const CTimestampSet& stamp, int mode);
    // When enabled: ToFrameInfo, then the next frame starts.
    void Flush(CData& data, const CTimestampSet& stamp, int mode);
    CData GetFrameInfo(const CTimestampSet& stamp, int mode);
    // Whether the node had anything to show (always true in mode 0).
    bool WriteNode(COsdNode& node, CData& data, int mode);

    COsdNode& Root() noexcept { return *root; }
    const COsdNodePtr& RootHandle() const noexcept { return root; }
    const CMutex& Mutex() const noexcept { return mutex; }
    int32_t Serial() const noexcept { return serial; }

    // The current level; the owner sets it directly.
    std::atomic<int32_t> level{kAllLevels};

private:
    COsdNodePtr root;
    CMutex mutex{CMutex::kRecursive};
    std::atomic<bool> enabled{true};
    int32_t serial;
};

// The process-wide tree the tracker, the people counter and the plate reader draw into. The
// library never installs one itself: callers get null until the host does and must then leave
// the OSD alone. Setting and reading are thread-safe.
void SetOsdTree(COsdTree* tree) noexcept;
COsdTree* GetOsdTree() noexcept;

struct COsdLevel {
    int32_t osdLevel = 0;
};

// Base of objects that draw an OSD of their own: a node named after the object that starts
// in a private, disabled tree and can be moved under a node of a shared tree.
class COsdable : public COsdLevel {
public:
    explicit COsdable(const std::string& name);
    virtual ~COsdable();
    COsdable(const COsdable&) = delete;
    COsdable& operator=(const COsdable&) = delete;

    // A null argument leaves the node where it is and throws the integer 0.
    void UseOsd(COsdNode* parentNode);
    void UseOsd(COsdTree* tree);
    void UseOsd(COsdable* other);
    void UseOsdOf(COsdable* other, const std::string& name);
    void UseOsdTree(COsdTree* tree, const std::string& name);

    // "." and "root" give the object's node; other names a child of it, created when missing.
    COsdNodePtr GetOsdNode(const std::string& subName);
    COsdNodePtr GetOsdNodeAtLevel(const std::string& subName, int32_t level);
    void SetOsdText(const std::string& subName, const char* text);
    void AddOsdText(const std::string& subName, const char* text);
    void AddOsdMessage(const std::string& subName, const char* text);
    void ClearOsdText(const std::string& subName);
    IDrawScriptLayer& GetDrawScript(const std::string& subName);
    IDrawScriptLayer& GetDrawScript(const std::string& subName, int32_t frameWidth, int32_t level);
    IDrawScriptLayer& GetLayer(const std::string& subName);
    void LockOsd() const;
    void UnlockOsd() const;

    const COsdNodePtr& Node() const noexcept { return m_node; }
    const std::string& Name() const noexcept { return m_name; }
    COsdTree& OwnTree() noexcept { return m_tree; }

private:
    // The tree the node belongs to now (null for a detached node) and the lock that goes with it.
    COsdTree* NodeTree() const noexcept;
    const CMutex& NodeLock() const noexcept;
    template <class Op>
    void WithShownSubNode(const std::string& subName, Op op);

    COsdNodePtr m_node;
    std::string m_name;
    COsdTree m_tree;
};

}  // namespace kwlib
