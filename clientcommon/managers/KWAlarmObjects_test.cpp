/*
 * Checks the alarm objects by loading trees built in memory and reading them back through getters
 * and saved bytes. The first tests cover detectors, partitions and actions one by one, including
 * reloads, missing keys and what saving leaves out; one reloads objects while a second thread
 * reads them. The last two build a reference object from guarded holders, feed it and the real
 * object the same trees, whole and damaged, and require equal behaviour. The tree builders return
 * a new tree per call, so a test may edit its own freely.
 */
#include "clientcommon/managers/KWAlarmObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWPackedValuesTestSupport.h"

using namespace kw;

namespace {

// New random IDs on each run. They differ from one another, so a value read from the wrong key
// shows up as a mismatch.
const TGUID GID = TGUID::NewGuid();
const TGUID GCamera = TGUID::NewGuid();
const TGUID GDevice = TGUID::NewGuid();
const TGUID GPartition = TGUID::NewGuid();

// Holds no "Category" and no class texts, so the tests can see the fallback and the texts from the
// tables. Enums are written by name, the form the loader expects.
IKWDataPtr DetectorTree() {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("DetectorID", GID);
    data->WriteText("DisplayName", "Gate");
    data->WriteText("Description", "North gate");
    data->WriteBoolean("Enabled", true);
    data->WriteString("DetectorClass", "AlarmDetectorTripwire");
    data->WriteInteger("DetectorVersion", 0x20000);
    data->WriteString("DetectorClassType", "ctOnBoardCamera");
    data->WriteString("LocationType", "ltOnBoard");
    data->WriteString("State", "adsSignal");
    data->WriteString("DetectorState", "dsSignal");
    data->WriteGUID("CameraID", GCamera);
    IKWDataPtr partitions = data->WriteKWData("Partitions");
    partitions->AddGUID(GPartition);
    // Looks like a GUID but is stored as a string, so the list reader has to drop it rather than
    // parse it.
    partitions->AddString("{00000000-0000-0000-0000-000000000009}");
    data->WriteGUID("DeviceID", GDevice);
    data->WriteBoolean("BuiltIn", true);
    data->WriteBoolean("Hidden", true);
    // The version equals "DetectorVersion" above, since the loaded list takes its version from the
    // detector. The entry is found again by its first argument, 3, and then yields the message
    // code 0x100004.
    auto messages = CreateAlarmEventMessages(TKWVersion::FromInteger(0x20000));
    messages->Add(3, 0x100004, detSignal, etAlarm);
    data->WriteKWData("EventMessages", messages->SaveToKWData());
    return data;
}

// A tree with the four values every alarm object has.
IKWDataPtr ObjectTree(const char* AIDName, const char* ADisplayName, const char* ADescription) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID(AIDName, GID);
    data->WriteText("DisplayName", ADisplayName);
    data->WriteText("Description", ADescription);
    data->WriteBoolean("Enabled", true);
    return data;
}

// Has no "TimeSchedule": the tree also feeds the reference object, whose holders know no schedule.
// The three lists carry different IDs, so swapped keys would be noticed.
IKWDataPtr PartitionTree() {
    // The letter outside ASCII checks that text survives reading unchanged; the getter is compared
    // with the same literal at the end of the comparison test.
    IKWDataPtr data = ObjectTree("PartitionID", "Hall \u00e9ast", "ground floor");
    data->WriteBoolean("Armed", true);
    data->WriteBoolean("EnableScheduling", true);
    data->WriteBoolean("EnableControlByAction", true);
    data->WriteKWData("Actions")->AddGUID(GCamera);
    data->WriteKWData("NotifyUserIDs")->AddGUID(GDevice);
    data->WriteKWData("NotifyRoleIDs")->AddGUID(GPartition);
    return data;
}

// "Servers" and "EventFilter" are left out here because saving does not write them; the test that
// needs them adds them itself.
IKWDataPtr ActionTree() {
    IKWDataPtr data = ObjectTree("ActionID", "Mail the guard", "night shift");
    data->WriteString("ActionClass", "SendEmail");
    data->WriteInteger("ActionVersion", 0x10000);
    data->WriteString("Category", "acInternet");
    data->WriteBoolean("Valid", true);
    data->WriteInteger("LiveReferences", 2);
    data->WriteInteger("AllReferences", 5);
    return data;
}

}  // namespace

