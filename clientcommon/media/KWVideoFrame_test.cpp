// Frame records into frame objects, geometry of layered frames, the pools, the image cache with a
// counting decoder, and a real H.264 group of pictures checked against libavcodec's own decode.
#include "clientcommon/media/KWVideoFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "clientcommon/media/KWMMFImage.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "common/KWDebugOptions.h"
#include "common/KWProcess.h"
#include "common/KWTestDebugLines.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"

namespace kw {
namespace {

using PF = TKWPixelFormat;
using test::MemOf;

// Record writes both into the records it builds. They differ in their digits, so a test can tell
// which of the two a load has handed back.
const TGUID kSite = TGUID::FromLiteral("{11111111-2222-3333-4444-555555555555}");
const TGUID kCamera = TGUID::FromLiteral("{66666666-7777-8888-9999-AAAAAAAAAAAA}");

// The arguments of LoadLiveVideoFrame that the tests vary. The defaults stand for a stream in
// step: ID 10 is expected next, no resynchronisation is pending, and there is neither a decoder's
// reference nor a callback to ask for one.
struct TLive {
    IKWVideoFramePtr DecodersReference;
    bool Resync = false;
    int32_t NextFrameID = 10;
    std::function<IKWVideoFramePtr(int32_t)> LastReference;
};

// The fixed arguments (12.5 frames a second, 4000 bps, 777 bytes, time 123456789) are what the
// frame reports where its record is silent, and the first table case below reads them back. No
// pool is given. The site and camera handed out are dropped here; the pool test checks them.
IKWVideoFramePtr Load(const IKWDataPtr& ARecord, const TLive& AArgs = {}) {
    TGUID site, camera;
    IKWVideoFramePtr frame;
    LoadLiveVideoFrame(nullptr, ARecord, site, frame, AArgs.DecodersReference, 12.5, 4000, 777, AArgs.Resync,
                       AArgs.NextFrameID, 123456789, AArgs.LastReference, camera);
    return frame;
}

// AFill runs after the two IDs are written, so it can replace them: the test of carried mask
// entries overwrites CameraID with an empty GUID this way. Without AFill the record holds the IDs
// alone.
IKWDataPtr Record(std::function<void(const IKWDataPtr&)> AFill = nullptr) {
    IKWDataPtr r = CreateKWData();
    r->WriteGUID("SiteID", kSite);
    r->WriteGUID("CameraID", kCamera);
    if (AFill) AFill(r);
    return r;
}

TEST(VideoFrameRecord, LiveRecordsFillTheFrame) {
    // One row of the table: what goes into the record, the arguments beside it, and what the frame
    // must then say. A null fill leaves the bare record with its two IDs.
    struct Case {
        const char* name;
        std::function<void(const IKWDataPtr&)> fill;
        TLive args;
        std::function<void(IKWVideoFrame&)> check;
    };
    const Case cases[] = {
        {"no FrameType is an image with defaults", nullptr, {},
         [](IKWVideoFrame& f) {
             EXPECT_EQ(f.GetFrameType(), vftImage);
             // With no FrameID in the record, the expected ID of TLive is taken. As 10 is not the
             // last ID again, which would be 9, the frame is not a pre-alarm frame.
             EXPECT_EQ(f.GetFrameID(), 10);
             EXPECT_FALSE(f.GetIsPreAlarmFrame());
             EXPECT_EQ(f.GetImageTime(), 123456789);
             // Both sizes are the argument's 777 although the frame holds no data, so they don't
             // come from the block.
             EXPECT_EQ(f.GetOriginalSize(), 777);
             EXPECT_EQ(f.GetCurrentSize(), 777);
             EXPECT_EQ(f.GetOriginalSpeedInBps(), 4000);
             EXPECT_EQ(f.GetCurrentFPS(), 12.5);
             EXPECT_EQ(f.GetFieldType(), vffFullFrame);
             EXPECT_EQ(f.GetFrame()->GetSize(), 0);
         }},
        {"an unknown FrameType is a loss of signal whose LossType is read",
         [](const IKWDataPtr& r) {
             r->WriteString("FrameType", "Bogus");
             r->WriteString("LossType", "vflLossOfServer");
             // ID 3 and the key flag are written so that the check can show they are passed over:
             // the frame keeps ID 0 and is no key frame.
             r->WriteInteger("FrameID", 3);
             r->WriteBoolean("KeyFrame", true);
         },
         {},
         [](IKWVideoFrame& f) {
             EXPECT_EQ(f.GetFrameType(), vftLossOfSignal);
             EXPECT_EQ(f.GetLossType(), vflLossOfServer);
             EXPECT_EQ(f.GetFrameID(), 0);  // image keys are not read
             EXPECT_FALSE(f.GetIsKeyFrame());
         }},
        {"the last frame ID again is a pre-alarm frame",
         [](const IKWDataPtr& r) { r->WriteInteger("FrameID", 9); }, {},
         [](IKWVideoFrame& f) { EXPECT_TRUE(f.GetIsPreAlarmFrame()); }},
        {"... unless a resynchronisation is pending",
         [](const IKWDataPtr& r) { r->WriteInteger("FrameID", 9); }, {nullptr, true, 10, nullptr},
         [](IKWVideoFrame& f) { EXPECT_FALSE(f.GetIsPreAlarmFrame()); }},
        {"MetaData stands in for missing MotionInfos",
         [](const IKWDataPtr& r) {
             // The entry's name is the text of a GUID, and it comes back as the entry's ID. A name
             // that is no GUID makes the load throw, as a later test shows.
             r->WriteKWData("MetaData")->WriteKWData(kCamera.ToString())->WriteString("Class", "X");
         },
         {},
         [](IKWVideoFrame& f) {
             TKWVideoFrameMotionInfos infos = f.GetMotionInfos();
             ASSERT_EQ(infos.MotionInfoCount(), 1);
             EXPECT_EQ(infos.GetMotionInfoIDs()[0], kCamera);
             EXPECT_EQ(infos.GetMotionInfoData(kCamera)->ReadString("Class"), "X");
         }},
        {"wrongly typed items keep their defaults",
         [](const IKWDataPtr& r) {
             // No item is converted: the text "12" is not read as the number 12, so the frame gets
             // the expected ID 10, and a plain integer under Layers counts as no layers.
             r->WriteString("KeyFrame", "yes");
             r->WriteString("FrameID", "12");
             r->WriteInteger("Frame", 5);
             r->WriteInteger("Layers", 5);
         },
         {},
         [](IKWVideoFrame& f) {
             EXPECT_FALSE(f.GetIsKeyFrame());
             EXPECT_EQ(f.GetFrameID(), 10);
             EXPECT_EQ(f.GetLayerCount(), 0);
         }},
        {"an exact name goes before one that differs in case, which stands in for a missing one",
         [](const IKWDataPtr& r) {
             // A record from the wire may hold both spellings, which the tree's writers refuse:
             // the items are put together as bytes.
             IKWDataPtr variant = CreateKWData();
             // The variant spelling comes first in the list, so a lookup that took the first match
             // regardless of case would give 5. The expected 12 shows that the exact name wins
             // wherever it stands. "keyframe" has no exact rival and is therefore used.
             variant->WriteInteger("frameid", 5);
             IKWDataPtr exact = CreateKWData();
             exact->WriteInteger("FrameID", 12);
             exact->WriteBoolean("keyframe", true);
             std::vector<uint8_t> bytes = r->SaveToBytes();
             // A saved list is its items followed by one end byte. Dropping that byte and
             // appending another saved list continues the first one, and the end byte of the last
             // part closes the whole. Leaving the byte in would end the list before the added
             // items.
             for (const IKWDataPtr& part : {variant, exact}) {
                 bytes.pop_back();  // the list's end byte
                 const std::vector<uint8_t> more = part->SaveToBytes();
                 bytes.insert(bytes.end(), more.begin(), more.end());
             }
             r->LoadFromBytes(bytes);
         },
         {},
         [](IKWVideoFrame& f) {
             EXPECT_EQ(f.GetFrameID(), 12);
             EXPECT_TRUE(f.GetIsKeyFrame());
         }},
        {"detectors, display rotation and flags",
         [](const IKWDataPtr& r) {
             // The detectors are bare GUIDs in the list, without names. Only kSite is added, so
             // kCamera must not be alerting.
             r->WriteKWData("Alerts")->AddGUID(kSite);
             r->WriteKWData("DisplaySettings")->WriteString("RotationType", "rt90");
             r->WriteBoolean("PostAlarm", true);
             r->WriteString("FieldType", "vffOddField");
             r->WriteInteger("TemporalID", 2);
         },
         {},
         [](IKWVideoFrame& f) {
             EXPECT_TRUE(f.GetAlerts().IsAlerting(kSite));
             EXPECT_FALSE(f.GetAlerts().IsAlerting(kCamera));
             EXPECT_EQ(f.GetRotationType(), TKWRotationType::rt90);
             EXPECT_EQ(f.GetDisplaySettings()->ReadString("RotationType"), "rt90");
             EXPECT_TRUE(f.GetIsPostAlarmFrame());
             EXPECT_EQ(f.GetFieldType(), vffOddField);
             EXPECT_EQ(f.GetTemporalID(), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IKWDataPtr record = Record(c.fill);
        // Counted before the load, because a reader that creates the items it misses would change
        // the caller's record.
        const int32_t items = record->GetCount();
        IKWVideoFramePtr frame = Load(record, c.args);
        ASSERT_TRUE(frame);
        c.check(*frame);
        EXPECT_EQ(record->GetCount(), items);  // reading adds nothing to the record
    }
}

TEST(VideoFrameRecord, KeyFramesCutTheChainAndInterFramesFindTheirReference) {
    // The frames form a chain: oldKey, then lastOfGroup decoded from it, then newKey and newerKey,
    // each given the frame before it as the decoder's reference. Loading newerKey makes newKey
    // drop its link, since owning pointers from key frame to key frame would otherwise hold every
    // earlier group in memory.
    IKWVideoFramePtr oldKey = Load(Record([](const IKWDataPtr& r) { r->WriteBoolean("KeyFrame", true); }));
    IKWVideoFramePtr lastOfGroup = Load(Record(), {nullptr, false, 10, [&](int32_t) { return oldKey; }});
    TLive keyArgs{};
    keyArgs.DecodersReference = lastOfGroup;
    IKWVideoFramePtr newKey = Load(Record([](const IKWDataPtr& r) { r->WriteBoolean("KeyFrame", true); }), keyArgs);
    // The key frame before the group lets go of its own predecessor group.
    IKWVideoFramePtr newerKey = Load(Record([](const IKWDataPtr& r) { r->WriteBoolean("KeyFrame", true); }),
                                     {newKey, false, 10, nullptr});
    EXPECT_FALSE(newKey->HasDecodersReferenceFrame());
    EXPECT_TRUE(newerKey->HasDecodersReferenceFrame());
    // A key frame's link to the frame before serves the decoder only. It needs no other picture,
    // so it has no reference frame, and its key frame time is its own image time.
    EXPECT_FALSE(newerKey->GetReferenceFrame());
    EXPECT_EQ(newerKey->GetKeyFrameTime(), newerKey->GetImageTime());

    // The callback sets this to the layer it is asked for; -1 is no layer, so it shows whether the
    // callback ran at all.
    int32_t askedLayer = -1;
    TLive inter{nullptr, false, 10, [&](int32_t ALayer) {
                    askedLayer = ALayer;
                    return lastOfGroup;
                }};
    IKWVideoFramePtr next = Load(Record([](const IKWDataPtr& r) { r->WriteInteger("TemporalID", 1); }), inter);
    EXPECT_EQ(askedLayer, 1);
    EXPECT_EQ(next->GetReferenceFrame(), lastOfGroup);
    // The key frame is found by following the references: next points to lastOfGroup, which points
    // to oldKey.
    EXPECT_EQ(next->GetKeyFrame(), oldKey);

    askedLayer = -1;
    // ID 2 lies behind the expected 10, so the frame doesn't belong to the running stream and the
    // callback must not be asked. Without a reference there is no key frame either, and the key
    // frame time is 0.
    IKWVideoFramePtr preAlarm = Load(Record([](const IKWDataPtr& r) { r->WriteInteger("FrameID", 2); }), inter);
    EXPECT_EQ(askedLayer, -1);
    EXPECT_FALSE(preAlarm->GetReferenceFrame());
    EXPECT_FALSE(preAlarm->GetKeyFrame());
    EXPECT_EQ(preAlarm->GetKeyFrameTime(), 0);
}

TEST(VideoFrameRecord, MotionInfoNamesMustBeGUIDs) {
    // The error leaves the loader as it is; a bad name is not skipped like a wrongly typed item.
    IKWDataPtr record = Record([](const IKWDataPtr& r) { r->WriteKWData("MotionInfos")->WriteKWData("not-a-guid"); });
    EXPECT_THROW(Load(record), EConvertError);
}

// A minimal detector result that keeps what the factory was given. The frame is held as a plain
// pointer: the frame's entries keep the typed object, so a counted pointer back would make the two
// hold each other. Source is therefore good only while the frame lives.
class TTestMotionInfo : public TInterfacedObject, public IKWMotionInfo {
    KW_INTERFACES(TInterfacedObject, IKWMotionInfo)
public:
    TTestMotionInfo(IKWDataPtr AData, IKWVideoFrame* ASource) : FData(std::move(AData)), Source(ASource) {}
    std::string GetMotionInfoClass() override { return FData->ReadString("Class"); }
    IKWDataPtr GetMotionInfoData() override { return FData; }
    IKWDataPtr FData;
    IKWVideoFrame* Source;
};

TEST(VideoFrameRecord, MotionInfosBecomeTypedObjectsOfRegisteredClasses) {
    // The registration is process-wide and keyed by the Class text of an entry. The null factory
    // at the end of the test takes it out again, so that later tests don't meet it.
    RegisterMotionInfoClass("TestDetector", [](const IKWDataPtr& AData, IKWVideoFrame* ASource) {
        return IKWMotionInfoPtr(Create<TTestMotionInfo>(AData, ASource));
    });
    // A second entry whose class has no factory: its data is kept, but there is no typed object
    // for it.
    const TGUID other = TGUID::NewGuid();
    IKWVideoFramePtr frame = Load(Record([&](const IKWDataPtr& r) {
        IKWDataPtr infos = r->WriteKWData("MotionInfos");
        infos->WriteKWData(kCamera.ToString())->WriteString("Class", "TestDetector");
        infos->WriteKWData(other.ToString())->WriteString("Class", "Unregistered");
    }));
    TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
    IKWMotionInfoPtr typed = infos.GetMotionInfo(kCamera);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->GetMotionInfoClass(), "TestDetector");
    // The factory must get the very frame the entry belongs to, so the test looks at the pointer
    // inside the object.
    EXPECT_EQ(dynamic_cast<TTestMotionInfo*>(typed.Get())->Source, frame.Get());
    EXPECT_EQ(infos.GetMotionInfo(kCamera).Get(), typed.Get());  // made once
    // Two ways to get null: an entry whose class is unregistered, and an ID without an entry.
    EXPECT_FALSE(infos.GetMotionInfo(other));
    EXPECT_FALSE(infos.GetMotionInfo(kSite));

    // Replacing drops the typed object; the copy sees it, sharing the frame's entries.
    IKWDataPtr replacement = CreateKWData();
    replacement->WriteString("Class", "TestDetector");
    // The last argument decides what happens to an ID that is already there. With true the entry
    // is replaced and the count stays 2; with false, below, a second entry of the same ID is added
    // and the count becomes 3.
    frame->AddMotionInfo(kCamera, "renamed", replacement, true);
    EXPECT_EQ(infos.MotionInfoCount(), 2);
    EXPECT_EQ(infos.GetMotionInfoIDName(kCamera), "renamed");
    EXPECT_NE(infos.GetMotionInfo(kCamera).Get(), typed.Get());
    frame->AddMotionInfo(kCamera, "again", replacement, false);
    EXPECT_EQ(infos.MotionInfoCount(), 3);
    // The list of IDs both selects and orders. kSite has no entry and is left out, and kCamera, by
    // now there twice, is saved once, from its first entry. An entry goes by its given name, or by
    // the text of its GUID when it has none.
    IKWDataPtr saved = infos.SaveToKWData({other, kSite, kCamera});
    ASSERT_EQ(saved->GetCount(), 2);
    EXPECT_EQ(saved->GetName(0), other.ToString());
    EXPECT_EQ(saved->GetName(1), "renamed");
    RegisterMotionInfoClass("TestDetector", nullptr);
}

TEST(VideoFrameRecord, CameraFramesLogKeepsTheNewestFiles) {
    auto& options = DebugOptions.CameraFramesLog;
    // The options and the data path are shared by the whole process, so the path is remembered
    // here and put back below.
    const std::string before = ApplicationDatasPath();
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal. From then on it holds the folder's real name.
    char dirTemplate[] = "/tmp/kwframeslogXXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    SetApplicationDatasPath(std::string(dirTemplate) + "/");
    // Off by default: nothing is written.
    Load(Record());
    const std::string folder = std::string(dirTemplate) + "/CameraFramesLog/" + kCamera.ToString();
    EXPECT_FALSE(std::filesystem::exists(folder));
    options.Enabled = true;
    // Three frames are loaded against a limit of two files, so one file has to go. With
    // RemoveFrameFromFrame set, the saved record lacks its "Frame" item.
    options.MaxFileNumber = 2;
    options.RemoveFrameFromFrame = true;
    for (int i = 0; i < 3; ++i) {
        Load(Record([](const IKWDataPtr& r) { r->WriteRawData("Frame", std::vector<uint8_t>(10, 1)); }));
        // The pause keeps the three loads apart in time, so that it is clear which are the newest.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Switched off before the assertions below, since a failed ASSERT leaves the test at once and
    // the other tests would then go on writing files.
    options.Enabled = false;
    options.MaxFileNumber = 0;
    options.RemoveFrameFromFrame = false;
    SetApplicationDatasPath(before);
    std::vector<std::filesystem::path> files;
    // The directory is listed in no particular order, so files[0] may be either file. What is
    // checked of it holds for both.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    IKWDataPtr saved = CreateKWDataFromFile(files[0].string());
    EXPECT_EQ(saved->ReadGUID("CameraID", TGUID{}), kCamera);
    EXPECT_LT(saved->IndexOf("Frame"), 0);
    std::filesystem::remove_all(dirTemplate);
}

TEST(VideoFrameRecord, PlaybackRecordsWithoutFrameTypeAreLossOfSignal) {
    IKWVideoFramePtr previous = Load(Record([](const IKWDataPtr& r) { r->WriteBoolean("KeyFrame", true); }));
    IKWVideoFramePtr frame;
    // The opposite of a live record: without a FrameType, playback takes the record for a loss of
    // signal, and the KeyFrame item is then not read. The time comes from "TimeStamp".
    IKWDataPtr record = CreateKWData();
    record->WriteUTCTime("TimeStamp", 42);
    record->WriteBoolean("KeyFrame", true);
    LoadPlaybackVideoFrame(record, previous, frame);
    EXPECT_EQ(frame->GetFrameType(), vftLossOfSignal);
    EXPECT_EQ(frame->GetImageTime(), 42);
    EXPECT_FALSE(frame->GetIsKeyFrame());

    record->WriteString("FrameType", "Image");
    // Writing an item again replaces its value, so the same record now describes an inter frame.
    record->WriteBoolean("KeyFrame", false);
    // Playback reads the pre-alarm state from the record, where the live loader works it out from
    // the frame ID. Such a frame still keeps the reference it is given, as the next checks show.
    record->WriteBoolean("PreAlarm", true);
    record->WriteRawData("Frame", std::vector<uint8_t>(300, 7));
    LoadPlaybackVideoFrame(record, previous, frame);
    EXPECT_EQ(frame->GetFrameType(), vftImage);
    EXPECT_TRUE(frame->GetIsPreAlarmFrame());
    EXPECT_EQ(frame->GetReferenceFrame(), previous);
    EXPECT_EQ(frame->GetKeyFrame(), previous);
    // No size is passed to the playback loader, so the size is that of the 300-byte block.
    EXPECT_EQ(frame->GetOriginalSize(), 300);
}

// A frame of the legacy four-layer format.
std::vector<uint8_t> FourLayerFrame(int w, int h) {
    using namespace kwlib::oldtest;
    const Encoded e = EncodeOldMJPEG(MakeTestPicture(w, h), EncodeOptions{});
    // The 4 is the format number that GetVideoFormat reports for the frame in the geometry test.
    const kwlib::CKWMem made = MakeOldFrame(4, w, h, e.payload);
    const auto* p = reinterpret_cast<const uint8_t*>(made.GetPtr());
    // The bytes are copied out because the memory belongs to made, which ends with this function.
    return std::vector<uint8_t>(p, p + made.GetSize());
}

TEST(VideoFrameGeometry, DroppedLayersHalveTheFrame) {
    const std::vector<uint8_t> whole = FourLayerFrame(64, 48);
    std::vector<IKWMemPtr> layers;
    DecomposeFrameToLayers(MemOf(whole), 0, layers);
    ASSERT_EQ(layers.size(), 4u);

    // Three of the four layers go in and the finest is left out. The picture then halves once: 64
    // x 48 becomes 32 x 24, and the largest scale-down falls from 8 to 4, which leads to the same
    // smallest picture of 8 x 6.
    IKWVideoFramePtr frame = Load(Record([&](const IKWDataPtr& r) {
        IKWDataPtr items = r->WriteKWData("Layers");
        for (int i = 0; i < 3; ++i) items->AddKWMem(layers[i]);
    }));
    // The format comes from the frame composed out of the layers.
    EXPECT_EQ(frame->GetVideoFormat(), 4);
    EXPECT_EQ(frame->GetLayerCount(), 3);
    EXPECT_EQ(frame->GetLayerSizes()[2], layers[2]->GetSize());
    // The shift is not reached through the interface, so the test needs the class itself. It is 1
    // here, the number of layers missing.
    auto* own = dynamic_cast<TKWVideoFrame*>(frame.Get());
    EXPECT_EQ(own->GetScaleDownShift(), 1);
    EXPECT_EQ(frame->GetMaxScaleDown(), 4);
    EXPECT_EQ(frame->GetOriginalWidth(), 32);
    EXPECT_EQ(frame->GetOriginalHeight(), 24);

    // The same picture as one block, without a Layers item. The four layers are then found in the
    // block itself.
    IKWVideoFramePtr full = Load(Record([&](const IKWDataPtr& r) { r->WriteKWMem("Frame", MemOf(whole)); }));
    EXPECT_EQ(full->GetMaxScaleDown(), 8);
    EXPECT_EQ(full->GetOriginalWidth(), 64);
    EXPECT_EQ(full->GetLayerCount(), 4);

    // Unreadable frames measure 0 x 0.
    IKWVideoFramePtr junk = Load(Record([](const IKWDataPtr& r) { r->WriteRawData("Frame", std::vector<uint8_t>(20, 1)); }));
    EXPECT_EQ(junk->GetOriginalWidth(), 0);
    EXPECT_EQ(junk->GetRotatedHeight(), 0);
}

TEST(VideoFramePool, FramesReturnResetAndOneDefaultPoolIsShared) {
    IKWVideoFramePoolPtr pool(Create<TKWVideoFramePool>(KWVideoFramePoolSubItemCapacity));
    // Kept only to compare addresses. It is no counted pointer, so it doesn't keep the frame from
    // going back to the pool.
    IKWVideoFrame* first;
    {
        TGUID site, camera;
        IKWVideoFramePtr frame;
        LoadLiveVideoFrame(pool, Record([](const IKWDataPtr& r) { r->WriteBoolean("KeyFrame", true); }), site, frame,
                           nullptr, 25, 0, 10, false, 1, 5, nullptr, camera);
        first = frame.Get();
        // Leaves a mark on the frame, as the key flag does, which must be gone when the pool hands
        // the object out again.
        frame->AddFlags({vffUseMMF});
        EXPECT_EQ(site, kSite);
        EXPECT_EQ(camera, kCamera);
    }
    IKWVideoFramePtr again = pool->GetVideoFrame();
    // The same object comes back, so anything not reset would carry over from one picture to the
    // next.
    EXPECT_EQ(again.Get(), first);
    EXPECT_FALSE(again->GetIsKeyFrame());
    EXPECT_FALSE(again->HasFlags({vffUseMMF}));
    EXPECT_EQ(again->GetVideoFormat(), vfNone);

    // Eight threads ask at about the same time, to catch a default pool being made twice. Each
    // thread writes its own element and the vector isn't resized, so no lock is needed; the
    // results are read after the joins.
    std::vector<IKWVideoFramePool*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = TKWVideoFramePool::GetDefaultPool().Get(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// Pictures of the frame's own size; counts the decodes and the decoders made.
struct TCounting {
    // Atomic because decodes may run on several threads at once, as in the test of concurrent
    // requests.
    std::atomic<int> Decodes{0}, Made{0};
    std::atomic<int> LastScale{0};
};

// Looks at neither the data nor the rotation and returns a picture of the right size with whatever
// pixels it was created with, so the cache can be tested without a codec. The counters are held by
// reference and belong to the fixture, which outlives the frames of a test and their decoders.
class TCountingDecoder : public TInterfacedObject, public IKWVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder)
public:
    TCountingDecoder(TCounting& ACount, TKWPixelFormat AFormat, int32_t AScale, int AW, int AH)
        : FCount(ACount), FFormat(AFormat), FScale(AScale), FW(AW), FH(AH) {}
    TKWVideoFormat GetVideoFormat() override { return vfCustomVideoH264; }
    int32_t GetScaleDown() override { return FScale; }
    void SetTargetDirectXAdapter(int32_t) override {}
    IKWImagePtr DecodeFrame(const IKWMemPtr&, TKWRotationType, PKWAcquirePerformance) override {
        ++FCount.Decodes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // widens the window for racing callers
        // A request without a format gets YUYV. The sizes are divided as whole numbers: a frame 64
        // wide at scale 4 gives 16.
        return CreateKWImageBySizeInPixels(FFormat == PF::pfNone ? PF::pfYUYV : FFormat, FW / FScale, FH / FScale);
    }

private:
    TCounting& FCount;
    TKWPixelFormat FFormat;
    int32_t FScale;
    int FW, FH;
};

class VideoFrameCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is one for the whole process. Setting it returns the one before, which
        // TearDown puts back; the lambda holds a pointer to this fixture and must not stay
        // installed after it.
        previous = TKWVideoFrame::SetDecoderFactory(
            [this](TKWVideoFrame& f, const IKWMemPtr&, TKWPixelFormat AFormat, int32_t AScale) -> IKWVideoDecoderPtr {
                // Decoders are counted here and pictures in DecodeFrame, so a test can tell a
                // decoder that is reused from a picture that is reused.
                ++count.Made;
                count.LastScale = AScale;
                return IKWVideoDecoderPtr(
                    Create<TCountingDecoder>(count, AFormat, AScale, f.GetOriginalWidth(), f.GetOriginalHeight()));
            });
    }
    void TearDown() override { TKWVideoFrame::SetDecoderFactory(previous); }
    IKWVideoFramePtr KeyFrame(int w = 64, int h = 32, const char* rotation = "rt0") {
        return Load(Record([&](const IKWDataPtr& r) {
            r->WriteBoolean("KeyFrame", true);
            // Width and height are taken from the wrapper around the payload. The payload itself
            // can be this short because the counting decoder doesn't read it.
            r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, w, h, {0, 0, 0, 1, 0x65})));
            r->WriteKWData("DisplaySettings")->WriteString("RotationType", rotation);
        }));
    }
    TCounting count;
    TKWVideoFrame::TDecoderFactory previous;
};

