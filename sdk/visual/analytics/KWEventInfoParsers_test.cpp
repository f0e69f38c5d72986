/*
 * Checks the event texts through ReadEventInfoText, the same lookup by class name that callers
 * use, and the CSV form and plate groups directly. Trees are built in memory by small helpers, or
 * read by Seed from sample files in the source tree. Most tests are tables of a tree and its
 * expected text, run in a loop. Tests that go by class name call InitEventInfoParsers first;
 * repeating it has no effect. Two helpers of global state, the system code page and the
 * type-difference switch, are changed for a moment and put back, so the tests do not affect each
 * other.
 */
#include "sdk/visual/analytics/KWEventInfoParsers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/KWTestDebugLines.h"
#include "platform/CodePage.h"
#include "resources/KWResources.h"

namespace kw::visual {
namespace {

// Reads and parses the file anew on each call, so a test gets a tree of its own. The path hangs on
// KW_SOURCE_ROOT, which the build must define.
IKWDataPtr Seed(const char* AName) {
    // Event information as the simulated site sends it with its history's events.
    std::ifstream in(std::string(KW_SOURCE_ROOT) + "/sdk/nonvisual/fuzz-corpus/SDKEvents/" + AName, std::ios::binary);
    return CreateKWDataFromBytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// An 8-bit string item holding UTF-8 bytes, as recognizers write their texts.
void WriteUtf8String(const IKWDataPtr& AData, const char* AName, const char* AText) {
    // WriteString depends on the system code page. It is set to UTF-8 for this one write so the
    // bytes are stored as given, then restored because the setting is shared with the rest of the
    // process.
    const uint32_t codePage = GetSystemCodePage();
    SetSystemCodePage(CP_UTF8);
    AData->WriteString(AName, AText);
    SetSystemCodePage(codePage);
}

// The smallest tree the recognizers' parser accepts; tests add further items to it.
IKWDataPtr Plate(const char* APlate) {
    IKWDataPtr d = CreateKWData();
    d->WriteString("Plate", APlate);
    return d;
}

// A null name leaves that colour out, while "PlateColors" itself is written in any case.
void Colors(const IKWDataPtr& AInfo, const char* ABack, const char* AFont) {
    IKWDataPtr colors = AInfo->WriteKWData("PlateColors");
    if (ABack) colors->WriteKWData("BackColor")->WriteString("ColorName", ABack);
    if (AFont) colors->WriteKWData("FontColor")->WriteString("ColorName", AFont);
}

TEST(KWEventInfoParsers, PlateTexts) {
    InitEventInfoParsers();
    // Colour names are fetched through the same function the parser uses, so the expectations
    // follow the resource texts.
    const std::string noColor = GetLPRColorName(TKWLPRColor::lprUnknown);
    struct TCase {
        const char* What;
        IKWDataPtr Info;
        std::string Text;
    };
    IKWDataPtr away = Plate("ABC123");
    away->WriteString("Direction", "lmdAway");
    away->WriteInteger("Confidence", 87);
    IKWDataPtr coloured = Plate("ABC123");
    Colors(coloured, "lprWhite", "lprBlack");
    coloured->WriteText("CountryCode", "HU");
    coloured->WriteText("CountrySubCode", "BP");
    coloured->WriteString("Direction", "lmdApproach");
    IKWDataPtr backOnly = Plate("ABC123");
    Colors(backOnly, "lprYellow", nullptr);
    // Colours are present but the plate is empty, which shows that the plate alone decides whether
    // there is a text.
    IKWDataPtr empty = Plate("");
    Colors(empty, "lprWhite", "lprBlack");
    IKWDataPtr utf8 = CreateKWData();
    // The literal is split because B is a hexadecimal digit: written in one piece, the escape \x96
    // would run on into "BB".
    WriteUtf8String(utf8, "Plate", "\xC3\x96" "BB-12");  // "ÖBB-12" as the recognizer sends it
    IKWDataPtr mmr = Plate("XY-9");
    IKWDataPtr m = mmr->WriteKWData("MMRData");
    m->WriteString("Category", "car");
    // The red component is in the lowest byte, so 0x0000FF is expected to show as "Red".
    m->WriteInteger("Color", 0x0000FF);
    m->WriteString("Make", "Simulated");
    m->WriteString("Model", "One");
    // Without a "Color" item no colour may appear; reading it regardless would show black.
    IKWDataPtr makeOnly = Plate("XY-9");
    makeOnly->WriteKWData("MMRData")->WriteString("Make", "Simulated");
    // An unknown direction disappears from the text, while an unknown colour name keeps its place
    // with the name that ordinal 255 gives.
    IKWDataPtr unknownEnums = Plate("XY-9");
    unknownEnums->WriteString("Direction", "sideways");
    Colors(unknownEnums, "lprPurple", "lprBlack");
    const TCase cases[] = {
        {"direction and confidence", away, "ABC123,Moving away (87%)"},
        {"colours, country and sub-code, direction", coloured,
         "ABC123," + GetLPRColorName(TKWLPRColor::lprWhite) + "," + GetLPRColorName(TKWLPRColor::lprBlack) + ",HU_BP,Approaching"},
        {"a back colour alone still shows both", backOnly, "ABC123," + GetLPRColorName(TKWLPRColor::lprYellow) + "," + noColor},
        {"no plate, no text", empty, ""},
        {"plate kept as UTF-8", utf8, "\xC3\x96" "BB-12"},
        {"make, model and colour recognition", mmr, "XY-9 (Car, Red, Simulated One)"},
        {"make alone", makeOnly, "XY-9 (Simulated)"},
        {"names outside the enumerations", unknownEnums,
         "XY-9," + GetLPRColorName(static_cast<TKWLPRColor>(255)) + "," + GetLPRColorName(TKWLPRColor::lprBlack)},
        // The site's plate event: colours outside "PlateColors" are not the recognizer's form.
        {"the simulated site's plate", Seed("plate"), Seed("plate")->ReadText("Plate") + ",HU (Car, Simulated)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Both class names lead to the same parser, so each case must give the same text under
        // either.
        EXPECT_EQ(ReadEventInfoText("AlarmDetectorLicensePlateRecognition", 0, c.Info), c.Text);
        EXPECT_EQ(ReadEventInfoText("AlarmDetectorLPR", 0, c.Info), c.Text);
    }
    // The plate reader takes its plate from "Text" and shows no confidence.
    IKWDataPtr reader = CreateKWData();
    reader->WriteText("Text", "RDR-1");
    // Written to show that the plate reader's parser ignores it: no "(55%)" follows the direction.
    reader->WriteInteger("Confidence", 55);
    reader->WriteString("Direction", "lmdAway");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorANPR", 0, reader), "RDR-1,Moving away");
    // This tree has its plate under "Plate" and no "Text", so the reader's parser finds none.
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorANPR", 0, away), "");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorANPRv20", 0, reader), "");  // texts use unversioned names
}

TEST(KWEventInfoParsers, PlateCsvKeepsItsColumnsWhateverThePlateHolds) {
    // The parser is used directly, so this test needs no registration.
    const TKWLicensePlateRecognitionEventInfoParser parser;
    IKWDataPtr info = Plate("ABC123");
    info->WriteInteger("Confidence", 87);
    info->WriteString("Direction", "lmdAway");
    info->WriteInteger("GroupIndex", 3);
    // The four empty columns are back colour, font colour, country and sub-code; confidence,
    // direction and group follow.
    EXPECT_EQ(parser.ParseToCSV(0, info), "ABC123;;;;;87;Moving away;3");
    info->WriteKWData("MMRData")->WriteString("Make", "Simulated");
    // Recognition data adds four columns. Category, colour and model are empty here, so the make
    // stands between separators.
    EXPECT_EQ(parser.ParseToCSV(0, info), "ABC123;;;;;87;Moving away;3;;;Simulated;");
    // A separator or line break inside a camera's text is quoted; a formula is not left to run.
    IKWDataPtr hostile = Plate("A;B\"C");
    hostile->WriteText("CountryCode", "=1+1");
    // The plate is quoted with its inner quote doubled, and the country gets the leading "'".
    // Missing confidence and group appear as 0 and -1, since the columns are kept.
    EXPECT_EQ(parser.ParseToCSV(0, hostile), "\"A;B\"\"C\";;;'=1+1;;0;;-1");
    EXPECT_EQ(parser.ParseToCSV(0, Plate("")), "");
}

TEST(KWEventInfoParsers, SpeedCountIOAndTrackerTexts) {
    InitEventInfoParsers();
    // Makes a tree and lets the given function fill it, so each case can be written as one
    // expression.
    auto info = [](auto AFill) {
        IKWDataPtr d = CreateKWData();
        AFill(d);
        return d;
    };
    // Below the limit of 0.1, so it must count as no speed.
    const IKWDataPtr slow = info([](const IKWDataPtr& d) { d->WriteDouble("SpeedKmPerH", 0.05); });
    const IKWDataPtr fast = info([](const IKWDataPtr& d) { d->WriteDouble("SpeedKmPerH", 12.5); });
    const IKWDataPtr typed = info([](const IKWDataPtr& d) {
        d->WriteText("ObjectType", "Car");
        d->WriteDouble("SpeedKmPerH", 88.126);
    });
    const IKWDataPtr typeOnly = info([](const IKWDataPtr& d) { d->WriteText("ObjectType", "Car"); });
    // Holds both time window values; the event code alone decides which is shown, code 12 the
    // speed and code 15 the count.
    const IKWDataPtr window = info([](const IKWDataPtr& d) {
        d->WriteDouble("SpeedAvgKmPerHPerTimeWindow", 30);
        d->WriteInteger("ObjectCountPerTimeWindow", 17);
    });
    struct TCase {
        const char* Class;
        int32_t Code;
        IKWDataPtr Info;
        const char* Text;
    };
    // Codes 18 and 8 lie just outside the handled ranges. The largest port index checks that
    // adding 1 does not overflow, and a confidence of 127 must show nothing. The last class name
    // has no parser and gives an empty text.
    const TCase cases[] = {
        {"AlarmDetectorSpeedAndCount", 7, slow, ""},
        {"AlarmDetectorSpeedAndCount", 7, fast, "12.50 km/h"},
        {"AlarmDetectorSpeedAndCount", 7, typed, "Car: 88.13 km/h"},
        {"AlarmDetectorSpeedAndCount", 7, typeOnly, "Car"},
        {"AlarmDetectorSpeedAndCount", 12, window, "30.00 km/h"},
        {"AlarmDetectorSpeedAndCount", 15, window, "17"},
        {"AlarmDetectorSpeedAndCount", 18, window, ""},
        {"AlarmDetectorTraffic", 7, fast, "12.50 km/h"},
        {"AlarmDetectorTraffic", 17, window, "17"},
        {"AlarmDetectorTraffic", 8, fast, ""},
        {"AlarmDetectorIO", 0, info([](const IKWDataPtr& d) { d->WriteInteger("PortIndex", 2); }), "3"},
        {"AlarmDetectorMultiIOInput", 0, info([](const IKWDataPtr& d) { d->WriteInteger("PortIndex", 2147483647); }), "2147483648"},
        {"AlarmDetectorIO", 0, fast, ""},
        {"AlarmDetectorTripwire", 0, info([](const IKWDataPtr& d) { d->WriteInt8("Confidence", 64); }), "Confidence: 64"},
        {"AlarmDetectorTrafficFlow", 0, info([](const IKWDataPtr& d) { d->WriteInt8("Confidence", 127); }), ""},
        {"AlarmDetectorStolenObject", 0, fast, ""},
        {"AlarmDetectorNobody", 7, fast, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(ReadEventInfoText(c.Class, c.Code, c.Info), c.Text) << c.Class << " " << c.Code;
}

TEST(KWEventInfoParsers, FaceAndSiteTexts) {
    InitEventInfoParsers();
    // A null gender or a negative number leaves that item out, so 0 can still be written as a real
    // value.
    auto face = [](const char* AGender, int32_t AAge, int64_t AFrontal) {
        IKWDataPtr d = CreateKWData();
        if (AGender) d->WriteString("Gender", AGender);
        if (AAge >= 0) d->WriteInteger("Age", AAge);
        if (AFrontal >= 0) d->WriteInt64("FrontalTime", AFrontal);
        return d;
    };
    struct TCase {
        IKWDataPtr Info;
        const char* Text;
    };
    // Age 300 belongs to no group and a frontal time of 0 is not shown, leaving "Unknown" for the
    // missing gender. The last case has a frontal time but neither gender nor age, hence no text.
    const TCase cases[] = {
        {Seed("face"), "Female, age: 35-56"},
        {face("IFT_GENDER_MALE", 20, 2500), "Male, age: 19-34, frontal time: 2 s"},  // 2.5 s rounds to even
        {face("IFT_GENDER_MALE", -1, 3500), "Male, frontal time: 4 s"},
        {face(nullptr, 300, 0), "Unknown"},
        {face("nobody", -1, -1), "Unknown"},
        {face(nullptr, -1, 5000), ""},
    };
    for (const TCase& c : cases) {
        // The face tracker is registered under two spellings, and both must keep working.
        EXPECT_EQ(ReadEventInfoText("AlaramDetectorFaceTracker", 0, c.Info), c.Text);
        EXPECT_EQ(ReadEventInfoText("AlarmDetectorFaceTracker", 0, c.Info), c.Text);
    }
    // An explicit "AgeGroup" wins over the built-in ranges: 41 would fall into 35-56, as in the
    // sample above, but the tree's own 40-45 is shown.
    IKWDataPtr group = face("IFT_GENDER_FEMALE", 41, -1);
    IKWDataPtr ageGroup = group->WriteKWData("AgeGroup");
    ageGroup->WriteInteger("Lo", 40);
    ageGroup->WriteInteger("Hi", 45);
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorFaceTracker", 0, group), "Female, age: 40-45");

    IKWDataPtr site = CreateKWData();
    site->WriteGUID("ServerID", TGUID::NewGuid());
    site->WriteText("ServerName", "Server 1");
    site->WriteGUID("SourceServerID", TGUID::NewGuid());
    site->WriteText("SourceServerName", "Server 2");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorSiteState", 0, site), "Server 1");
    // Clearing the source server's id is enough to suppress the text, though both names and the
    // other id are still there.
    site->WriteGUID("SourceServerID", TGUID{});
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorSiteState", 0, site), "");
}

TEST(KWEventInfoParsers, ParserFailureIsLoggedAndGivesNoText) {
    InitEventInfoParsers();
    // Collects the debug lines from here on, so it must exist before the failing call.
    TKWTestDebugLines lines;
    const bool except = GetExceptOnTypeDifference();
    // The switch is global, so its former value is kept and restored right after the one call that
    // needs it.
    SetExceptOnTypeDifference(true);  // a wrong type now raises inside the parser
    IKWDataPtr info = Plate("ABC123");
    // The parser reads this item as an integer, so the text value makes it raise. The caller then
    // gets an empty text and a single logged line, not an exception.
    info->WriteString("Confidence", "high");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorLPR", 0, info), "");
    SetExceptOnTypeDifference(except);
    EXPECT_EQ(lines.Count("Invalid data type"), 1);
    // A nil tree and an empty tree are ordinary input without a plate, and give no text either.
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorLPR", 0, nullptr), "");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorLPR", 0, CreateKWData()), "");
}

TEST(KWEventInfoParsers, PlateGroupsRoundTrip) {
    TKWLPRGroupDatas groups;
    IKWDataPtr tree;
    // Starts from a nil tree, so saving has to create it.
    groups.SaveToKWData(tree);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->GetDataTypeByName("AdditionalGroups"), dtKWData);  // written even when empty
    EXPECT_EQ(tree->ReadKWData("AdditionalGroups")->GetCount(), 0);
    EXPECT_EQ(tree->ReadInteger("GroupIndex"), -1);