TEST(KWAlarmDetector, LoadsItsOwnAndItsClassKeysFromOneTree) {
    auto detector = CreateAlarmDetector(DetectorTree());
    EXPECT_EQ(detector->GetItemID(), GID);
    EXPECT_EQ(detector->GetDisplayName(), "Gate");
    EXPECT_EQ(detector->GetDescription(), "North gate");
    EXPECT_TRUE(detector->GetEnabled());
    EXPECT_EQ(detector->GetDetectorClass(), "AlarmDetectorTripwire");
    // The tree has no "ClassDisplayName": this text and the classification below come from the
    // tables, looked up by the class name.
    EXPECT_EQ(detector->GetDetectorClassDisplayName(), "Tripwire detector");
    EXPECT_EQ(detector->GetClassification(), dclTrackerBase);
    EXPECT_EQ(detector->GetDetectorClassType(), ctOnBoardCamera);
    // With no "Category" in the tree the stored number names no category, and the getter answers
    // dcMiscellaneous.
    EXPECT_EQ(detector->GetDetectorCategory(), dcMiscellaneous);
    EXPECT_EQ(detector->GetLocation(), ltOnBoard);
    EXPECT_EQ(detector->GetState(), adsSignal);
    EXPECT_EQ(detector->GetDetectorState(), dsSignal);
    EXPECT_EQ(detector->GetCameraID(), GCamera);
    EXPECT_EQ(detector->GetPartitionIDs(), TGUIDArray{GPartition});  // the text item is no ID
    EXPECT_EQ(detector->GetDeviceID(), GDevice);
    EXPECT_TRUE(detector->GetBuiltIn());
    EXPECT_TRUE(detector->GetHidden());
    ASSERT_TRUE(detector->GetMessages());
    // The list's version comes from the detector's "DetectorVersion", which was read just before
    // the list was made.
    EXPECT_EQ(detector->GetMessages()->GetVersion().AsInteger(), 0x20000u);
    EXPECT_EQ(detector->GetMessages()->GetEventMessageByEC(3)->GetMessageCode(), 0x100004);

    // Saved and read into a new detector, it is the same detector.
    IKWDataPtr saved = detector->SaveToKWData();
    auto again = CreateAlarmDetector(CreateKWDataFromBytes(saved->SaveToBytes()));
    // The second save is compared with the first and not with the source tree, which still has the
    // text item in "Partitions" and lacks keys that saving adds.
    EXPECT_EQ(again->SaveToKWData()->SaveToBytes(), saved->SaveToBytes());
}

TEST(KWAlarmDetector, ReloadInPlaceTakesDefaultsForMissingKeys) {
    auto detector = CreateAlarmDetector(DetectorTree());
    // Starts from a tree equal to the first one, so that the four edits are the sole differences
    // the reload can show.
    IKWDataPtr newer = DetectorTree();
    newer->Remove("Hidden");
    newer->Remove("EventMessages");
    newer->WriteString("State", "adsNowhere");
    newer->WriteInteger("DetectorVersion", 0x30000);
    detector->LoadFromKWData(newer);
    // "Hidden" was true after the first load. The missing key brings back false, so a reload
    // replaces the values and does not merge them.
    EXPECT_FALSE(detector->GetHidden());
    // "adsNowhere" names no state. KWEnumUnset is a plain number and no enumerator, hence the cast
    // before comparing.
    EXPECT_EQ(static_cast<uint8_t>(detector->GetState()), KWEnumUnset);
    // Losing "EventMessages" leaves an empty list, not a nil one, and it carries the new version
    // 0x30000.
    ASSERT_TRUE(detector->GetMessages());
    EXPECT_TRUE(detector->GetMessages()->GetEventMessages().empty());
    EXPECT_EQ(detector->GetMessages()->GetVersion().AsInteger(), 0x30000u);

    // An empty tree is still a load, so GetMessages can be used here without a nil test.
    auto virtualDetector = CreateVirtualDetector(CreateKWData());
    EXPECT_TRUE(virtualDetector->GetItemID().IsEmpty());
    EXPECT_EQ(virtualDetector->GetDetectorClassDisplayName(), "");
    EXPECT_TRUE(virtualDetector->GetMessages()->GetEventMessages().empty());
}