// A format no decoder takes is refused; the frame still decodes what the decoders take (a frame
// whose data fails stays failed: ACorruptFrameFailsAtOnceFromThenOn).
TEST_F(VideoFrameCache, ARefusedRequestLeavesTheFrameUsable) {
    // Setting null is the way to get hold of the counting factory installed by SetUp, so that the
    // next one can wrap it. TearDown still restores the factory from before SetUp.
    TKWVideoFrame::TDecoderFactory counting = TKWVideoFrame::SetDecoderFactory(nullptr);
    TKWVideoFrame::SetDecoderFactory([&](TKWVideoFrame& f, const IKWMemPtr& AData, TKWPixelFormat AFormat,
                                         int32_t AScale) -> IKWVideoDecoderPtr {
        // A null decoder means that the format is refused. The request throws, but the frame must
        // not be marked as failed, or the gray request below would throw too.
        if (AFormat == PF::pfUYVY || AFormat == PF::pfRGB) return nullptr;
        return counting(f, AData, AFormat, AScale);
    });
    IKWVideoFramePtr frame = KeyFrame();
    EXPECT_THROW(frame->GetImageScaleDown(1, PF::pfUYVY, false, true, true), Exception);
    EXPECT_THROW(frame->GetImageScaleDown(2, PF::pfRGB, false, true, true), Exception);
    IKWImagePtr gray = frame->GetImageScaleDown(1, PF::pfGray, false, true, true);
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->GetWidthInPixels(), 64);
}