    groups = {4, 0xFF0000, {{5, 0x00FF00}, {6, -1}}};
    IKWDataPtr saved;
    groups.SaveToKWData(saved);
    TKWLPRGroupDatas loaded;
    loaded.LoadFromKWData(saved);
    // Compares the index, the colour and the additional groups in their order, including a colour
    // of -1, which is written like any other value.
    EXPECT_EQ(loaded, groups);

    // Missing values take -1; items that are not groups are left out.
    IKWDataPtr partial = CreateKWData();
    IKWDataPtr more = partial->WriteKWData("AdditionalGroups");
    more->AddKWData()->WriteInteger("GroupIndex", 9);
    // A bare integer among the groups, which loading has to skip.
    more->AddInteger(3);
    // The same object is loaded again on purpose: the groups of the round trip must be gone, and
    // after the nil tree the defaults must be back.
    loaded.LoadFromKWData(partial);
    EXPECT_EQ(loaded, (TKWLPRGroupDatas{-1, -1, {{9, -1}}}));
    loaded.LoadFromKWData(nullptr);
    EXPECT_EQ(loaded, TKWLPRGroupDatas{});

    IKWDataPtr custom = CreateKWData();
    // The bytes must come back unchanged, as for a plate sent in UTF-8.
    WriteUtf8String(custom, "StandardPlateFormat", "\xD9\x85 12345");
    EXPECT_EQ(GetArabianStandardPlateFormatFromCustomData(custom), "\xD9\x85 12345");
    EXPECT_EQ(GetArabianStandardPlateFormatFromCustomData(nullptr), "");
}

}  // namespace
}  // namespace kw::visual