// Days are read by their names; the times are kept as the server sent them, midnight ends and
// intervals of the week's last and first days included.
TEST(KWAlarmPartition, WeekScheduleByDay) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("PartitionID", GID);
    data->WriteBoolean("Armed", true);
    data->WriteBoolean("EnableScheduling", true);
    data->WriteKWData("Actions")->AddGUID(GCamera);
    IKWDataPtr schedule = data->WriteKWData("TimeSchedule");
    // Appends one interval to a day. ReadKWData has to give the subtree that belongs to the
    // schedule, even on a day's first use, or the intervals would never reach the partition; a
    // second call for the same day adds behind the first.
    auto add = [&](const char* ADay, int32_t AStart, int32_t AEnd) {
        IKWDataPtr interval = schedule->ReadKWData(ADay)->AddKWData();
        interval->WriteInteger("StartTimeInMS", AStart);
        interval->WriteInteger("EndTimeInMS", AEnd);
    };
    // Eight hours are 8 * 3600000 = 28800000 ms. The latest end used, 24 * 3600000 = 86400000, is
    // the midnight closing the day and lies well within int32_t.
    add("wsdMonday", 8 * 3600000, 12 * 3600000);
    add("wsdMonday", 13 * 3600000, 17 * 3600000);
    add("wsdSaturday", 22 * 3600000, 24 * 3600000);
    add("wsdSunday", 0, 6 * 3600000);
    // The loader walks nested trees only, so this number must leave Monday with exactly its two
    // intervals.
    schedule->ReadKWData("wsdMonday")->AddInteger(5);             // not an interval
    schedule->ReadKWData("wsdFriday")->AddKWData()->WriteInteger("StartTimeInMS", 1000);  // no end

    auto partition = CreateAlarmPartition(data);
    EXPECT_EQ(partition->GetItemID(), GID);
    EXPECT_TRUE(partition->GetArmed());
    EXPECT_TRUE(partition->GetSchedulingEnabled());
    // "EnableControlByAction" was never written, and a missing flag reads as false.
    EXPECT_FALSE(partition->GetControlByActionEnabled());
    EXPECT_EQ(partition->GetActionIDs(), TGUIDArray{GCamera});
    EXPECT_TRUE(partition->GetUserIDs().empty());
    const TKWWeekScheduling week = partition->GetScheduling();
    using I = TKWWeekSchedulerIntervalArray;
    // Interval order is the order in the tree. The third number is Data, which the loader sets to
    // 0.
    EXPECT_EQ(week.Days[wsdMonday], (I{{8 * 3600000, 12 * 3600000, 0}, {13 * 3600000, 17 * 3600000, 0}}));
    EXPECT_EQ(week.Days[wsdSaturday], (I{{22 * 3600000, 24 * 3600000, 0}}));
    EXPECT_EQ(week.Days[wsdSunday], (I{{0, 6 * 3600000, 0}}));
    EXPECT_EQ(week.Days[wsdFriday], (I{{1000, 0, 0}}));
    // No subtree was written for these days; they must come out empty and not cause a failure.
    for (auto day : {wsdTuesday, wsdWednesday, wsdThursday}) EXPECT_TRUE(week.Days[day].empty()) << int(day);

    // A reload without the schedule empties every day.
    data->Remove("TimeSchedule");
    // The same partition is loaded again, so the intervals of the first load have to disappear,
    // not just fail to be added.
    partition->LoadFromKWData(data);
    // The loop runs over a member of the temporary that GetScheduling returns; binding the range
    // to that member keeps the whole copy alive until the loop ends.
    for (const auto& day : partition->GetScheduling().Days) EXPECT_TRUE(day.empty());
}

