/*
 * Tests the matching, searching and compiling of plate formats against small configurations built
 * in memory. A test usually fills a Config, hands its root to AddItems, which copies the items
 * into the CPlateFormats object, and then queries that object; what is added to the Config later
 * does not reach it. Expected separators count characters of the read text, not of the coding
 * line.
 */
#include "main/lib/lpr/plateformats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kwlib {
namespace {

using Seps = std::vector<PlateSeparator>;

// A configuration tree: formats {name, letters set, numbers set, codings[, inverted]}, charsets
// and string sets by name.
struct Config {
    // Must stay the first member: the three pointers below are initialised in declaration order by
    // adding nodes to it.
    CData root;
    CData* formats = root.AddData(root.KeyForName("formats"));
    CData* charsets = root.AddData(root.KeyForName("charsets"));
    CData* stringsets = root.AddData(root.KeyForName("stringsets"));
    // Returns the new node so that a test can add "inverted" to it; left as it is, the format has
    // no such key and is neither inverted nor normal.
    CData* Format(const std::string& name, const std::string& codings, const std::string& letters = "letters",
                  const std::string& numbers = "digits") {
        CData* f = formats->AddData(formats->KeyForName(name));
        f->Add(f->KeyForName("defletters"), letters);
        f->Add(f->KeyForName("defnumbers"), numbers);
        f->Add(f->KeyForName("codings"), codings);
        return f;
    }
    void CharSet(const std::string& name, const std::string& chars) {
        CData* c = charsets->AddData(charsets->KeyForName(name));
        c->Add(c->KeyForName("characters"), chars);
    }
    void StringSet(const std::string& name, const std::string& strings) {
        CData* s = stringsets->AddData(stringsets->KeyForName(name));
        s->Add(s->KeyForName("strings"), strings);
    }
    // The order matters to the compile test: letters becomes character set 0 and digits set 1. D
    // is left out of letters, so AD123 can fail on its second character.
    Config() {
        CharSet("letters", "ABC");
        CharSet("digits", "0123456789");
    }
};

TEST(CPlateFormats, MatchLineElements) {
    Config config;
    config.CharSet("cvowel", "AEIOU");
    config.StringSet("W", "WA, WAW");
    config.StringSet("E", ",X");
    CPlateFormats formats;
    ASSERT_TRUE(formats.AddItems(&config.root));
    EXPECT_FALSE(formats.AddItems(nullptr));
    struct Case {
        const char *line, *text;
        bool match;
        Seps seps;
    };
    const std::string L = "ABC", N = "0123456789";
    // A separator holds the index of the character after the gap: in AB123 the space of AA 999
    // stands before the 1, at index 2. A sign at the end of the line gets the text length, like
    // the last slash of /A*A 9/ with 3.
    const Case cases[] = {
        {"AA 999", "AB123", true, {{' ', 2}}},
        {"AA 999", "AB12", false, {}},
        {"AA 999", "AB1234", false, {}},
        {"AA 999", "?B123", true, {{' ', 2}}},   // unreadable: no set check
        {"AA 999", "AD123", false, {}},
        {"/A*A 9/", "AB1", true, {{'/', 0}, {'*', 1}, {' ', 2}, {'/', 3}}},
        {"[cvowel]9", "E5", true, {}},
        {"[cvowel]9", "B5", false, {}},
        {"[W]999", "WA123", true, {}},
        {"[W]999", "WAW123", true, {}},          // WA fails at the third character, WAW is tried
        {"[W]999", "W?W123", true, {}},
        {"[W]999", "WAX123", false, {}},
        {"[E]99", "12", true, {}},               // a leading comma: the empty word
        {"[E]99", "X12", true, {}},
        {"[nosuchset]9", "A1", false, {}},
        {"AA[W", "ABWA", false, {}},             // "[" without "]"
        {"AAA\r\n999", "ABC", true, {}},
        {"AAA\n999", "ABC", false, {}},          // the bare LF is a character of the line
        {"", "", true, {}},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because MatchLine appends to what the vector already holds.
        Seps seps;
        EXPECT_EQ(formats.MatchLine(c.text, c.line, L, N, seps), c.match) << c.line << " / " << c.text;
        if (c.match) {
            EXPECT_EQ(seps, c.seps) << c.line << " / " << c.text;
        }
    }
    // Overlong bracketed names and texts match nothing; a name of 255 characters still works.
    Seps seps;
    // 1 + 254 characters, the longest bracketed name allowed. Q is not in L, so the match below
    // has to find the set by this name.
    const std::string longName = "c" + std::string(254, 'x');
    config.CharSet(longName, "Q");
    CPlateFormats more;
    more.AddItems(&config.root);
    EXPECT_TRUE(more.MatchLine("Q", ("[" + longName + "]").c_str(), L, N, seps));
    EXPECT_FALSE(more.MatchLine("Q", ("[" + longName + "x]").c_str(), L, N, seps));
    EXPECT_FALSE(more.MatchLine(std::string(256, '1').c_str(), std::string(256, '9').c_str(), L, N, seps));
    EXPECT_TRUE(more.MatchLine(std::string(255, '1').c_str(), std::string(255, '9').c_str(), L, N, seps));
}

TEST(CPlateFormats, StringSetBacktrackingIsBounded) {
    Config config;
    // Five words: the empty one and one to four A. No word holds a B, so the first text below
    // cannot match however its 60 A are split.
    config.StringSet("S", ",A,AA,AAA,AAAA");
    CPlateFormats formats;
    formats.AddItems(&config.root);
    std::string line;
    for (int i = 0; i < 40; ++i) line += "[S]";
    Seps seps;
    // 5^40 ways to split: the search gives up instead of running for ever.
    EXPECT_FALSE(formats.MatchLine((std::string(60, 'A') + "B").c_str(), line.c_str(), "ABC", "0", seps));
    // Ten elements can take one A and the other thirty the empty word. The call before gave up on
    // the same object, so the budget has to start afresh with each call.
    EXPECT_TRUE(formats.MatchLine(std::string(10, 'A').c_str(), line.c_str(), "ABC", "0", seps));
}

TEST(CPlateFormats, FormatsLinesAndFlags) {
    Config config;
    config.Format("two", "AAA\r\n999");
    config.Format("bare", "AAA\n999");
    CData* inv = config.Format("inv", "AA99");
    inv->Add(inv->KeyForName("inverted"), true);
    CData* norm = config.Format("norm", "99");
    norm->Add(norm->KeyForName("inverted"), false);
    config.formats->Add(config.formats->KeyForName("notanode"), std::string("x"));
    CPlateFormats formats;
    // False here tells that the tree has no formats at all. A search that runs and finds nothing
    // returns true with an empty list, as ZZZ does further down.
    EXPECT_FALSE(formats.FindFormats("ABC"));  // no "formats" yet
    EXPECT_TRUE(formats.MatchList().empty());
    formats.AddItems(&config.root);
    EXPECT_TRUE(formats.Matches("ABC", "two"));
    EXPECT_TRUE(formats.Matches("123", "two"));
    // The format bare is expected to refuse ABC but accept 123: the part that starts at AAA runs
    // on through the LF and needs seven characters, while the 999 after the LF can match by
    // itself.
    EXPECT_FALSE(formats.Matches("ABC", "bare"));
    EXPECT_TRUE(formats.Matches("123", "bare"));
    EXPECT_FALSE(formats.Matches("ABC", "nosuch"));
    ASSERT_TRUE(formats.FindFormats("123"));
    EXPECT_EQ(formats.MatchList(), (std::vector<std::string>{"two", "bare"}));
    ASSERT_TRUE(formats.FindFormats("ZZZ"));
    EXPECT_TRUE(formats.MatchList().empty());
    EXPECT_TRUE(formats.IsInverted("inv"));
    EXPECT_FALSE(formats.IsNormal("inv"));
    EXPECT_TRUE(formats.IsNormal("norm"));
    EXPECT_FALSE(formats.IsInverted("two"));
    EXPECT_FALSE(formats.IsNormal("two"));  // no "inverted": neither
    EXPECT_FALSE(formats.IsInverted("nosuch"));
}

TEST(CPlateFormats, SpacedMatchNormalisesTheGaps) {
    Config config;
    config.Format("plate", "AA 999");
    config.Format("slashed", "A/9");
    config.Format("starred", "A*99");
    CPlateFormats formats;
    formats.AddItems(&config.root);
    struct Case {
        const char* text;
        std::vector<float> gaps;
        std::vector<std::string> found;
    };
    // Gap i lies between characters i and i + 1, so the space of AA 999 is checked against gap 1
    // and the star of A*99 against gap 0. With {13, 10, 13, 10} both 13s are set aside as the two
    // largest, which leaves the normaliser at 10.
    const Case cases[] = {
        {"AB123", {10, 13, 10, 10}, {"plate"}},  // normaliser (10 + 10) / 2: gap 1 is 1.3
        {"AB123", {10, 10, 10, 10}, {}},         // gap 1 is 1.0, outside the space window
        {"AB123", {10, 16, 10, 10}, {}},         // 1.6: too wide for a space
        {"AB123", {13, 10, 13, 10}, {}},         // an unmarked gap of 1.3 only fits a space
        {"A12", {20, 10}, {"starred"}},          // n = 3: normaliser 10, the star gap is 2.0
        {"A1", {7}, {}},                         // two characters: no normaliser
        {"AB123", {0, 0, 0, 0}, {}},             // stacked at one place: no normaliser either
    };
    for (const Case& c : cases) {
        std::vector<float> positions = {0};
        for (float g : c.gaps) positions.push_back(positions.back() + g);
        ASSERT_TRUE(formats.FindFormatsSpaced(c.text, positions.data())) << c.text;
        EXPECT_EQ(formats.MatchList(), c.found) << c.text << " " << c.gaps[0];
    }
    // Without positions the gaps are not checked.
    ASSERT_TRUE(formats.FindFormatsSpaced("AB123", nullptr));
    EXPECT_EQ(formats.MatchList(), (std::vector<std::string>{"plate"}));
    // The slash asks for a gap of exactly 10 normalised units.
    Seps seps;
    // Calls the format directly with gaps already normalised. Going through positions could not
    // show this, as two characters have no usual gap to divide by.
    HADataNode* slashed = formats.GetChild(formats.GetChild(formats.Root(), "formats"), "slashed");
    EXPECT_TRUE(formats.MatchFormatSpaced("A1", slashed, {10.0f}, seps));
    EXPECT_EQ(seps, (Seps{{'/', 1}}));
    EXPECT_FALSE(formats.MatchFormatSpaced("A1", slashed, {9.0f}, seps));
    // An empty gap list switches the check off here, whereas FindFormatsSpaced finds nothing for
    // A1 when its positions give no normaliser.
    EXPECT_TRUE(formats.MatchFormatSpaced("A1", slashed, {}, seps));
    EXPECT_FALSE(formats.MatchFormat("A1", nullptr, seps));
}

TEST(CPlateFormats, CompileBuildsTheTables) {
    Config config;
    // The empty word between the two commas leaves no entry, and the last word of 25 letters is
    // cut into pieces of 10, 10 and 5.
    config.StringSet("W", "WA, WAW,,ABCDEFGHIJKLMNOPQRSTUVWXY");
    // Leading line ends, commas and spaces and the trailing LFs are expected to drop out of the
    // lines, while the space in AA 999 and the comma in 99,x stay.
    CData* f = config.Format("plate", "\r\n, AA 999\r\n[W]99,x\n\n");
    f->Add(f->KeyForName("inverted"), true);
    // With the sets swapped, letterSet must be 1: the fields are indices into the compiled
    // character sets, not fixed numbers for letters and digits.
    config.Format("other", "9", "digits", "letters");
    CPlateFormats formats;
    formats.AddItems(&config.root);
    EXPECT_FALSE(formats.Compile(nullptr));
    ASSERT_TRUE(formats.Compile(formats.Root()));
    ASSERT_EQ(formats.CompiledCharSets().size(), 2u);
    EXPECT_EQ(formats.CompiledCharSets()[0].name, "letters");
    EXPECT_EQ(formats.CompiledCharSets()[0].member['B'], 1);
    EXPECT_EQ(formats.CompiledCharSets()[0].member['D'], 0);
    ASSERT_EQ(formats.CompiledStringSets().size(), 1u);
    EXPECT_EQ(formats.CompiledStringSets()[0].words,
              (std::vector<std::string>{"WA", "WAW", "ABCDEFGHIJ", "KLMNOPQRST", "UVWXY"}));
    ASSERT_EQ(formats.CompiledFormats().size(), 2u);
    const CPlateFormats::Format& plate = formats.CompiledFormats()[0];
    EXPECT_EQ(plate.name, "plate");
    EXPECT_TRUE(plate.inverted);
    EXPECT_EQ(plate.letterSet, 0);
    EXPECT_EQ(plate.numberSet, 1);
    EXPECT_EQ(plate.lines, (std::vector<std::string>{"AA 999", "[W]99,x"}));
    EXPECT_EQ(formats.CompiledFormats()[1].letterSet, 1);

    // Bounds: a line of 120 characters, a name of 40 and an unknown set fail the compile.
    struct Bad {
        const char* what;
        std::string format, line, letters;
    };
    const Bad bad[] = {
        {"long line", "f", std::string(120, '9'), "letters"},
        {"long name", std::string(40, 'n'), "9", "letters"},
        {"unknown set", "f", "9", "nosuch"},
    };
    for (const Bad& b : bad) {
        Config c;
        c.Format(b.format, b.line, b.letters);
        CPlateFormats p;
        p.AddItems(&c.root);
        EXPECT_FALSE(p.Compile(p.Root())) << b.what;
    }
    Config ok;
    // Exactly the limits, 39 and 119, still compile. The string sets node that Config adds is
    // empty here, and that is enough.
    ok.Format(std::string(39, 'n'), std::string(119, '9'));
    CPlateFormats p;
    p.AddItems(&ok.root);
    EXPECT_TRUE(p.Compile(p.Root()));
    CData noSets;
    noSets.AddData(noSets.KeyForName("formats"));
    CPlateFormats none;
    none.AddItems(&noSets);
    EXPECT_FALSE(none.Compile(none.Root()));
}

}  // namespace
}  // namespace kwlib
