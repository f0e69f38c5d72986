#pragma once
// The display-side components of a test site: clip storage ("ClipStorageMgr"), intelligent live
// view presets ("IntelligentLiveViewMgr"), global views ("DisplayViewManager") and monitor
// modules with their remote monitors ("MonitorModuleMgr"). Views and monitor modules start from
// the site's description; clips and presets start empty and keep what clients store.
//
// Clips: "GetClips" {"Clips"}; "AddClip" (refused for a known ID), "EditClip" and "RemoveClip"
// {"ClipID"} (refused for an unknown one) answer {"Result"}.
// Presets: "GetPresetList" gives the stored list, "SetPresetList" stores the given one and gives it back.

namespace kw::testing {

class TKWTestSite;

// Registers the procedures on every server of the site.
void RegisterViewProcedures(TKWTestSite& ASite);

}  // namespace kw::testing