TEST(KWAlarmAction, ServersAndFilterAreReadButNotSaved) {
    // Adds the two subtrees with settings that differ from the defaults; otherwise their loss in
    // the copy below could not be told from success.
    IKWDataPtr data = ActionTree();
    IKWDataPtr servers = data->WriteKWData("Servers");
    servers->WriteString("Mode", "smSpecifiedServers");
    servers->WriteKWData("ServerIDs")->AddGUID(GDevice);
    data->WriteKWData("EventFilter")->WriteBoolean("AlarmsOnly", true);

    auto action = CreateAlarmAction(data);
    EXPECT_EQ(action->GetActionClass(), "SendEmail");
    EXPECT_EQ(action->GetActionClassDisplayName(), "Send E-mail action");
    EXPECT_EQ(action->GetActionCategory(), acInternet);
    // The integer 0x10000 in the tree reads back as KWVersion10.
    EXPECT_EQ(action->GetActionVersion(), KWVersion10);
    EXPECT_TRUE(action->GetValid());
    EXPECT_EQ(action->GetLiveReferences(), 2);
    EXPECT_EQ(action->GetAllReferences(), 5);
    EXPECT_EQ(action->GetServersMode(), smSpecifiedServers);
    EXPECT_EQ(action->GetServersList(), TGUIDArray{GDevice});
    TKWActionEventFilter filter = action->GetEventFilter();
    EXPECT_TRUE(filter.FAlarmsOnly);

    // The copy is made from what saving wrote. The packed members come through, while the records
    // find no subtrees and show their defaults: all servers, an empty list and AlarmsOnly off.
    auto copy = CreateAlarmAction(action->SaveToKWData());
    EXPECT_EQ(copy->GetItemID(), GID);
    EXPECT_EQ(copy->GetDisplayName(), "Mail the guard");
    EXPECT_EQ(copy->GetAllReferences(), 5);
    EXPECT_EQ(copy->GetActionCategory(), acInternet);
    EXPECT_EQ(copy->GetServersMode(), smAllServers);
    EXPECT_TRUE(copy->GetServersList().empty());
    EXPECT_FALSE(copy->GetEventFilter().FAlarmsOnly);
}

// The alarm manager reloads objects in place while other threads read them.
TEST(KWAlarmObjects, ReadersSeeWholeValuesWhileObjectsReload) {
    auto detector = CreateAlarmDetector(DetectorTree());
    // The action begins without a class; its first class name arrives in the loop, possibly while
    // the reader is already asking for the texts.
    auto action = CreateAlarmAction(CreateKWData());
    IKWDataPtr actionTree = CreateKWData();
    actionTree->WriteString("ActionClass", "SendEmail");
    actionTree->WriteKWData("EventFilter")->WriteBoolean("DetectorClassesEnabled", true);
    std::atomic<bool> done{false};
    // The reader captures the locals by reference, so it must be joined before they go. No ASSERT
    // may stand between here and the join: it would return early and destroy a running thread,
    // which ends the program.
    std::thread reader([&] {
        while (!done) {
            // The results are thrown away on purpose. The reader is there to overlap with the
            // reloads, and a race would show as a crash or in a thread sanitizer. The pointer is
            // taken once, so the list stays alive even when a reload replaces it.
            if (auto messages = detector->GetMessages()) (void)messages->GetEventMessages();
            (void)detector->GetDetectorClassDisplayName();
            (void)detector->GetClassification();
            (void)action->GetEventFilter().SaveToKWData();
            (void)action->GetActionClassDisplayName();
        }
    });
    for (int i = 0; i < 200; ++i) {
        IKWDataPtr tree = DetectorTree();
        // Switching the class makes the name callback rewrite the texts and the classification,
        // the strings a reader could otherwise catch half written.
        tree->WriteString("DetectorClass", i % 2 ? "AlarmDetectorMotion" : "AlarmDetectorTripwire");
        detector->LoadFromKWData(tree);
        // One tree is edited and loaded again throughout. That is no race, since the reader
        // touches the action and not the tree.
        actionTree->WriteString("ActionClass", i % 2 ? "SQL" : "SendEmail");
        action->LoadFromKWData(actionTree);
    }
    done = true;
    reader.join();
    // The last pass has i = 199, which is odd, so the detector ends as "AlarmDetectorMotion" and
    // the action as "SQL".
    EXPECT_EQ(detector->GetDetectorClassDisplayName(), "Motion detector");
    EXPECT_EQ(action->GetActionClassDisplayName(), "Database action");
}