TEST_F(VideoFrameCache, CachedImagesAreReturnedWithoutDecoding) {
    IKWVideoFramePtr frame = KeyFrame(64, 32, "rt90");
    IKWImagePtr first = frame->GetImageScaleDown(1, PF::pfYUYV, false, false, true);
    IKWImagePtr second = frame->GetImageScaleDown(1, PF::pfYUYV, false, false, true);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(count.Decodes, 1);
    // A smaller request takes the larger picture unless decoding is forced.
    EXPECT_EQ(frame->GetImageScaleDown(4, PF::pfYUYV, false, false, true).Get(), first.Get());
    // Still 1: the picture at scale 1 serves the request for scale 4, because the fourth argument,
    // which forces a decode at the scale asked, is false.
    EXPECT_EQ(count.Decodes, 1);
    IKWImagePtr quarter = frame->GetImageScaleDown(4, PF::pfYUYV, false, true, true);
    // 64 / 4 = 16. With the fourth argument true, the larger cached picture is not good enough and
    // a second decode takes place.
    EXPECT_EQ(quarter->Width(), 16);
    EXPECT_EQ(count.Decodes, 2);
    // The display rotation turns the cached picture instead of decoding.
    frame->GetImageScaleDown(1, PF::pfRGB, false, false, true);
    EXPECT_EQ(count.Decodes, 3);
    IKWImagePtr turned = frame->GetImageScaleDown(1, PF::pfRGB, true, false, true);
    EXPECT_EQ(count.Decodes, 3);
    EXPECT_EQ(turned->GetRotationType(), TKWRotationType::rt90);
    EXPECT_EQ(turned->Width(), 32);
    EXPECT_EQ(turned->Height(), 64);
    EXPECT_EQ(frame->GetAvailableImage(PF::pfYUYV, false).Get(), first.Get());
    // GetAvailableImage looks only at what is there. No gray picture was made, so the answer is
    // null and nothing is decoded.
    EXPECT_FALSE(frame->GetAvailableImage(PF::pfGray, false));
    // Pictures at scales 1 and 4 are cached by now. Both have to go, as either could still answer
    // the next line.
    frame->ReleaseAllScaleDownImage(PF::pfYUYV, false);
    EXPECT_FALSE(frame->GetAvailableImage(PF::pfYUYV, false));
}

