#pragma once
// The display-side components of a test site: clip storage ("ClipStorageMgr"), intelligent live
// view presets ("IntelligentLiveViewMgr"), global views ("DisplayViewManager") and monitor
// modules with their remote monitors ("MonitorModuleMgr"), all starting from the site's
// description and keeping what clients store.
//
// Clips: "GetClips" {"Clips"}; "AddClip" (refused for a known ID), "EditClip" and "RemoveClip"
// {"ClipID"} (refused for an unknown one) answer {"Result"}.
// Presets: "GetPresetList" gives the stored list, "SetPresetList" stores the given one and gives it back.
// Views: each described view is one monitor with a grid of its cameras. "GetFeatures" lists
// "SetView" and "SetViewList"; "GetViewList" gives the view trees; "AddView" adds (or replaces by
// "ViewID"); "SetView" and "DeleteView" {"ViewID"} fail for an unknown view; "SetViewList"
// {"Views"} replaces them all.
// Monitor modules: every module's monitors (on the first server) start with an empty 2 x 2
// layout. "GetMonitors" {server ID: {monitor trees}}; "SetLayout", "SetLayoutPanel" and "SetView"
// answer {"Result"}, "SetView" also {"View": {"MonitorID", "Layout"} per monitor it changed: the
// given one and those after it}; "AcknowledgeAlarm".

namespace kw::testing {

class TKWTestSite;

// Registers the procedures on every server of the site.
void RegisterViewProcedures(TKWTestSite& ASite);

}  // namespace kw::testing