namespace {

using TMembers = std::vector<IKWSynchronizedCustomKWDataObjectPtr>;

// An alarm object composed of the library's guarded holders, one per value, under the same keys
// and in the same order: the four every object has, then those of its class.
IPtr<TKWPackedCustomKWDataObject> ReferenceObject(const char* AIDName, const TMembers& AOwn) {
    auto object = Create<TKWPackedCustomKWDataObject>(stCS);
    // These four must match the base object's walk in key and order, because the comparison is
    // made on saved bytes.
    object->Add({Create<TKWTSGUID>(stCS, AIDName), Create<TKWTSText>(stCS, "DisplayName"),
                 Create<TKWTSText>(stCS, "Description"), Create<TKWTSBoolean>(stNRCS, "Enabled")});
    // Added one by one so that the order of AOwn becomes the order of the keys.
    for (const auto& member : AOwn) object->Add(member);
    return object;
}

// The class descriptor has to stay first: the descriptor test below replaces the element at index
// 0 with one it can query.
TMembers VirtualDetectorMembers() {
    return {Create<TKWAlarmDetectorClassDescriptor>(),
            Create<TKWTSEnum>(TypeInfo<TKWAlarmDetectorState>(), std::string("State")),
            Create<TKWTSEnum>(TypeInfo<TKWQuillonDetectorState>(), std::string("DetectorState"), stNRCS),
            Create<TKWTSGUID>(stCS, "CameraID")};
}

// Continues the virtual detector's members, as the detector's own walk continues its parent's.
TMembers DetectorMembers() {
    TMembers members = VirtualDetectorMembers();
    for (auto member : TMembers{Create<TKWTSGUIDItemArray>(stNRCS, "Partitions"), Create<TKWTSGUID>(stCS, "DeviceID"),
                                Create<TKWTSBoolean>(stCS, "BuiltIn"), Create<TKWTSBoolean>(stCS, "Hidden")})
        members.push_back(member);
    return members;
}

// Holds factories instead of objects, so that each tree can meet a new pair of objects and no
// state passes from one comparison to the next.
struct TEquivalenceCase {
    const char* Name;
    std::function<IPtr<TKWPackedCustomKWDataObject>()> New;
    std::function<IPtr<TKWPackedCustomKWDataObject>()> Reference;
    std::function<IKWDataPtr()> Full;
    const char* IDName;
    const char* OwnKey;  // one of the class's own values, mistyped in one of the trees
};

}  // namespace

TEST(KWAlarmObjects, OwnValuesLoadSaveCompareAndResetAsTheGuardedHoldersDo) {
    const TEquivalenceCase classes[] = {
        {"virtual detector", [] { return IPtr<TKWPackedCustomKWDataObject>(Create<TKWVirtualDetector>()); },
         [] { return ReferenceObject("DetectorID", VirtualDetectorMembers()); }, DetectorTree, "DetectorID", "CameraID"},
        {"detector", [] { return IPtr<TKWPackedCustomKWDataObject>(Create<TKWAlarmDetector>()); },
         [] { return ReferenceObject("DetectorID", DetectorMembers()); }, DetectorTree, "DetectorID", "Hidden"},
        {"partition", [] { return IPtr<TKWPackedCustomKWDataObject>(Create<TKWAlarmPartition>()); },
         [] {
             // The partition and the action use holders for their own values on both sides; what
             // differs there is how the four base values are stored. For the two detector classes
             // the difference covers their own values as well.
             return ReferenceObject("PartitionID", {Create<TKWTSBoolean>(stNRCS, "Armed"), Create<TKWTSBoolean>(stNRCS, "EnableScheduling"),
                                                    Create<TKWTSBoolean>(stNRCS, "EnableControlByAction"),
                                                    Create<TKWTSGUIDItemArray>(stNRCS, "Actions"),
                                                    Create<TKWTSGUIDItemArray>(stNRCS, "NotifyUserIDs"),
                                                    Create<TKWTSGUIDItemArray>(stNRCS, "NotifyRoleIDs")});
         },
         PartitionTree, "PartitionID", "Armed"},
        {"action", [] { return IPtr<TKWPackedCustomKWDataObject>(Create<TKWAlarmAction>()); },
         [] {
             // The descriptor goes first, as in the action's constructor.
             return ReferenceObject("ActionID", {Create<TKWAlarmActionClassDescriptor>(), Create<TKWTSBoolean>(stCS, "Valid"),
                                                 Create<TKWTSInteger>(stCS, "LiveReferences"),
                                                 Create<TKWTSInteger>(stNRCS, "AllReferences")});
         },
         ActionTree, "ActionID", "LiveReferences"},
    };
    for (const TEquivalenceCase& c : classes) {
        SCOPED_TRACE(c.Name);
        // Leaves out the ID, so the object has to cope with a tree that names it but does not
        // identify it.
        IKWDataPtr partial = CreateKWData();
        partial->WriteText("DisplayName", "only a name");
        // With the four mistyped trees added below, a class is tried with 3 + 4 = 7 trees, which
        // makes 28 comparisons for the four classes.
        std::vector<std::pair<const char*, IKWDataPtr>> trees = {{"full", c.Full()}, {"empty", CreateKWData()}, {"partial", partial}};
        // A mistyped value of each kind the object keeps itself, and one of its class's after them.
        for (const char* key : {c.IDName, "DisplayName", "Enabled", c.OwnKey}) {
            IKWDataPtr mistyped = c.Full();
            // "Enabled" gets a text where a boolean belongs; the other keys get a whole subtree
            // where a single value belongs.
            if (std::string_view(key) == "Enabled")
                mistyped->WriteString(key, "yes");
            else
                mistyped->WriteKWData(key)->WriteInteger("x", 7);
            trees.emplace_back(key, mistyped);
        }
        // The detector also writes its event messages; the holders never did.
        auto saved = [](TKWPackedCustomKWDataObject& AObject) {
            // Applied to both objects alike. For a partition, an action or a reference there is no
            // such key, and the removal changes nothing.
            IKWDataPtr tree = AObject.SaveToKWData();
            tree->Remove("EventMessages");
            return tree->SaveToBytes();
        };
        for (const auto& [treeName, tree] : trees) {
            SCOPED_TRACE(treeName);
            auto object = c.New();
            auto reference = c.Reference();
            // Takes the factory of full trees besides the tree under test, and saved as the way to
            // turn either object into comparable bytes.
            kw::testing::ExpectSameAsReference(*object, *reference, tree, c.Full, saved);
        }
    }
    // The getters read what the tree gave.
    auto partition = CreateAlarmPartition(PartitionTree());
    // The comparison works on saved bytes, so the getters, which callers actually use, are checked
    // separately here.
    EXPECT_EQ(partition->GetItemID(), GID);
    EXPECT_EQ(partition->GetDisplayName(), "Hall \u00e9ast");
    EXPECT_EQ(partition->GetDescription(), "ground floor");
    EXPECT_TRUE(partition->GetEnabled());
}

