/*
 * Answers the clip, preset, view and monitor calls of a test site from lists held in memory.
 * Registration turns the site's description into data trees in one shared state, and the handlers
 * then read or change those trees. The handlers own the state through a shared pointer, so it
 * lives on after registration returns. Each group of procedures fills its own fields before it
 * registers the handlers that use them, which is why filling takes no lock while the handlers that
 * touch the state take it. Stored trees are copied on the way in and out, so no request or answer
 * shares a tree with the state.
 */
#include "tools/test-site/KWTestSiteViews.h"

#include <memory>
#include <mutex>
#include <vector>

#include <cmath>

#include "clientcommon/managers/KWExportSubDevices.h"
#include "clientcommon/media/KWLayouts.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

namespace {

// Nothing here is written to disk: a newly registered state starts again from the description, and
// what clients stored is gone.
struct TViewState {
    // Guards all fields below once handlers are registered. A handler holds it until its answer is
    // built, so a lookup by index and the change that follows see the same list.
    std::mutex Lock;
    std::vector<std::string> Features{"SetView", "SetViewList"};
    std::vector<IKWDataPtr> Views;
    TGUID MonitorServerID;
    // A change to one of these trees through a pointer from FindMonitor is a change to the state.
    std::vector<IKWDataPtr> Monitors;  // {"Name", "MonitorID", "Enabled", "Layout"}
    std::vector<IKWDataPtr> Clips;
    // The whole answer of "GetPresetList", with the list nested under "Presets"; not the bare
    // list.
    IKWDataPtr Presets = CreateKWData();
};

// A refusal in this form is a normal answer that the caller has to look at, unlike an exception,
// which goes back as the error response.
IKWDataPtr ResultTree(bool AResult) {
    IKWDataPtr answer = CreateKWData();
    answer->WriteBoolean("Result", AResult);
    return answer;
}

// Copies by saving to bytes and loading them again, so nested trees are separate too. Null gives
// an empty tree, so the lists never receive a null pointer from here.
IKWDataPtr Copy(const IKWDataPtr& AData) { return AData ? CreateKWDataFromBytes(AData->SaveToBytes()) : CreateKWData(); }

// The first match wins. A tree without the key reads as the null ID, and so does a request without
// one: a first clip with no ID can be added, a second one is refused as already known.
int32_t IndexOfID(const std::vector<IKWDataPtr>& ATrees, const char* AKey, const TGUID& AID) {
    for (size_t i = 0; i < ATrees.size(); ++i)
        if (ATrees[i]->ReadGUID(AKey, TGUID{}) == AID) return static_cast<int32_t>(i);
    return -1;
}

// The result follows the order of the names, which decides the panel order in a grid. Names that
// no camera has are skipped and a name that two cameras share gives both, so the result can be
// shorter or longer than the list of names.
std::vector<TGUID> CameraIDs(const TKWTestSiteDescription& ADescription, const std::vector<std::string>& ANames) {
    std::vector<TGUID> ids;
    for (const std::string& name : ANames)
        for (const TKWTestDevice& device : ADescription.Devices)
            for (const TKWTestCamera& camera : device.Cameras)
                if (camera.Name == name) ids.push_back(camera.ID);
    return ids;
}

void RegisterClipProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "ClipStorageMgr";
    const TKWTestSiteDescription description = ASite.Description();
    // One time for all clips, taken at registration: their distances from each other are exact,
    // and they grow older while the site runs.
    const TUTCTime now = GetSystemTimeAsUTCTime();
    for (const TKWTestClip& clip : description.Clips) {
        TKWExportSubDevices devices;
        // The IDs come from this same description, so FindCamera finds each one and its result is
        // used without a check.
        for (const TGUID& camera : CameraIDs(description, clip.Cameras))
            devices.Cameras.push_back({ASite.SiteID(), camera, "Camera", description.FindCamera(camera)->Name, true, nullptr});
        IKWDataPtr tree = CreateKWData();
        tree->WriteGUID("ID", clip.ID);
        tree->WriteGUID("SiteID", ASite.SiteID());
        // Times count in milliseconds, and the values are widened to 64 bits before multiplying. A
        // clip with MinutesAgo 10 and Seconds 30 starts at now - 600000 and ends at now - 570000.
        tree->WriteUTCTime("ClipStart", now - int64_t(clip.MinutesAgo) * 60000);
        tree->WriteUTCTime("ClipEnd", now - int64_t(clip.MinutesAgo) * 60000 + int64_t(clip.Seconds) * 1000);
        tree->WriteUTCTime("CreateTime", now);
        tree->WriteText("DisplayName", clip.Name);
        tree->WriteKWData("SubDevices", devices.SaveToKWData());
        AState->Clips.push_back(tree);
    }
    ASite.RegisterProcedure(component, "GetClips", TKWProcedureKind::Reads, [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr answer = CreateKWData();
        IKWDataPtr clips = answer->WriteKWData("Clips");
        for (const IKWDataPtr& clip : AState->Clips) clips->AddKWData(Copy(clip));
        return answer;
    });
    ASite.RegisterProcedure(component, "AddClip", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // Missing data is refused like a known ID, before anything is stored.
        if (!AData || IndexOfID(AState->Clips, "ID", AData->ReadGUID("ID", TGUID{})) >= 0) return ResultTree(false);
        AState->Clips.push_back(Copy(AData));
        return ResultTree(true);
    });
    ASite.RegisterProcedure(component, "EditClip", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t index = AData ? IndexOfID(AState->Clips, "ID", AData->ReadGUID("ID", TGUID{})) : -1;
        if (index < 0) return ResultTree(false);
        // Replaces the whole tree in its place in the list: items the request leaves out are not
        // kept from the old clip.
        AState->Clips[static_cast<size_t>(index)] = Copy(AData);
        return ResultTree(true);
    });
    ASite.RegisterProcedure(component, "RemoveClip", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // The request names the clip by "ClipID", while the stored trees hold the same value under
        // "ID".
        const int32_t index = AData ? IndexOfID(AState->Clips, "ID", AData->ReadGUID("ClipID", TGUID{})) : -1;
        if (index < 0) return ResultTree(false);
        AState->Clips.erase(AState->Clips.begin() + index);
        return ResultTree(true);
    });
}

void RegisterPresetProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "IntelligentLiveViewMgr";
    const TKWTestSiteDescription description = ASite.Description();
    // Gives the nested tree inside the state, so the loop below fills the stored presets directly.
    IKWDataPtr presets = AState->Presets->WriteKWData("Presets");
    for (const TKWTestILVPreset& preset : description.ILVPresets) {
        IKWDataPtr tree = presets->AddKWData();
        tree->WriteGUID("ID", preset.ID);
        tree->WriteText("Name", preset.Name);
        IKWDataPtr cameras = tree->WriteKWData("Cameras");
        // Only the always visible cameras get a setting; a preset without them has an empty
        // "Cameras" tree.
        for (const TGUID& camera : CameraIDs(description, preset.AlwaysVisible)) {
            IKWDataPtr setting = cameras->AddKWData();
            setting->WriteGUID("CameraID", camera);
            setting->WriteBoolean("AlwaysVisible", true);
        }
    }
    ASite.RegisterProcedure(component, "GetPresetList", TKWProcedureKind::Reads, [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        return Copy(AState->Presets);
    });
    ASite.RegisterProcedure(component, "SetPresetList", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // Stored as sent, without a check of its shape, so the request must carry the "Presets"
        // level itself. A request without data leaves an empty tree.
        AState->Presets = Copy(AData);
        return Copy(AState->Presets);
    });
}

// A layout of AShown panels in a square grid, the first ones showing the cameras. Its name is an
// 8-bit string in the layout tree, so it names the grid ("2x2"); the Unicode names of views and
// monitors travel in their own text items, where no character is lost.
IKWDataPtr GridLayout(const TGUID& ASiteID, const std::vector<TGUID>& ACameras, int32_t AShown) {
    TKWLayout layout(4.0f / 3.0f, false);
    // The smallest square that holds all panels: 4 panels give side 2, and 5 give side 3 with four
    // cells left without a panel. The lower bound of 1 keeps the side from becoming zero.
    const int32_t side = std::max(1, static_cast<int32_t>(std::ceil(std::sqrt(double(AShown)))));
    layout.SetName(std::to_string(side) + "x" + std::to_string(side));
    for (int32_t i = 0; i < AShown; ++i) {
        auto item = std::make_unique<TKWLayoutItem>(&layout, nullptr, i);
        // Panels fill the grid row by row, in fractions of the whole area. With side 2, panel 1 is
        // at x 0.5, y 0 and panel 3 at x 0.5, y 0.5.
        const float x = float(i % side) / float(side), y = float(i / side) / float(side);
        // The order is top, left, bottom, right, so y comes before x.
        item->SetRect({y, x, y + 1.0f / float(side), x + 1.0f / float(side)});
        // Cameras past the number of panels are left out; panels past the number of cameras are
        // marked empty.
        if (size_t(i) < ACameras.size()) {
            item->SetSiteID(ASiteID);
            item->SetCameraID(ACameras[size_t(i)]);
        } else {
            item->SetEmpty(true);
        }
        // The layout takes ownership, so the item must be complete before this call.
        layout.AddItem(std::move(item));
    }
    return layout.SaveToKWData();
}