TEST_F(VideoFrameCache, TheDecoderMovesAlongOneTemporalLayerOnly) {
    IKWVideoFramePtr key = KeyFrame();
    // Makes a frame of the given temporal layer. The callback returns the key frame whatever layer
    // is asked, so both frames below decode directly from it.
    auto inter = [&](int32_t ALayer) {
        return Load(Record([&](const IKWDataPtr& r) {
                        r->WriteInteger("TemporalID", ALayer);
                        r->WriteBoolean("ReferenceFrame", true);
                        r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, 64, 32, {0, 0, 0, 1, 0x41})));
                    }),
                    {nullptr, false, 10, [&](int32_t) { return key; }});
    };
    // The key frame's record has no TemporalID, and the checks below treat it as layer 0: lower
    // shares its layer, upper doesn't.
    IKWVideoFramePtr upper = inter(1), lower = inter(0);
    // Two decodes with one decoder: first the key frame, then this frame.
    upper->GetImageScaleDown(1, PF::pfYUYV, false, true, true);
    EXPECT_EQ(count.Made, 1);
    // Another layer decodes with a share of the key frame's decoder and leaves it there.
    EXPECT_TRUE(key->GetDecoder(PF::pfYUYV, 0, false));
    // Had the decoder moved to layer 1, the next frame of layer 0 would find none at its
    // reference.
    EXPECT_EQ(upper->GetDecoder(PF::pfYUYV, 0, false).Get(), key->GetDecoder(PF::pfYUYV, 0, false).Get());
    lower->GetImageScaleDown(1, PF::pfYUYV, false, true, true);
    EXPECT_EQ(count.Made, 1);
    // Two decodes for upper and one for lower: the key frame's picture is still cached and isn't
    // decoded again.
    EXPECT_EQ(count.Decodes, 3);
    // The same layer takes it over.
    EXPECT_FALSE(key->GetDecoder(PF::pfYUYV, 0, false));
    EXPECT_TRUE(lower->GetDecoder(PF::pfYUYV, 0, false));
}

