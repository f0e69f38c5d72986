/*
 * Keeps the configured state of an analytics object and finds, through its sub-objects, where and
 * why configuration failed. Configure marks the object configured and clears its reason, so a
 * subclass that refuses has to call SetReason after the base Configure, not before.
 */
#include "legacy/lib2x/detector/VCABase.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The first item with the key when it is a Bool.
bool FirstBool(const CRefData& tree, const char* key, bool& out) {
  const int token = Token(key);
  for (int i = 0; tree && i < tree->Count(); ++i)
    if (tree->At(i).key == token) {
      // The first item with the key decides: one of another type ends the search and leaves `out`
      // as it was, even if a Bool with the same key follows.
      if (tree->At(i).type != rdtBool)
        return false;
      out = tree->At(i).value[0] != 0;
      return true;
    }
  return false;
}

} // namespace

CVCABase::CVCABase() : COsdable("myself") {}

int64_t CVCABase::Run(int64_t) { return 1; }

bool CVCABase::Configure(const CRefData& config, int width, int height, int64_t) {
  default_script_ = &GetDrawScript("Default", width, 0);
  debug_script_ = &GetDrawScript("Debug", width, 50);
  images_script_ = &GetDrawScript("Images", width, 100);
  reason_.clear();
  // Cleared first because FirstBool leaves the flag alone when the key is missing; UpdateSettings
  // has no such reset and keeps the earlier value.
  is_dbg_ = false;
  FirstBool(config, "IsDbg", is_dbg_);
  width_ = width;
  height_ = height;
  frame_count_ = 0;
  first_frame_time_ = 0;
  config_ = config ? config : CRefData();
  details_ = CRefData();
  vca_state_ = vsConfigured;
  return true;
}

bool CVCABase::UpdateSettings(const CRefData& settings) {
  FirstBool(settings, "IsDbg", is_dbg_);
  return vca_state_ != vsNotConfigured;
}

void CVCABase::AddSubObject(const std::string& name, CVCABase* child) {
  if (!child)
    return;
  // Only the pointer is kept, so the child must outlive any later question for this object's
  // reason or location.
  child->name_ = name;
  sub_objects_.push_back(child);
}

const CVCABase* CVCABase::FirstUnconfiguredChild() const {
  for (const CVCABase* child : sub_objects_)
    if (child->vca_state_ == vsNotConfigured)
      return child;
  return nullptr;
}

// A child's reason goes before this object's own, even when this object is unconfigured too.
std::string CVCABase::GetReason() const {
  const CVCABase* child = FirstUnconfiguredChild();
  return child ? child->GetReason() : reason_;
}

std::string CVCABase::GetLocation() const {
  const CVCABase* child = FirstUnconfiguredChild();
  return child ? name_ + "/" + child->GetLocation() : name_;
}

void CVCABase::SetReason(const std::string& reason) {
  vca_state_ = vsNotConfigured;
  reason_ = reason;
}

} // namespace ynq