IKWDataPtr ViewTree(const TKWTestView& AView, const TKWTestSiteDescription& ADescription, const TGUID& ASiteID) {
    const std::vector<TGUID> cameras = CameraIDs(ADescription, AView.Cameras);
    // At least one panel, so a view whose camera names match nothing still has a layout, with a
    // single empty panel.
    TKWLayout layout(GridLayout(ASiteID, cameras, std::max<int32_t>(1, int32_t(cameras.size()))));
    TKWDisplayViewList view(1, vtGlobal, AView.Name, ASiteID);
    // Takes the description's ID, and must come before the view is saved below.
    view.SetViewID(AView.ID);
    view.AddView(true, &layout, 0, true);
    return view.SaveToKWDataAsGlobal();
}

void RegisterDisplayViewProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "DisplayViewManager";
    // Names and cameras are read once here; a camera renamed later does not change the views
    // already built.
    const TKWTestSiteDescription description = ASite.Description();
    for (const TKWTestView& view : description.Views) AState->Views.push_back(ViewTree(view, description, ASite.SiteID()));

    ASite.RegisterProcedure(component, "GetFeatures", TKWProcedureKind::Reads, [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr answer = CreateKWData();
        IKWDataPtr features = answer->WriteKWData("Features");
        for (const std::string& feature : AState->Features) features->AddString(feature);
        return answer;
    });
    ASite.RegisterProcedure(component, "GetViewList", TKWProcedureKind::Reads, [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr answer = CreateKWData();
        // The view trees lie directly in the answer, not under a named item as the clips and
        // features do.
        for (const IKWDataPtr& view : AState->Views) answer->AddKWData(Copy(view));
        return answer;
    });
    // Adding a known ID replaces that view.
    ASite.RegisterProcedure(component, "AddView", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t index = IndexOfID(AState->Views, "ViewID", AData->ReadGUID("ViewID", TGUID{}));
        if (index >= 0)
            AState->Views[size_t(index)] = Copy(AData);
        else
            AState->Views.push_back(Copy(AData));
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "SetView", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t index = IndexOfID(AState->Views, "ViewID", AData->ReadGUID("ViewID", TGUID{}));
        // Raised before the list is touched, so a failed call changes nothing.
        if (index < 0) throw Exception("Unknown view");
        AState->Views[size_t(index)] = Copy(AData);
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "DeleteView", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t index = IndexOfID(AState->Views, "ViewID", AData->ReadGUID("ViewID", TGUID{}));
        if (index < 0) throw Exception("Unknown view");
        AState->Views.erase(AState->Views.begin() + index);
        return CreateKWData();
    });
    ASite.RegisterProcedure(component, "SetViewList", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // Emptying and refilling happen under one lock, so "GetViewList" cannot see a half-filled
        // list.
        AState->Views.clear();
        for (const IKWDataPtr& view : NestedTrees(FindSubTree(AData, "Views"))) AState->Views.push_back(Copy(view));
        return CreateKWData();
    });
}

// Returns the stored tree itself, not a copy, or null for missing data or an unknown ID. The
// caller must hold the lock for as long as it uses the result.
IKWDataPtr FindMonitor(TViewState& AState, const IKWDataPtr& AData) {
    const int32_t index = AData ? IndexOfID(AState.Monitors, "MonitorID", AData->ReadGUID("MonitorID", TGUID{})) : -1;
    return index < 0 ? nullptr : AState.Monitors[size_t(index)];
}

void RegisterMonitorProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "MonitorModuleMgr";
    const TKWTestSiteDescription description = ASite.Description();
    // All monitors are listed under this one server, whichever server is asked.
    AState->MonitorServerID = ASite.ServerID(0);
    for (const TKWTestMonitorModule& module : description.MonitorModules)
        for (int32_t i = 0; i < module.Monitors; ++i) {
            // Monitor IDs follow from the module's, so a restarted site keeps them.
            TGUID id = module.ID;
            // Changes only the last byte. For a module ID ending in 0x10 the first three monitors
            // end in 0x11, 0x12 and 0x13. Counting from 1 keeps the first monitor's ID different
            // from the module's, and up to 255 monitors of a module get distinct IDs.
            id.D4[7] = static_cast<uint8_t>(id.D4[7] ^ (i + 1));
            IKWDataPtr monitor = CreateKWData();
            monitor->WriteText("Name", module.Name + " " + std::to_string(i + 1));
            monitor->WriteGUID("MonitorID", id);
            monitor->WriteBoolean("Enabled", true);
            // Four panels and no cameras: the site ID goes unused, as it is set only on panels
            // with a camera.
            monitor->WriteKWData("Layout", GridLayout(ASite.SiteID(), {}, 4));
            AState->Monitors.push_back(monitor);
        }

    ASite.RegisterProcedure(component, "GetMonitors", TKWProcedureKind::Reads, [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr answer = CreateKWData();
        // The server's ID, as text, is the name of the item that holds the monitors.
        IKWDataPtr group = answer->WriteKWData(GUIDToAnsiString(AState->MonitorServerID));
        for (const IKWDataPtr& monitor : AState->Monitors) group->AddKWData(Copy(monitor));
        return answer;
    });
    ASite.RegisterProcedure(component, "SetLayout", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr monitor = FindMonitor(*AState, AData);
        const IKWDataPtr layout = FindSubTree(AData, "Layout");
        if (!monitor || !layout) return ResultTree(false);
        monitor->WriteKWData("Layout", Copy(layout));
        return ResultTree(true);
    });
    ASite.RegisterProcedure(component, "SetLayoutPanel", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr monitor = FindMonitor(*AState, AData);
        if (!monitor) return ResultTree(false);
        TKWLayout layout(FindSubTree(monitor, "Layout"));
        const TGUID camera = AData->ReadGUID("CameraID", TGUID{});
        // A missing "PanelIndex" is passed on as -1, and a missing or null camera ID asks for an
        // empty panel. The layout is saved back to the monitor only when this succeeds.
        if (!layout.SetItemIDs(AData->ReadInteger("PanelIndex", -1), camera == TGUID{},
                               AData->ReadGUID("CameraSiteID", TGUID{}), camera))
            return ResultTree(false);
        monitor->WriteKWData("Layout", layout.SaveToKWData());
        return ResultTree(true);
    });
    // The view's monitors go to this monitor and the ones after it, as far as there are monitors.
    ASite.RegisterProcedure(component, "SetView", TKWProcedureKind::ChangesSite, [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t first = AData ? IndexOfID(AState->Monitors, "MonitorID", AData->ReadGUID("MonitorID", TGUID{})) : -1;
        const IKWDataPtr viewTree = FindSubTree(AData, "View");
        if (first < 0 || !viewTree) return ResultTree(false);
        TKWDisplayViewList view(viewTree, TGUID{});
        IKWDataPtr answer = ResultTree(true);
        IKWDataPtr changed = answer->WriteKWData("View");
        // Ends at whichever runs out first. With 4 monitors, a start at index 2 and a view of 3
        // layouts, the monitors at 2 and 3 change and the third layout is dropped; the answer is
        // still true and lists just those two.
        for (int32_t i = 0; i < view.GetViewCount() && size_t(first + i) < AState->Monitors.size(); ++i) {
            IKWDataPtr monitor = AState->Monitors[size_t(first + i)];
            IKWDataPtr layout = view.GetView(i)->GetLayout()->SaveToKWData();
            monitor->WriteKWData("Layout", layout);
            IKWDataPtr entry = changed->AddKWData();
            entry->WriteGUID("MonitorID", monitor->ReadGUID("MonitorID", TGUID{}));
            // A separate copy, so the answer, which is used after the lock is released, does not
            // hold the tree given to the monitor.
            entry->WriteKWData("Layout", Copy(layout));
        }
        return answer;
    });
    // Accepts any alarm and stores nothing, so it needs no state and no lock. It is still declared
    // as changing the site, which puts it under the right for changes.
    ASite.RegisterProcedure(component, "AcknowledgeAlarm", TKWProcedureKind::ChangesSite,
                            [](const IKWRequestPtr&, const IKWDataPtr&) { return CreateKWData(); });
}

}  // namespace

// The four groups use separate fields of the state, so their order does not matter. "SetView" is
// registered by two of them without a clash, because the component is part of the key.
void RegisterViewProcedures(TKWTestSite& ASite) {
    auto state = std::make_shared<TViewState>();
    RegisterClipProcedures(ASite, state);
    RegisterPresetProcedures(ASite, state);
    RegisterDisplayViewProcedures(ASite, state);
    RegisterMonitorProcedures(ASite, state);
}

}  // namespace kw::testing