TEST_F(VideoFrameCache, ConcurrentRequestsDecodeOnce) {
    IKWVideoFramePtr frame = KeyFrame();
    // The pointers are only compared, not used, so they needn't keep the pictures alive.
    std::vector<IKWImage*> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = frame->GetImageScaleDown(2, PF::pfRGB, false, true, true).Get(); });
    for (auto& t : threads) t.join();
    // All eight ask with a forced decode, and still there is one. The sleep in the decoder makes
    // the others arrive while the first is at work; they have to wait and take its picture.
    EXPECT_EQ(count.Decodes, 1);
    for (IKWImage* image : got) EXPECT_EQ(image, got[0]);
}

TEST_F(VideoFrameCache, SizeAndWidthRequestsPickTheScale) {
    IKWVideoFramePtr frame = KeyFrame(1920, 1080);
    // The smallest picture that is still wide enough is taken: 1920 / 4 = 480 covers 400, while
    // 1920 / 8 = 240 would not.
    EXPECT_EQ(frame->GetImageByWidth(400, PF::pfYUYV, false)->Width(), 480);
    EXPECT_EQ(count.LastScale, 4);
    // Here the height decides. At scale 4 the picture is 480 x 270, wide enough but lower than
    // 300, so scale 2 with 960 x 540 is taken.
    EXPECT_EQ(frame->GetImageBySize(TSize{400, 300}, PF::pfGray, false)->Width(), 960);
    EXPECT_EQ(count.LastScale, 2);
    // A frame without data cannot say.
    IKWVideoFramePtr empty = Load(Record());
    EXPECT_THROW(empty->GetImageByWidth(400, PF::pfYUYV, false), EKWVideoMonitoringException);
}

TEST(VideoFrameScale, ScaleDownFromImageSizes) {
    struct Case {
        TSize image, target;
        bool opt;
        // With opt false the picture must cover the target: 1920 x 1080 for 400 x 300 gives 2, as
        // 270 rows would be too few. With opt true it may fall a little short: for 600 x 300 the
        // answer is 4, which is 480 x 270. For 10 x 10 the result is 16, although 120 x 67 is
        // still much larger.
        int32_t expected;
    } cases[] = {
        {{1920, 1080}, {400, 300}, false, 2}, {{1920, 1080}, {600, 300}, true, 4},
        {{1920, 1080}, {1920, 1080}, false, 1}, {{1920, 1080}, {10, 10}, false, 16},
        {{2, 2}, {1, 1}, true, 2},  // no division by a zero width
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetScaleDownFromImageSizes(c.image, c.target, c.opt), c.expected) << c.target.cx << "x" << c.target.cy;
    // The step is the whole part of the base-2 logarithm, held between 0 and 3: 3 goes down to
    // step 1, 7 to step 2, 16 stays at step 3, and a scale of 0 counts as 1.
    const int32_t steps[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {16, 3}};
    for (auto [scale, step] : steps) EXPECT_EQ(ScaleDownToStep(scale), step) << scale;
}

TEST_F(VideoFrameCache, RecompressionKeepsTheOwnBlockWhenItCannotScale) {
    IKWVideoFramePtr frame = KeyFrame(1280, 720);
    // Scale 1 needs no work without a mask, so the recorded block itself is handed out and not a
    // copy.
    EXPECT_EQ(frame->GetRecompressedFrame(1).Get(), frame->GetFrame().Get());
    // 720 / 16 = 45 is odd: no scaled recompression.
    EXPECT_EQ(frame->GetRecompressedFrame(4).Get(), frame->GetFrame().Get());
    // Both requests are settled from the frame's size alone, before any picture is decoded.
    EXPECT_EQ(count.Decodes, 0);
}

// Real decoding: libx264 pictures in the "FRM" wrapper, one reference frame after another.
class VideoFrameH264 : public ::testing::Test {
protected:
    void SetUp() override {
        packets = test::EncodeClip("libx264", 96, 64, 10);
        // The tests index into the group, up to frame 7, so a shorter clip is skipped along with a
        // missing encoder.
        if (packets.size() < 10) GTEST_SKIP() << "no libx264 encoder";
        previous = TKWVideoFrame::SetDecoderFactory(
            [this](TKWVideoFrame& f, const IKWMemPtr& AData, TKWPixelFormat AFormat, int32_t AScale) {
                // Counts decoders, not pictures. A chain that is decoded in one go needs one.
                ++made;
                IKWVideoDecoderPtr decoder;
                CreateCustomVideoDecoder(AData, f.GetVideoFormat(), AFormat, decoder, AScale);
                return decoder;
            });
        IKWVideoFramePtr last;
        for (size_t i = 0; i < packets.size(); ++i) {
            // The expected ID equals the frame's own ID, so no frame passes for a pre-alarm frame,
            // which would be loaded without a reference and break the chain. The callback gives
            // the frame loaded just before.
            TLive args{last, false, static_cast<int32_t>(i), [&](int32_t) { return last; }};
            frames.push_back(Load(Record([&](const IKWDataPtr& r) {
                                      r->WriteBoolean("KeyFrame", i == 0);
                                      r->WriteBoolean("ReferenceFrame", true);
                                      r->WriteInteger("FrameID", static_cast<int32_t>(i));
                                      // The pictures lie 40 ms apart, starting at 1000.
                                      r->WriteUTCTime("ImageTime", 1000 + 40 * int64_t(i));
                                      r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, 96, 64, packets[i])));
                                  }),
                                  args));
            last = frames.back();
        }
    }
    void TearDown() override {
        // The frames and the decoders they hold go before the factory that made them is taken out.
        frames.clear();
        TKWVideoFrame::SetDecoderFactory(previous);
    }
    test::TPackets packets;
    std::vector<IKWVideoFramePtr> frames;
    int made = 0;
    TKWVideoFrame::TDecoderFactory previous;
};

