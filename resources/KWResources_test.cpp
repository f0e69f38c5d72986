/*
 * Runs the message package against collecting procedures and compares what arrives with fixed
 * counts, codes and texts. The PackageWalk fixture does all three walks before each of its tests,
 * which then read the global lists and a map from code to text. The PackageRegistration test sets
 * the procedures itself to see what a missing one does. The PackageNames tests need no procedures,
 * as those helpers read the string table directly. Because the lists and the stored procedures are
 * global, each test that uses them has to reset them.
 */
#include "resources/KWResources.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kw {
namespace {

// Owns copies of the strings, because the references a procedure receives need not outlive the
// call.
struct TRight {
    std::string Path, Name, Description;
};

// What the walks pushed through the procedures, in order.
std::vector<std::pair<int32_t, std::string>> gMessages;
std::vector<TRight> gRights;
int gEventLogCalls = 0;

void CollectMessage(int32_t code, const std::string& text) { gMessages.emplace_back(code, text); }
void CollectRight(const std::string& path, const std::string& name, const std::string& description) {
    gRights.push_back({path, name, description});
}
void CollectEventLog(TKWEventLogMessageType, int32_t, const std::string&) { ++gEventLogCalls; }

class PackageWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown leaves the lists filled, so they are emptied before the walks; otherwise the
        // counts would add up from test to test.
        gMessages.clear();
        gRights.clear();
        gEventLogCalls = 0;
        SetMessageRegister(CollectMessage, CollectRight, CollectEventLog);
        RegisterAllMessages();
        RegisterAllRights();
        RegisterAllEventLogMessages();
        // emplace keeps the first text of a code and ignores later ones, so a repeated code makes
        // FTexts smaller than gMessages.
        for (const auto& [code, text] : gMessages) FTexts.emplace(code, text);
    }
    // The procedures outlive the fixture, so they are unset here to keep later tests from
    // collecting by accident.
    void TearDown() override { SetMessageRegister(nullptr, nullptr, nullptr); }

    std::map<int32_t, std::string> FTexts;
};

TEST_F(PackageWalk, RegistersEveryCodeOnceInUnitOrder) {
    // Adding or removing a message in the tables changes this count, the next one and the one in
    // UnsetProceduresRegisterNothing.
    EXPECT_EQ(gMessages.size(), 638u);
    EXPECT_EQ(FTexts.size(), 638u);  // no code twice
    // The first and last entries pin the order of the units, which the map cannot show because it
    // sorts by code.
    EXPECT_EQ(gMessages.front(), std::make_pair(0x64, std::string("Starting server %s")));
    EXPECT_EQ(gMessages.back(), std::make_pair(0x1C0006, std::string("Downloading file from remote repository failed.")));
    EXPECT_EQ(gEventLogCalls, 0);
    // Units 0..28 only; unit 0 uses plain numbers.
    for (const auto& [code, text] : FTexts) {
        // The upper bits of a code hold its unit: 0x1C0006 >> 16 is 28, and 0x64 >> 16 is 0.
        EXPECT_LE(code >> 16, 28) << std::hex << code;
        EXPECT_FALSE(text.empty()) << std::hex << code;
    }
}

TEST_F(PackageWalk, TextsKeepTheirExactForm) {
    // Compared character by character, including line breaks and runs of blanks. A "%s" in a plain
    // text must arrive unfilled, while a series text must carry its number: 0x10216F - 0x102150 is
    // 31, hence "Event 31".
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0x12C, "Bralvino Error Reporter process is not running."},
        {0x1000D, "Watchdog timed out. Shutdown initiated..."},
        {0x6000D, "No right for this action. Right needed: %s"},
        {0xF0003, "Connection has already established.\r\nYou cannot connect to a host already connected."},
        {0xD0007, "The specified network address is invalid.\r\nIP address:  %s\r\nSubnet mask: %s\r\nGateway:     %s"},
        {0x1A0001, "Source already exists \"%s\""},
        {0x12000B,
         "Lagged event error. Cannot store event because its timestamp is older than the last one being already "
         "stored. This is caused by improper I-frame distance, network overloading or an unexpected high delay during "
         "video processing."},
        {0x120025,
         "WARNING! Frames dropped (%s) because their timestamps was too old. This is caused by improper I-frame "
         "distance, network overloading or an unexpected high delay during video processing."},
        {0x102150, "Event 0"},
        {0x10216F, "Event 31"},
        {0x102180, "Event 0"},
        {0x102200, "Event 0 restored"},
        {0x10221F, "Event 31 restored"},
        {0x102801, "Group 1"},
        {0x10281E, "Group 30"},
        {0x102171, "Motion detected"},
        {0x103011, "Motion detected"},
        {0x104012, "IO input restore"},
    };
    for (const auto& [code, text] : cases) {
        auto it = FTexts.find(code);
        // Has to stop the test on a missing code, since the next line reads through the iterator.
        ASSERT_NE(it, FTexts.end()) << std::hex << code;
        EXPECT_EQ(it->second, text) << std::hex << code;
    }
    // Several of these lie right beside codes that exist: 0x102800 and 0x10281F enclose the groups
    // 1 to 30, so a series that runs one too far at either end is caught.
    for (int32_t absent : {0x5000C, 0x10007, 0x102800, 0x10281F, 0x102170, 0x0}) EXPECT_EQ(FTexts.count(absent), 0u) << std::hex << absent;
}

