#pragma once
// The 2.x on-screen-display tree: named nodes, each with fading messages, permanent lines and a
// draw-script layer, gathered into one record per frame. Every node has a level and every tree
// a current level; a node's output is recorded only while the tree's level is at or above the
// node's. A COsdable owns a node and can hang it into another object's tree, so that one record
// collects the output of a whole family of objects (a detector's cores under the detector, the
// detectors under their manager).
//
// Locking: each tree's recursive mutex guards its nodes, levels, flags and texts; a COsdable
// takes the mutex of the tree its node is in at that moment, and never two tree mutexes at once.
// Drawing into a layer takes only the layer's mutex.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"

namespace ynq {

class COsdTree;

// The empty layer every tree hands out where drawing is not wanted; made on first use with
// FrameSizeX 320 and never freed.
CDrawScriptLayer& SharedEmptyLayer();

class COsdText {
public:
  struct TEntry {
    std::string text;
    int64_t time = 0;
  };

  // These change the text only while it is enabled.
  void AddLine(const std::string& text);
  // Stamped with `timestamp` (the last frame pass's time); the oldest goes beyond maxCount.
  void AddMessage(const std::string& text);
  void ClearLines();
  // Drops messages from the oldest on while `now` is at least refreshTime past their stamp.
  void DropExpired(int64_t now);
  // The lines, then the messages, oldest first, with nothing between them.
  std::string Joined() const;

  int32_t maxCount = 10;
  int64_t last = 0;
  int64_t refreshTime = 10000;
  int64_t timestamp = 0;
  std::deque<TEntry> messages;
  std::deque<TEntry> lines;
  bool enabled = true;
};

class COsdNode {
public:
  COsdNode(COsdTree* tree, std::string name, COsdNode* parent);
  COsdNode(const COsdNode&) = delete;
  COsdNode& operator=(const COsdNode&) = delete;

  COsdNode* FindChild(const std::string& name) const;
  // Created when missing, taking this node's tree, enabled flag and root.
  COsdNode* GetOrAddChild(const std::string& name);
  // Takes the node out of its parent's children without deleting it.
  std::unique_ptr<COsdNode> Unlink();
  void DeleteChild(const std::string& name);
  // This node and every node below it take this node's tree, enabled flag and root.
  void Propagate();
  // The compact frame record of this node; `empty` tells whether it counts as empty.
  CRefData MakeRecord(bool& empty) const;

  int32_t level = 0;
  COsdText text;
  std::unique_ptr<CDrawScriptLayer> layer;
  bool enabled = true;
  COsdTree* tree;
  std::string name;
  COsdNode* parent;
  COsdNode* root;
  std::vector<std::unique_ptr<COsdNode>> children;
};

class COsdTree {
public:
  COsdTree();
  ~COsdTree();
  COsdTree(const COsdTree&) = delete;
  COsdTree& operator=(const COsdTree&) = delete;

  void SetEnabled(bool enabled);
  bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
  // The root's child of that name, created when missing.
  COsdNode* GetNode(const std::string& name);
  // When the tree's level is at least the node's: a timed message / the node's only line / one
  // more line.
  void AddMessage(COsdNode* node, const std::string& text);
  void SetNodeText(COsdNode* node, const std::string& text);
  void AddNodeText(COsdNode* node, const std::string& text);
  // The node's own layer when the tree's level reaches the node's and the node is enabled,
  // else the shared empty layer.
  CDrawScriptLayer& GetNodeLayer(COsdNode* node);
  // {"FrameInfo": {"Osd": root record, "Timestamp": time}} (an empty tree when disabled), then
  // the frame pass: layers start a new frame, texts take the time and drop expired messages.
  CRefData MakeOsdData(int64_t frameTime);

  COsdNode* Root() { return m_root.get(); }
  const CMutex& Mutex() const { return m_mutex; }
  int32_t Serial() const { return m_serial; }

  // The owner sets the level it wants shown whenever it likes.
  std::atomic<int32_t> level{2147483647};

private:
  std::unique_ptr<COsdNode> m_root;
  CMutex m_mutex{CMutex::kRecursive};
  std::atomic<bool> m_enabled{false};
  int32_t m_serial;
};

class COsdLevel {
public:
  int32_t m_osdLevel = 0;
};

class COsdable : public COsdLevel {
public:
  explicit COsdable(const std::string& name);
  virtual ~COsdable();
  COsdable(const COsdable&) = delete;
  COsdable& operator=(const COsdable&) = delete;

  // Hangs this object's output under `parent` (a node of another tree). A missing parent logs
  // the OSD warning and raises the int 0; a parent inside this object's own subtree is refused
  // the same way, since the move would make a cycle.
  void UseOsd(COsdNode* parent);
  // Raise the int 0 for a missing target.
  void UseOsdOf(COsdable* other, const std::string& name);
  void UseOsdTree(COsdTree* tree, const std::string& name);

  bool IsOsdEnabled() const;
  // "." is this object's node; any other name a child of it, created when missing.
  COsdNode* GetOsdNode(const std::string& name);
  void AddOsdMessage(const std::string& sub, const std::string& text);
  void SetOsdText(const std::string& sub, const std::string& text);
  void AddOsdText(const std::string& sub, const std::string& text);
  void ClearOsdText(const std::string& sub);
  // The layer to draw into for the sub-node. The level given takes effect from the next request
  // for that node: callers ask once when configured and keep the layer.
  CDrawScriptLayer& GetDrawScript(const std::string& sub, int frameWidth, int32_t level);

  COsdNode* OsdNode() const { return m_node; }
  COsdTree& OwnOsdTree() { return *m_tree; }
  const std::string& OsdName() const { return m_name; }

private:
  template <class F>
  void WithNode(const std::string& sub, F apply);

  COsdNode* m_node = nullptr;
  std::string m_name;
  std::unique_ptr<COsdTree> m_tree;
};

// The library-wide tree the figure tracker and simple motion write into; made when the library
// starts and gone when it stops (null outside).
COsdTree* LibraryOsdTree();
void CreateLibraryOsdTree();
void DestroyLibraryOsdTree();

} // namespace ynq