TEST_F(VideoFrameH264, AFrameDecodesItsChainFromTheKeyFrameOnce) {
    std::vector<AVFrame*> reference = test::ReferenceDecode(AV_CODEC_ID_H264, packets);
    ASSERT_EQ(reference.size(), packets.size());
    // Only the key frame can be decoded on its own, so this request decodes frames 0 to 5 in
    // order, with one decoder. The pictures on the way stay available.
    IKWImagePtr fifth = frames[5]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, false);
    EXPECT_EQ(made, 1);
    for (int i = 0; i <= 4; ++i) EXPECT_TRUE(frames[i]->GetAvailableImage(PF::pfYUV420Block, false)) << i;
    // The decoder moved along to the newest decoded frame.
    EXPECT_TRUE(frames[5]->GetDecoder(PF::pfYUV420Block, 0, false));
    EXPECT_FALSE(frames[4]->GetDecoder(PF::pfYUV420Block, 0, false));
    // The decoder waits at frame 5, so a single further decode is enough and no new decoder is
    // made.
    IKWImagePtr sixth = frames[6]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, true);
    EXPECT_EQ(made, 1);
    for (auto [image, index] : {std::pair{fifth, 5}, std::pair{sixth, 6}}) {
        ASSERT_EQ(image->Width(), 96);
        AVFrame* ref = reference[index];
        // Compared row by row over the 96 pixels of the picture, since the two frames may pad
        // their rows differently. Only the first plane is compared.
        for (int y = 0; y < 64; ++y)
            ASSERT_EQ(0, std::memcmp(image->GetAVFrame()->data[0] + y * image->GetAVFrame()->linesize[0],
                                     ref->data[0] + y * ref->linesize[0], 96))
                << "frame " << index << " row " << y;
    }
    // The reference pictures are plain AVFrame pointers that nothing else frees.
    test::FreeFrames(reference);
}

TEST_F(VideoFrameH264, ReversePlaybackParksPicturesInTheKeyFramesContainer) {
    // The key frame holds the container of the group, and the group has ten pictures. The size is
    // set before the first decode that parks a picture.
    frames[0]->SetGOPSize(10);
    // The flags are set on frame 3 only, yet the frames below it that are decoded on the way are
    // parked too.
    frames[3]->AddFlags({vffUseMMF, vffPreDecompress, vffReversePlayback});
    IKWImagePtr parked = frames[3]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, false);
    ASSERT_TRUE(parked.Query<IKWMMFImage>());
    // The chain below was decoded ahead and parked too; the key frame keeps its own in memory.
    EXPECT_TRUE(frames[2]->GetAvailableImage(PF::pfYUV420Block, false).Query<IKWMMFImage>());
    EXPECT_FALSE(frames[0]->GetAvailableImage(PF::pfYUV420Block, false).Query<IKWMMFImage>());
    // Asked again, the picture comes back into memory with the same pixels libavcodec decodes.
    IKWImagePtr back = frames[3]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, false);
    // The same request as before gives another kind of image: the first call returned the parked
    // one, this one returns a picture in ordinary memory.
    EXPECT_FALSE(back.Query<IKWMMFImage>());
    std::vector<AVFrame*> reference = test::ReferenceDecode(AV_CODEC_ID_H264, packets);
    ASSERT_GT(reference.size(), 3u);
    // The upper 32 of the 64 rows are compared, 96 bytes of each.
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(0, std::memcmp(back->GetPtrOfPixelRow(y), reference[3]->data[0] + y * reference[3]->linesize[0], 96));
    test::FreeFrames(reference);
}

// The left half of a camera's pictures, as a privacy-mask entry holds it.
IKWDataPtr LeftHalfMaskEntry() {
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("Class", "AlarmDetectorPrivacyMask");
    // The points sit deep in the tree: Data, Zones, one zone, Masks, one mask, and then the
    // corners in order around the area.
    IKWDataPtr area = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData();
    // Positions don't depend on the picture's size: 16384 is its full height or width and 8192
    // half of it. The area therefore ends at column 48 in a picture 96 wide, and at column 16 in
    // one 32 wide.
    for (auto [x, y] : {std::pair{0, 0}, {8192, 0}, {8192, 16384}, {0, 16384}}) {
        IKWDataPtr point = area->AddKWData();
        point->WriteInteger("X", x);
        point->WriteInteger("Y", y);
    }
    return entry;
}

// Installs a mask source for the test's camera and puts the one before back.
struct TMaskSource {
    // Sources can be nested: each object restores the one it found, and locals are destroyed in
    // reverse order, so the outermost ends up restoring the original.
    explicit TMaskSource(TKWCameraPrivacyMaskSource ASource) : Previous(SetCameraPrivacyMaskSource(std::move(ASource))) {}
    ~TMaskSource() { SetCameraPrivacyMaskSource(Previous); }
    TKWCameraPrivacyMaskSource Previous;
};

// Every image the frames of a masked camera hand out has the zone filled, while the decoders go on
// from the pictures as decoded: the right half stays what libavcodec decodes, frame after frame.
TEST_F(VideoFrameH264, ImagesOfAMaskedCameraLeaveMaskedAndTheChainDecodesOnUnmasked) {
    std::atomic<int> asked{0};
    TMaskSource source([&](const TGUID& ACamera) {
        ++asked;
        // Any other camera gets an empty set of masks, so a frame asking under the wrong ID would
        // come out unmasked and fail the test.
        return ACamera == kCamera ? TKWPrivacyMasks(LeftHalfMaskEntry()) : TKWPrivacyMasks();
    });
    std::vector<AVFrame*> reference = test::ReferenceDecode(AV_CODEC_ID_H264, packets);
    ASSERT_EQ(reference.size(), packets.size());
    auto expectMasked = [&](const IKWImagePtr& AImage, int AIndex) {
        SCOPED_TRACE(AIndex);
        ASSERT_TRUE(AImage);
        AVFrame* got = AImage->GetAVFrame();
        AVFrame* ref = reference[size_t(AIndex)];
        int litLeft = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 48; ++x) {
                // The masked half is zero in the first plane. Column 48, where the area ends, is
                // left out; the comparison below runs over the 47 columns from 49 to 95.
                ASSERT_EQ(got->data[0][y * got->linesize[0] + x], 0) << x << "," << y;
                // Counts the pixels that are clearly lit in the unmasked decode. Without them, a
                // clip that is dark on the left would pass even if nothing were masked.
                litLeft += ref->data[0][y * ref->linesize[0] + x] > 40;
            }
            ASSERT_EQ(0, std::memcmp(got->data[0] + y * got->linesize[0] + 49, ref->data[0] + y * ref->linesize[0] + 49, 47))
                << "row " << y;
        }
        EXPECT_GT(litLeft, 0);  // there was something to hide
    };
    // Frame 3 brings frames 0 to 3 with it, and each later one is decoded on the picture before.
    // If a masked picture served as reference, the black area would spread into the right half
    // wherever the motion crosses the middle.
    for (int i = 3; i < 8; ++i) {
        IKWImagePtr image = frames[size_t(i)]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, false);
        expectMasked(image, i);
        // The same masked copy for every later caller, also from the cache.
        EXPECT_EQ(frames[size_t(i)]->GetImageScaleDown(1, PF::pfYUV420Block, false, false, false).Get(), image.Get());
        EXPECT_EQ(frames[size_t(i)]->GetAvailableImage(PF::pfYUV420Block, false).Get(), image.Get());
    }
    // The chain below was decoded for the frames asked, and leaves masked too.
    expectMasked(frames[1]->GetAvailableImage(PF::pfYUV420Block, false), 1);
    // The frames keep the answer they got. Ten frames may ask ten times at most, although the loop
    // above requests each picture three times.
    EXPECT_LE(asked.load(), int(frames.size()));  // once a frame at most
    test::FreeFrames(reference);

    // A source that cannot answer lets no picture out.
    TMaskSource failing([](const TGUID&) -> TKWPrivacyMasks { throw Exception("camera list unavailable"); });
    IKWVideoFramePtr fresh = Load(Record([&](const IKWDataPtr& r) {
        r->WriteBoolean("KeyFrame", true);
        r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, 96, 64, packets[0])));
    }));
    EXPECT_THROW(fresh->GetImageScaleDown(1, PF::pfYUV420Block, false, true, true), Exception);
}