namespace {

// A detector's tree with everything its class descriptor reads: the counts, the version info and
// a version with its messages.
IKWDataPtr DetectorWithClassTree() {
    // Adds what DetectorTree leaves out, so that no value of the descriptor is tested merely at
    // its default.
    IKWDataPtr data = DetectorTree();
    data->WriteBoolean("Supported", true);
    data->WriteString("Category", "dcSystem");
    data->WriteInteger("PreferredVersion", 0x10002);
    data->WriteBoolean("HiddenClass", true);
    data->WriteInteger("MaxInstanceCount", 8);
    data->WriteInteger("CurrentInstanceCount", 3);
    data->WriteKWData("VersionInfo")->WriteInteger("YNQVersion", 0x10001);
    IKWDataPtr version = data->WriteKWData("Versions")->AddKWData();
    version->WriteInteger("Version", 0x20000);
    auto messages = CreateAlarmEventMessages(TKWVersion::FromInteger(0x20000));
    // Differs from the detector's own message (3, 0x100004), so the messages of a listed version
    // cannot pass for those at the top of the tree.
    messages->Add(4, 0x100005, detRestore, etAlarm);
    version->WriteKWData("EventMessages", messages->SaveToKWData());
    return data;
}

}  // namespace

// The detector keeps its class descriptor's values in itself: against a detector built from the
// library's descriptor and holders it saves the same bytes, fails alike and has the same class
// texts and classification, whether the class changes, stays or is unknown, the tree's texts fill
// them or not, and whichever value of the descriptor's or the detector's is mistyped.
TEST(KWAlarmDetector, ClassValuesFollowTheEmbeddedDescriptor) {
    using TEdit = std::function<void(const IKWDataPtr&)>;
    // Returns an edit that puts a subtree under the key. AKey is captured by value because the
    // edit is called long after this lambda has returned.
    auto mistyped = [](const char* AKey) {
        return [AKey](const IKWDataPtr& A) { A->WriteKWData(AKey)->WriteInteger("x", 7); };
    };
    // Despite its name this writes a number, 7. It is used for enum keys, which the trees
    // otherwise hold as names.
    auto text = [](const char* AKey) { return [AKey](const IKWDataPtr& A) { A->WriteInteger(AKey, 7); }; };
    const std::pair<const char*, TEdit> edits[] = {
        {"whole", [](const IKWDataPtr&) {}},
        {"another class", [](const IKWDataPtr& A) { A->WriteString("DetectorClass", "AlarmDetectorMotion"); }},
        {"an unknown class with texts",
         [](const IKWDataPtr& A) {
             // The tables do not know this class, so both texts should come from the tree, through
             // the branch that fills empty texts.
             A->WriteString("DetectorClass", "AlarmDetectorSomethingNew");
             A->WriteText("ClassDisplayName", "Server name");
             A->WriteText("ClassDescription", "Server description");
         }},
        {"no class, texts",
         [](const IKWDataPtr& A) {
             // Without a class name there is nothing to look up, and the tree's texts have to fill
             // the empty ones just the same.
             A->Remove("DetectorClass");
             A->WriteText("ClassDisplayName", "Server name");
             A->WriteText("ClassDescription", "Server description");
         }},
        {"no class, a mistyped text",
         [](const IKWDataPtr& A) {
             // The key exists but holds a subtree. The check for its presence succeeds, so the
             // text read itself meets the wrong type.
             A->Remove("DetectorClass");
             A->WriteKWData("ClassDisplayName");
         }},
        {"no versions, no counts",
         [](const IKWDataPtr& A) {
             // Removes the parts that load and save apart from the ordinary values; the object
             // must treat their absence as the descriptor does.
             for (const char* key : {"Versions", "VersionInfo", "MaxInstanceCount", "CurrentInstanceCount"})
                 A->Remove(key);
         }},
        {"partitions not a list", [](const IKWDataPtr& A) { A->WriteString("Partitions", "none"); }},
        {"mistyped class", mistyped("DetectorClass")},
        {"mistyped version", mistyped("DetectorVersion")},
        {"mistyped hidden class", [](const IKWDataPtr& A) { A->WriteString("HiddenClass", "yes"); }},
        {"mistyped category", text("Category")},
        {"mistyped count", mistyped("MaxInstanceCount")},
        {"mistyped version info",
         [](const IKWDataPtr& A) { A->ReadKWData("VersionInfo")->WriteString("YNQVersion", "2.0"); }},
        {"mistyped versions", [](const IKWDataPtr& A) { A->WriteInteger("Versions", 2); }},
        {"mistyped state", text("State")},
        {"mistyped device", mistyped("DeviceID")},
    };
    // Both classes go through the same edits. The virtual detector does not read "Partitions" or
    // "DeviceID", so damage there must leave it unaffected.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "detector" : "virtual detector");
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(name);
            IKWDataPtr tree = DetectorWithClassTree();
            edit(tree);
            // Kept in a variable of its own type because the reference object offers no access to
            // its members' class texts.
            auto descriptor = Create<TKWAlarmDetectorClassDescriptor>();
            TMembers members = full ? DetectorMembers() : VirtualDetectorMembers();
            members[0] = descriptor;
            auto reference = ReferenceObject("DetectorID", members);
            // Declared as the common base, since the two branches create different classes.
            IPtr<TKWPackedCustomKWDataObject> object;
            if (full)
                object = Create<TKWAlarmDetector>();
            else
                object = Create<TKWVirtualDetector>();
            // Besides the bytes: the class texts and classification, which no tree holds.
            auto saved = [&](TKWPackedCustomKWDataObject& AObject) {
                IKWDataPtr tree = AObject.SaveToKWData();
                tree->Remove("EventMessages");
                std::string displayName, description;
                TKWAlarmDetectorClassification classification;
                // The two objects are told apart by address: the reference's texts are asked from
                // its descriptor, the detector's through its interface.
                if (&AObject == reference.Get()) {
                    displayName = descriptor->GetClassDisplayName();
                    description = descriptor->GetClassDescription();
                    classification = descriptor->GetClassification();
                } else {
                    // A cast across the class hierarchy, which needs the run-time type. In its
                    // reference form it throws if the object is no virtual detector, rather than
                    // giving a null to test.
                    auto& detector = dynamic_cast<IKWVirtualDetector&>(AObject);
                    displayName = detector.GetDetectorClassDisplayName();
                    description = detector.GetDetectorClassDescription();
                    classification = detector.GetClassification();
                }
                // Puts the derived values into the saved tree so that one byte comparison covers
                // them too. The parentheses keep these keys apart from those the objects write.
                tree->WriteText("(display name)", displayName);
                tree->WriteText("(description)", description);
                tree->WriteInteger("(classification)", classification);
                return tree->SaveToBytes();
            };
            kw::testing::ExpectSameAsReference(*object, *reference, tree, DetectorWithClassTree, saved);
        }
    }
}