TEST_F(PackageWalk, RightsTreeParentsFirst) {
    ASSERT_EQ(gRights.size(), 163u);
    EXPECT_EQ(gRights.front().Path, "AllAccess");
    EXPECT_EQ(gRights.front().Name, "Full access");
    EXPECT_EQ(gRights.front().Description, "Permission for all rights");
    EXPECT_EQ(gRights.back().Path, "AllAccess/FileRepository/Change");
    EXPECT_EQ(gRights.back().Description, "Add/modify/delete external files");
    std::set<std::string> seen;
    for (const TRight& r : gRights) {
        if (r.Path != "AllAccess") {
            // Cuts the last part off the path: "AllAccess/FileRepository/Change" needs
            // "AllAccess/FileRepository" to have come before. A path without a slash is left whole
            // and fails, because it is added to the set only after this check.
            EXPECT_TRUE(seen.count(r.Path.substr(0, r.Path.rfind('/')))) << r.Path;
        }
        // The second member is false when the path is already in the set, so a right listed twice
        // fails here.
        EXPECT_TRUE(seen.insert(r.Path).second) << r.Path;
        EXPECT_FALSE(r.Name.empty() || r.Description.empty()) << r.Path;
    }
}

TEST(PackageRegistration, UnsetProceduresRegisterNothing) {
    // Entries from the fixture's tests may still be in the lists, and the checks below expect them
    // empty.
    gMessages.clear();
    gRights.clear();
    SetMessageRegister(nullptr, nullptr, nullptr);
    // With a debugger attached, each of these three walks stops at a trap before it returns.
    RegisterAllMessages();
    RegisterAllRights();
    RegisterAllEventLogMessages();
    // Calls past the walks, to reach the null checks inside the single Register functions.
    RegisterMessage(1, "x");
    RegisterRight("AllAccess", "a", "b");
    EXPECT_TRUE(gMessages.empty());
    EXPECT_TRUE(gRights.empty());
    // Only the message procedure set: only messages arrive.
    SetMessageRegister(CollectMessage, nullptr, nullptr);
    RegisterAllMessages();
    RegisterAllRights();
    // The full count shows that the message walk does not depend on the other two procedures.
    EXPECT_EQ(gMessages.size(), 638u);
    EXPECT_TRUE(gRights.empty());
    SetMessageRegister(nullptr, nullptr, nullptr);
}

TEST(PackageNames, NameHelpers) {
    const char* colors[] = {"No color", "Black", "White", "Red", "Green", "Blue", "Yellow", "No color", "No color"};
    // Index 7 is the first ordinal after lprYellow, and index 8 is cast from 255, the largest
    // value the type holds; both must fall back to "No color".
    for (int i = 0; i < 9; ++i) EXPECT_EQ(GetLPRColorName(static_cast<TKWLPRColor>(i == 8 ? 255 : i)), colors[i]) << i;
    EXPECT_EQ(GetGenderName(TIFTGender::IFT_GENDER_UNIDENTIFIED), "Unknown");
    EXPECT_EQ(GetGenderName(TIFTGender::IFT_GENDER_MALE), "Male");
    EXPECT_EQ(GetGenderName(TIFTGender::IFT_GENDER_FEMALE), "Female");
    // An ordinal without an enumerator takes the default branch.
    EXPECT_EQ(GetGenderName(static_cast<TIFTGender>(9)), "Unknown");

    const auto& units = PerformanceCounterUnitNames();
    // The units are indexed by ordinal, so the order of the enumerators must match the order of
    // the table.
    EXPECT_EQ(units[static_cast<int>(TKWPerformanceCounterUnit::pcuNone)], "");
    EXPECT_EQ(units[static_cast<int>(TKWPerformanceCounterUnit::pcuTime)], "Day");
    EXPECT_EQ(units[static_cast<int>(TKWPerformanceCounterUnit::pcuPercent)], "%");
    EXPECT_EQ(units[static_cast<int>(TKWPerformanceCounterUnit::pcuMbitsPerSec)], "Mbps");

    EXPECT_EQ(LoadResString(rsAge), "age");
    EXPECT_EQ(LoadResString(rsPMUnit_Hour), "Hour");
    EXPECT_EQ(LoadResString(rsLPRGroupEventMessage_S), "%s license plate found");
    EXPECT_EQ(LoadResString(rsAnyRight), "Any right");
    EXPECT_EQ(LoadResString(rsADLPRDescription), LoadResString(rsADLPReaderDescription));
    // The two descriptions read the same but keep separate identifiers, so a translation can give
    // them different texts.
    EXPECT_NE(rsADLPRDescription.Identifier, rsADLPReaderDescription.Identifier);
    EXPECT_EQ(LoadResString(rsVideMemoryTooLow),
              "There is not enough video memory to use multiple layouts\r\n     and high resolution background images.");
    // One identifier below the table and one far above it: both give an empty text without reading
    // the table.
    EXPECT_EQ(LoadResString(TResStringRec{-1}), "");
    EXPECT_EQ(LoadResString(TResStringRec{1 << 30}), "");
}

TEST(PackageNames, NetworkFolderError) {
    struct Case {
        int32_t error;
        const char* text;
        int32_t netError;
        const char* netText;
        const char* expected;
    };
    // The rows cover no error, each error alone, and both. A text whose error is 0 must be left
    // out, like the "x" in the second and third rows, and the "%s" in "100%s" must not be taken as
    // a placeholder.
    const Case cases[] = {
        {0, "", 0, "", ""},
        {5, "Access denied", 0, "x", "Error (5): \"Access denied\""},
        {0, "x", 1203, "No network provider", "Network provider error (1203): \"No network provider\""},
        {5, "Access denied", 1203, "100%s", "Error (5): \"Access denied\"\r\nNetwork provider error (1203): \"100%s\""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetNetworkFolderFormattedError(c.error, c.text, c.netError, c.netText), c.expected);
}

}  // namespace
}  // namespace kw