// The full-size recompression of a masked camera's frame is its masked picture encoded (an own
// MJPEG frame that FFmpeg reads back with the zone black), never the recorded block.
TEST_F(VideoFrameH264, FullSizeRecompressionOfAMaskedCameraIsTheMaskedPicture) {
    IKWMemPtr block;
    {
        TMaskSource source([](const TGUID& ACamera) {
            return ACamera == kCamera ? TKWPrivacyMasks(LeftHalfMaskEntry()) : TKWPrivacyMasks();
        });
        block = frames[4]->GetRecompressedFrame(1);
        ASSERT_TRUE(block);
        // The recorded block still holds the unmasked picture, so it must not be what comes back,
        // even at scale 1.
        EXPECT_NE(block.Get(), frames[4]->GetFrame().Get());
        EXPECT_EQ(GetVideoFormatOfFrame(block), vfSTDMJPEG);
        EXPECT_EQ(frames[4]->GetRecompressedFrame(1).Get(), block.Get());  // made once
    }
    int32_t width = 0, height = 0, kind = 0, payloadSize = 0;
    TKWVideoFormat format = vfNone;
    bool key = false;
    const void* payload = nullptr;
    GetFrameInfo(block->GetBytePtr(), int32_t(block->GetSize()), width, height, format, kind, key, payload, payloadSize);
    ASSERT_TRUE(payload);
    EXPECT_EQ(width, 96);
    const auto* bytes = static_cast<const uint8_t*>(payload);
    // A plain MJPEG decoder doesn't know the wrapper, so only the payload is copied out for it.
    const std::vector<uint8_t> jpeg(bytes, bytes + payloadSize);
    std::vector<AVFrame*> decoded = test::ReferenceDecode(AV_CODEC_ID_MJPEG, {jpeg});
    std::vector<AVFrame*> reference = test::ReferenceDecode(AV_CODEC_ID_H264, packets);
    ASSERT_EQ(decoded.size(), 1u);
    ASSERT_EQ(reference.size(), packets.size());
    const AVFrame* got = decoded[0];
    const AVFrame* ref = reference[4];
    ASSERT_EQ(got->width, 96);
    double outside = 0;
    int n = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const int g = got->data[0][y * got->linesize[0] + x], r = ref->data[0][y * ref->linesize[0] + x];
            // JPEG works in blocks, so the edge at column 48 blurs to both sides. Columns 40 to 55
            // are left out: to the left of them the picture must be nearly black, to the right it
            // is compared on average.
            if (x < 40) {
                ASSERT_LE(g, 8) << x << "," << y;
            }
            if (x >= 56) {
                outside += std::abs(g - r);
                ++n;
            }
        }
    // An average over the 40 columns and 64 rows on the right, 2560 pixels. Single pixels may
    // differ more than that.
    EXPECT_LT(outside / n, 4.0);  // the rest of the picture as decoded, within JPEG's loss
    test::FreeFrames(decoded);
    test::FreeFrames(reference);
    // Unmasked, the same call hands out the recorded block again.
    EXPECT_EQ(frames[5]->GetRecompressedFrame(1).Get(), frames[5]->GetFrame().Get());
}

TEST(VideoFramePrivacy, RecordedFramesBelongToTheirCameraAndCarriedEntriesMaskToo) {
    IKWDataPtr record = CreateKWData();
    record->WriteString("FrameType", "Image");
    record->WriteBoolean("KeyFrame", true);
    IKWVideoFramePtr key, next, unknown;
    // This form of the loader takes the camera as an argument, since the record here carries no
    // CameraID.
    LoadPlaybackVideoFrame(kCamera, record, nullptr, key);
    ASSERT_TRUE(key);
    EXPECT_EQ(dynamic_cast<TKWVideoFrame*>(key.Get())->GetCameraID(), kCamera);
    // A copy, so that the record stays a key frame record for the last load of this group.
    IKWDataPtr inter = record->Clone();
    inter->WriteBoolean("KeyFrame", false);
    LoadPlaybackVideoFrame(inter, key, next);  // no camera given: the one of the frame it decodes from
    EXPECT_EQ(dynamic_cast<TKWVideoFrame*>(next.Get())->GetCameraID(), kCamera);
    LoadPlaybackVideoFrame(record, nullptr, unknown);
    // With neither a camera nor a frame to decode from, the camera stays empty.
    EXPECT_EQ(dynamic_cast<TKWVideoFrame*>(unknown.Get())->GetCameraID(), TGUID{});

    // A frame of no known camera still fills the privacy-mask entry its record carries.
    const int32_t w = 32, h = 16;
    IKWImagePtr gray = CreateKWImageBySizeInPixels(PF::pfGray, w, h);
    // An even, bright 200, so that any pixel the mask touches stands out. Filled by rows, since a
    // row may be longer than its visible pixels.
    for (int32_t y = 0; y < h; ++y) std::memset(gray->GetPtrOfPixelRow(y), 200, size_t(w));
    IKWVideoFramePtr carried = Load(Record([&](const IKWDataPtr& r) {
        // Overwrites the camera that Record has put in, so no mask source can be asked for this
        // frame and only the carried entry is left.
        r->WriteGUID("CameraID", TGUID{});
        // The record brings a finished picture, so there is nothing to decode here.
        r->WriteKWMem("Image", gray->SaveToKWMem());
        r->WriteKWData("MotionInfos")->WriteKWData(KWPrivacyMaskEntryID.ToString(), LeftHalfMaskEntry());
    }));
    // (A one-byte picture read back from its stored form is labelled as the decoders label gray.)
    IKWImagePtr image = carried->GetAvailableImageByFormats({PF::pfGray, PF::pfBool}, true);
    ASSERT_TRUE(image);
    EXPECT_NE(image.Get(), gray.Get());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x != w / 2) {
                // The left 16 of the 32 columns are black and the rest keep their 200. Column 16,
                // on the edge of the area, is not checked.
                ASSERT_EQ(image->GetPtrOfPixelRow(y)[x], x < w / 2 ? 0 : 200) << x << "," << y;
            }
}

