/*
 * Checks the parser registry with two parsers under one name: lookup order, exact name matching,
 * the inputs that never reach a parser, and removal. The parsers are locals of the test while the
 * registry lives as long as the process, so both are unregistered before the test ends.
 */
#include "clientcommon/managers/KWPlateRecogCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

struct TNamedParser : TKWBaseEventInfoParser {
    explicit TNamedParser(std::string AName) : Name(std::move(AName)) {}
    std::string ReadText(int32_t AEventCode, const IKWDataPtr&) const override {
        ++Calls;
        return Name + std::to_string(AEventCode);
    }
    std::string Name;
    // Mutable because ReadText is const. The count shows whether a parser was really asked, which
    // an empty text alone cannot tell.
    mutable int Calls = 0;
};

}  // namespace

TEST(KWEventInfoParsers, FirstRegistrationWinsAndEmptyInformationAsksNoParser) {
    TNamedParser first("first"), second("second");
    RegisterEventInfoParserClass("AlarmDetectorRegistryTest", &first);
    RegisterEventInfoParserClass("AlarmDetectorRegistryTest", &second);
    IKWDataPtr info = CreateKWData();
    info->WriteInteger("Speed", 1);

    EXPECT_EQ(GetEventInfoParserClass("AlarmDetectorRegistryTest"), &first);
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorRegistryTest", 4, info), "first4");
    EXPECT_EQ(ReadEventInfoText("alarmdetectorregistrytest", 4, info), "");  // names are exact
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorRegistryTest", 4, CreateKWData()), "");
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorRegistryTest", 4, nullptr), "");
    // Of the four reads above only the first, with the exact name and a non-empty tree, reached
    // the parser.
    EXPECT_EQ(first.Calls, 1);

    std::string text = "stale";
    EventInfoToText("AlarmDetectorNobody", 1, info, text);
    EXPECT_EQ(text, "");

    UnregisterEventInfoParserClass(&first);
    EXPECT_EQ(ReadEventInfoText("AlarmDetectorRegistryTest", 5, info), "second5");
    UnregisterEventInfoParserClass(&second);
    EXPECT_EQ(GetEventInfoParserClass("AlarmDetectorRegistryTest"), nullptr);
}
