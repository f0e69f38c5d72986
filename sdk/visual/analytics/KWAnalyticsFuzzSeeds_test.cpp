// Writes the seeds of the analytics fuzz programs: detector items with every key the shared
// loaders read, and event details of every parser. With KW_FUZZ_SEEDS_ROOT set to a source tree
// they go into its fuzz-corpus folders, otherwise into a scratch folder. Every seed must be a tree
// the tree reader takes back and that gives what it was written for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sdk/visual/analytics/KWEventInfoParsers.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {
namespace {

// Reads the variable on each call, so both tests follow the same root. Folders that are missing
// are created, ones that exist are left as they are, and a folder that can't be made throws and so
// fails the test that asked for it.
std::filesystem::path SeedFolder(const char* AProgram) {
    const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT");
    std::filesystem::path folder = root ? std::filesystem::path(root) / "sdk/visual/analytics/fuzz-corpus" / AProgram
                                        : std::filesystem::temp_directory_path() / "kw-analytics-seeds" / AProgram;
    std::filesystem::create_directories(folder);
    return folder;
}

// Serialises the tree, writes the bytes under AName over any earlier seed of that name, and parses
// the same bytes again. The result comes from the bytes and not from ATree, so checks made on it
// cover what survives a save and a load. Binary mode matters: text mode on Windows would change
// every byte 0x0A.
IKWDataPtr WriteSeed(const char* AProgram, const char* AName, const IKWDataPtr& ATree) {
    const std::vector<uint8_t> bytes = ATree->SaveToBytes();
    std::ofstream(SeedFolder(AProgram) / AName, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                        static_cast<std::streamsize>(bytes.size()));
    return CreateKWDataFromBytes(bytes);
}

// Adds one {"X", "Y"} tree a point to AList and returns AList itself, not a copy, so that a call
// can stand where the filled list is wanted.
IKWDataPtr Points(const IKWDataPtr& AList, std::initializer_list<std::pair<int32_t, int32_t>> APoints) {
    for (auto [x, y] : APoints) {
        IKWDataPtr p = AList->AddKWData();
        p->WriteInteger("X", x);
        p->WriteInteger("Y", y);
    }
    return AList;
}

TEST(KWAnalyticsFuzzSeeds, DetectorItems) {
    // A second-generation tracker item whose figure and areas carry every key the loaders read.
    IKWDataPtr item = CreateKWData();
    item->WriteString("Class", "Tracker");
    IKWDataPtr data = item->WriteKWData("Data");
    data->WriteInteger("Version", 0x20000);
    IKWDataPtr figure = data->WriteKWData("Figures")->AddKWData();
    figure->WriteInt64("ID", 12);
    figure->WriteString("Type", "Vehicle");
    figure->WriteString("FigureState", "NonVisibleStopped");
    figure->WriteBoolean("Tracked", true);
    figure->WriteInt8("Confidence", 87);
    IKWDataPtr box = figure->WriteKWData("BoundingBox");
    box->WriteInteger("X1", 1000);
    box->WriteInteger("Y1", 2000);
    box->WriteInteger("X2", 3000);
    box->WriteInteger("Y2", 4000);
    IKWDataPtr direction = figure->WriteKWData("DirectionVector");
    direction->WriteInteger("X", 10);
    direction->WriteInteger("Y", -5);
    direction->WriteInteger("TimeMSec", 500);
    figure->WriteKWData("PosInM")->WriteDouble("X", 2.5);
    // The two values are added as unnamed list entries; the colour text checked below must name
    // both, in one string.
    IKWDataPtr colors = figure->WriteKWData("ObjectColors");
    colors->AddInteger(7);
    colors->AddInteger(30);
    std::vector<int16_t> history;
    // 120 values from 0 to 5950 in steps of 50, all within int16. The loaded figure must report a
    // history length of 50, so the seed also covers a history with more values than the length
    // that is kept.
    for (int16_t i = 0; i < 120; ++i) history.push_back(static_cast<int16_t>(i * 50));
    figure->WriteInt16Array("SimplifiedHistory", history);
    // The stop time lies 100000 after the appearance time written next, so the figure appears
    // before it stops.
    figure->WriteUTCTime("StopTimeMs", 13442155200000);
    figure->WriteUTCTime("FigureAppearanceTimestamp", 13442155100000);
    // "Areas" is a list of areas and each area a list of points, hence the AddKWData before the
    // points go in. One triangle is written, which is why the mask loaded below has size 1.
    IKWDataPtr areas = data->WriteKWData("Areas");
    Points(areas->AddKWData(), {{100, 100}, {5000, 200}, {4000, 6000}});
    // The other way to store an outline: one flat array in place of a tree a point. Taken as x, y
    // pairs, the eight numbers are the corners of a rectangle 8000 wide and 6000 high.
    IKWDataPtr packed = data->WriteKWData("Mask");
    packed->AddInt16Array({0, 0, 8000, 0, 8000, 6000, 0, 6000});
    IKWDataPtr line = data->WriteKWData("Line")->AddKWData();
    line->WriteInteger("X0", 0);
    line->WriteInteger("Y0", 6000);
    line->WriteInteger("X1", 16384);
    line->WriteInteger("Y1", 6000);
    // The tree must be complete by now, as the seed is a snapshot of its bytes; a key written to
    // item after this would be in neither the file nor back.
    const IKWDataPtr back = WriteSeed("KWMotionInfoRegistry", "tracker_figure_all_keys", item);
    // "ID" names the key that holds the figure's identity; the appearance rule's figures pass
    // "Figure_Id" to the same base constructor.
    const TKWFigure loaded(KWDataAt(FindKWData(FindKWData(back, "Data"), "Figures"), 0), "ID");
    EXPECT_EQ(loaded.HistoryLength(), 50);
    EXPECT_EQ(loaded.ObjectColors(), "Red, Transparent Cyan");
    EXPECT_EQ(LoadMaskFromKWData(FindKWData(FindKWData(back, "Data"), "Areas")).size(), 1u);

    // The privacy masks as the media pipeline's frames carry them.
    IKWDataPtr privacy = CreateKWData();
    privacy->WriteString("Class", "AlarmDetectorPrivacyMask");
    // The points sit four levels down, in the first mask of the first zone: Data, Zones[0],
    // Masks[0], then one tree a point.
    Points(privacy->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData(),
           {{100, 100}, {5000, 200}, {4000, 6000}, {300, 5000}});
    // The two entries counted are the top-level "Class" and "Data"; the nested zones don't add to
    // the count.
    EXPECT_EQ(WriteSeed("KWMotionInfoRegistry", "privacy_zone", privacy)->GetCount(), 2);
}

TEST(KWAnalyticsFuzzSeeds, EventDetails) {
    // Done once, ahead of the ReadEventInfoText calls, which are given a detector class name to
    // choose how a tree is read.
    InitEventInfoParsers();
    IKWDataPtr plate = CreateKWData();
    plate->WriteText("Plate", "ABC123");
    IKWDataPtr colors = plate->WriteKWData("PlateColors");
    colors->WriteKWData("BackColor")->WriteString("ColorName", "lprWhite");
    colors->WriteKWData("FontColor")->WriteString("ColorName", "lprBlack");
    plate->WriteText("CountryCode", "HU");
    plate->WriteText("CountrySubCode", "BP");
    plate->WriteString("Direction", "lmdAway");
    plate->WriteInteger("Confidence", 87);
    plate->WriteInteger("GroupIndex", 2);
    IKWDataPtr mmr = plate->WriteKWData("MMRData");
    mmr->WriteString("Category", "car");
    mmr->WriteInteger("Color", 0xFFFFFF);
    mmr->WriteString("Make", "Simulated");
    plate->WriteText("Text", "ABC123");
    // The additional groups form a list, with an index of their own (5) beside the plate's main
    // "GroupIndex" (2).
    IKWDataPtr groups = plate->WriteKWData("AdditionalGroups")->AddKWData();
    groups->WriteInteger("GroupIndex", 5);
    plate->WriteString("StandardPlateFormat", "12345");
    // Only asks for some text, so a change in how plates are worded doesn't break the seed, while
    // a tree that gives nothing does.
    EXPECT_NE(ReadEventInfoText("AlarmDetectorLPR", 0, WriteSeed("KWEventInfoParsers", "plate", plate)), "");

    // The expected text uses the object type and the current speed, with two decimals (12.5
    // becomes "12.50"). The average of 30 and the count of 17 are in the seed but must not show up
    // in this text.
    IKWDataPtr speed = CreateKWData();
    speed->WriteText("ObjectType", "Car");
    speed->WriteDouble("SpeedKmPerH", 12.5);
    speed->WriteDouble("SpeedAvgKmPerHPerTimeWindow", 30);
    speed->WriteInteger("ObjectCountPerTimeWindow", 17);
    speed->WriteInteger("PortIndex", 2);
    speed->WriteInt8("Confidence", 64);
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorSpeedAndCount", 7, WriteSeed("KWEventInfoParsers", "speed", speed)),
              "Car: 12.50 km/h");