// A scale-down between the decoders' own factors decodes at its step's factor; the frame stays usable.
TEST_F(VideoFrameH264, AScaleBetweenStepsDecodesAtTheStepsFactor) {
    // These are scales no decoder offers. Scale 3 falls to step 1 and decodes at factor 2, giving
    // 48 columns; 5 and 7 fall to step 2 and factor 4, giving 24.
    for (int32_t scale : {3, 5, 7}) {
        SCOPED_TRACE(scale);
        IKWImagePtr image = frames[2]->GetImageScaleDown(scale, PF::pfYUV420Block, false, true, true);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Width(), 96 / (scale < 4 ? 2 : 4));
        // Released so that the next round has to decode. Scales 5 and 7 share a step, and the
        // picture of one could otherwise answer for the other.
        frames[2]->ReleaseImage(scale, PF::pfYUV420Block, true, true);
    }
    IKWImagePtr full = frames[2]->GetImageScaleDown(1, PF::pfYUV420Block, false, true, true);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Width(), 96);
}

TEST_F(VideoFrameH264, ACorruptFrameFailsAtOnceFromThenOn) {
    TKWTestDebugLines lines;
    IKWVideoFramePtr broken = Load(Record([](const IKWDataPtr& r) {
        r->WriteBoolean("KeyFrame", true);
        // The wrapper is in order and gives a proper size; only the payload is unusable. The
        // failure therefore comes from decoding and not from reading the frame's format.
        r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, 96, 64, std::vector<uint8_t>(64, 0xFF))));
    }));
    EXPECT_THROW(broken->GetImageScaleDown(1, PF::pfYUV420Block, false, true, true), Exception);
    // The failure is reported once, with the frame's time.
    EXPECT_EQ(lines.Count("ExFrameTime = ["), 1);
    const int before = made;
    try {
        // Another scale than before, so it isn't only the one request that is remembered as failed
        // but the frame. No new decoder is made for it, as the count below shows.
        broken->GetImageScaleDown(2, PF::pfYUV420Block, false, true, true);
        ADD_FAILURE() << "decoded a corrupt frame";
    } catch (const EKWVideoMonitoringException& e) {
        EXPECT_STREQ(e.what(), "Unable to decode videoframe");
    }
    EXPECT_EQ(made, before);
}

// Recorded frames of a libx264 stream with B-frames as a server sends them: in the stream's order,
// each decoded on the one before it, their times in display order (40 ms a picture).
class VideoFrameBFrames : public ::testing::Test {
protected:
    void SetUp() override {
        packets = test::EncodeClip("libx264", 96, 64, 10, false, AV_PIX_FMT_YUV420P, 2, &pts);
        if (packets.size() < 10) GTEST_SKIP() << "no libx264 encoder";
        // The times are given in the order of the stream. If the second packet were also the
        // second picture shown, the stream would not be reordered and the tests here would check
        // nothing.
        ASSERT_NE(pts[1], 1) << "no B-frames";
        previous = TKWVideoFrame::SetDecoderFactory(
            [this](TKWVideoFrame& f, const IKWMemPtr& AData, TKWPixelFormat AFormat, int32_t AScale) {
                // Runs before the decoder is made, on the thread that needs it and under the locks
                // that thread holds. The test of the two decodes uses this to time them.
                if (OnMade) OnMade();
                IKWVideoDecoderPtr decoder;
                CreateCustomVideoDecoder(AData, f.GetVideoFormat(), AFormat, decoder, AScale);
                return decoder;
            });
    }
    void TearDown() override {
        // The links forward that Load has made are undone while the frames are still at hand.
        for (const IKWVideoFramePtr& f : frames) UnlinkDecodedNext(f);
        frames.clear();
        TKWVideoFrame::SetDecoderFactory(previous);
    }
    // The first ACount frames of the group.
    void Load(size_t ACount) {
        // Within this fixture the name Load means this method and hides the free function for live
        // records. Each frame is decoded from the one before it in the stream and linked to it in
        // both directions.
        for (size_t i = 0; i < ACount; ++i) {
            IKWDataPtr record = Record([&](const IKWDataPtr& r) {
                // The times follow the display order, so they don't rise steadily from frame to
                // frame: a picture shown at position 4 gets 1160 even if it comes second.
                r->WriteUTCTime("TimeStamp", 1000 + 40 * pts[i]);
                r->WriteString("FrameType", "Image");
                r->WriteBoolean("KeyFrame", i == 0);
                // Every packet but the last of the clip is needed by a later one.
                r->WriteBoolean("ReferenceFrame", i + 1 < packets.size());
                r->WriteKWMem("Frame", MemOf(test::Wrap(vfCustomVideoH264, 96, 64, packets[i])));
            });
            IKWVideoFramePtr frame;
            LoadPlaybackVideoFrame(kCamera, record, frames.empty() ? nullptr : frames.back(), frame);
            if (!frames.empty()) LinkDecodedNext(frames.back(), frame);
            frames.push_back(frame);
        }
    }
    test::TPackets packets;
    std::vector<int64_t> pts;
    std::vector<IKWVideoFramePtr> frames;
    std::function<void()> OnMade;
    TKWVideoFrame::TDecoderFactory previous;
};

// A masked frame's recompression decodes ahead through the frame decoded next, whose lock comes
// before this one's: a decode of that frame on another thread meanwhile must not wait for ever.
TEST_F(VideoFrameBFrames, RecompressingAHeldBackPictureBesideADecodeOfTheNextFrameEnds) {
    Load(packets.size());
    TMaskSource source([](const TGUID&) { return TKWPrivacyMasks(LeftHalfMaskEntry()); });
    std::atomic<bool> started{false}, ended{false};
    // The key frame's decoder is made under its lock: the other decode starts then, and takes
    // the next frame's lock before it waits for the key frame's.
    OnMade = [&] {
        // Only the first decoder made stops here; exchange returns the old value, so later calls
        // go straight on. The sleep keeps the key frame's lock taken for 200 ms.
        if (started.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    IKWMemPtr block;
    IKWImagePtr next;
    std::thread recompress([&] { block = frames[0]->GetRecompressedFrame(1); });
    std::thread decode([&] {
        while (!started) std::this_thread::yield();
        // 50 ms after the start signal, well within the other thread's 200 ms, so this decode is
        // sure to run into the locked key frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        next = frames[1]->GetImageScaleDown(1, PF::pfYUYV, false, true, false);
    });
    // A join can't be given a time limit. A third thread does the joining, and the test watches a
    // flag instead.
    std::thread joiner([&] {
        recompress.join();
        decode.join();
        ended = true;
    });
    // Up to 1000 waits of 10 ms, about ten seconds, far longer than the two decodes need.
    for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ADD_FAILURE() << "the two decodes wait for each other";
        // Returning is not possible here: the stuck threads still use this function's locals. The
        // process is ended instead.
        joiner.detach();
        std::abort();  // a deadlock: no clean way on
    }
    joiner.join();
    // The results are written by the other threads and read only after the joins, so they need no
    // lock.
    ASSERT_TRUE(block);
    EXPECT_EQ(GetVideoFormatOfFrame(block), vfSTDMJPEG);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Width(), 96);
}

// A frame whose later frames are not at hand decodes its group once more with a decoder of its
// own: that one decodes for the adapter asked too, as the first did.
TEST_F(VideoFrameBFrames, AGroupDecodedOnceMoreKeepsTheAdapterAsked) {
    // Only the key frame, with no frame linked after it, so the later pictures of the group can't
    // be fetched from there.
    Load(1);
    // The last argument is the adapter, 0, and the image must report it. The picture itself is
    // still expected in ordinary memory, not as a hardware image.
    TKWDecompressData request(1, PF::pfYUV420Block, false, true, false, 0);
    IKWImagePtr image = frames[0]->GetImageByRequest(request, nullptr);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->GetIsHWImage());
    EXPECT_EQ(image->GetHWAdapter(), 0);
}

}  // namespace
}  // namespace kw
