/*
 * Checks the colour table and the type names against fixed cases, including codes and names that
 * have no entry.
 */
#include "sdk/visual/analytics/KWColorCodes.h"

#include <gtest/gtest.h>

namespace kw::visual {
namespace {

TEST(KWColorCodes, CodesGiveTheirColourAndNameAndNothingOutsideTheTable) {
    InitColorCodes();
    struct TCase {
        int32_t Code;
        uint32_t Color;
        const char* Name;
    };
    // The codes sit at the edges of the table: 2 is the first named one, 18 the last opaque one,
    // 20 lies in the gap, 22 and 38 bound the transparent ones, and 39 and -1 are just outside.
    for (const TCase& c : {TCase{2, 0xFF000000, "Black"}, TCase{7, 0xFFFF0000, "Red"}, TCase{18, 0xFF808000, "Dark Yellow"},
                           TCase{20, 0, ""}, TCase{22, 0x80000000, "Transparent Black"},
                           TCase{30, 0x8000FFFF, "Transparent Cyan"}, TCase{38, 0x80808000, "Transparent Dark Yellow"},
                           TCase{39, 0, ""}, TCase{-1, 0, ""}, TCase{0, 0, ""}}) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(GetQuillonColorByColorCode(c.Code), c.Color);
        const TKWQuillonColorCode entry = GetQuillonColorDescByColorCode(c.Code);
        EXPECT_EQ(entry.ColorName, c.Name);
        // An empty expected name stands for an entry without a name, whose ColorCode stays 0
        // whatever code was asked for.
        EXPECT_EQ(entry.ColorCode, *c.Name ? uint32_t(c.Code) : 0u);
    }
}

TEST(KWColorCodes, ObjectTypesAreLocalisedWhateverTheirCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Human", "Human"}, {"VEHICLE", "Vehicle"}, {"smallobject", "Small Object"}, {"Other", "Other"},
        {"Small", "Small"}, {"Normal", "Normal"},   {"Large", "Large"},              {"Bicycle", "Unknown"},
        {"", "Unknown"},
    };
    for (const auto& [type, text] : cases) EXPECT_EQ(LocalizeTrackerObjectType(type), text) << type;
}

}  // namespace
}  // namespace kw::visual
