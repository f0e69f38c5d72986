#pragma once
// The base of the 2.x analytics objects (image analytics and the tracker-based ones): a name,
// an OSD node with the "Default", "Debug" and "Images" draw scripts, a configured state with the
// reason it is not, frame bookkeeping, named sub-objects (not owned) and the event manager it
// raises events through: its own (heard by nobody) until a detector registers it.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/detector/AlarmEventMgr.h"
#include "legacy/lib2x/osd/Osd.h"

namespace ynq {

class CVCABase : public COsdable, public CAlarmEventMgr {
public:
  enum TVcaState { vsNotConfigured = 1, vsConfigured = 2 };

  CVCABase();
  ~CVCABase() override = default;
  CVCABase(const CVCABase&) = delete;
  CVCABase& operator=(const CVCABase&) = delete;

  // Subclasses process a frame and answer the elapsed ticks; the base does nothing.
  virtual int64_t Run(int64_t time);
  // The draw scripts for the working width, "IsDbg", the working size and the trees; state 2.
  virtual bool Configure(const CRefData& config, int width, int height, int64_t time);
  // "IsDbg" when it is a Bool; whether the object is configured.
  virtual bool UpdateSettings(const CRefData& settings);
  virtual CRefData GetConfig() const { return CRefData(); }
  virtual bool SetAuxData(const CRefData&) { return true; }
  virtual CRefData GetAuxData() const { return CRefData(); }

  // The child's name becomes `name`; the child is not owned.
  void AddSubObject(const std::string& name, CVCABase* child);
  // The first unconfigured sub-object's reason (depth first), else this object's.
  std::string GetReason() const;
  // This object's name, then "/" and the path of the first unconfigured sub-object.
  std::string GetLocation() const;
  // Where the object's events go: a detector's event manager once registered with it.
  void SetEventMgr(CAlarmEventMgr* mgr) { event_mgr_ = mgr ? mgr : this; }
  CAlarmEventMgr& EventMgr() { return *event_mgr_; }

  int32_t VcaState() const { return vca_state_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  bool IsDbg() const { return is_dbg_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const CRefData& Details() const { return details_; }
  const CRefData& Config() const { return config_; }

protected:
  // Not configured, with the reason.
  void SetReason(const std::string& reason);
  const CVCABase* FirstUnconfiguredChild() const;

  bool is_dbg_ = false;
  std::vector<CVCABase*> sub_objects_;
  int32_t vca_state_ = vsNotConfigured;
  int width_ = 80, height_ = 60;
  int32_t frame_count_ = 0;
  int64_t first_frame_time_ = 0;
  CRefData config_;
  CRefData details_;
  bool aux_changed_ = false;
  std::string name_;
  std::string reason_;
  CDrawScriptLayer* default_script_ = nullptr;
  CDrawScriptLayer* debug_script_ = nullptr;
  CDrawScriptLayer* images_script_ = nullptr;
  CAlarmEventMgr* event_mgr_ = this;
  int64_t frame_time_ = 0;
};

} // namespace ynq