    // One tree serves two parsers, with the face keys and the server keys side by side. The face
    // text shows the age group 40-45 rather than the exact age 41, and 2500 of "FrontalTime" reads
    // as 2 s, not 3.
    IKWDataPtr face = CreateKWData();
    face->WriteString("Gender", "IFT_GENDER_MALE");
    face->WriteInteger("Age", 41);
    face->WriteInt64("FrontalTime", 2500);
    IKWDataPtr group = face->WriteKWData("AgeGroup");
    group->WriteInteger("Lo", 40);
    group->WriteInteger("Hi", 45);
    face->WriteGUID("ServerID", TGUID::Parse("{5EED0000-0000-4000-8000-000000000001}"));
    face->WriteText("ServerName", "Server 1");
    face->WriteGUID("SourceServerID", TGUID::Parse("{5EED0000-0000-4000-8000-000000000002}"));
    face->WriteText("SourceServerName", "Server 2");
    const IKWDataPtr back = WriteSeed("KWEventInfoParsers", "face_and_site", face);
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorFaceTracker", 0, back), "Male, age: 40-45, frontal time: 2 s");
    // The same bytes read under the other class name: the text is "ServerName" alone, without the
    // source server's name or any face detail.
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorSiteState", 0, back), "Server 1");
}

}  // namespace
}  // namespace kw::visual
