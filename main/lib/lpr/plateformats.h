// CPlateFormats: which licence-plate formats a read character string fits. A format is a set of
// coding lines such as "AA 999": "A" takes a character of the format's letter set ("defletters"),
// any other plain character one of its number set ("defnumbers"), "[c...]" one character of the
// named character set, "[name]" one word of the named string set, and " ", "/" and "*" stand for
// a gap before the next character. In a read string "?" is an unreadable character that matches
// any one character. Optionally the gaps between the read characters must fit the gaps a line
// asks for.
//
// The configuration is a data tree owned by the set:
//   "formats"/<name>: "inverted" (bool), "defletters", "defnumbers", "codings" (lines ended by
//                     CR LF; a bare LF is a character of the line)
//   "charsets"/<name>: "characters"     "stringsets"/<name>: "strings" (words split at spaces
//                     and commas; a leading comma is an empty word)
// Matching walks the tree; Compile builds fixed-size tables of the same configuration. Bounds:
// names under 40 characters and coding lines under 120 for Compile (longer ones fail it); a "["
// without "]", a bracketed name over 255 characters and a string-set word over 255 match nothing;
// read strings over 255 characters match nothing; a match gives up (no match) after
// kMatchBudget steps of trying string-set words. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/lib/base/cdata/HAData.h"

namespace kwlib {

struct PlateSeparator {
    char character;     // ' ', '/' or '*'
    uint32_t position;  // index in the read string of the character after the gap
    friend bool operator==(const PlateSeparator&, const PlateSeparator&) = default;
};

class CPlateFormats {
public:
    static constexpr std::size_t kMaxName = 39;
    static constexpr std::size_t kMaxLine = 119;
    static constexpr std::size_t kWordPiece = 10;
    static constexpr std::size_t kMaxBracketName = 255;
    static constexpr std::size_t kMaxWord = 255;
    static constexpr std::size_t kMaxText = 255;
    static constexpr int kMatchBudget = 100000;

    struct CharSet {
        std::string name;
        std::array<uint8_t, 256> member{};
    };
    struct Format {
        std::string name;
        int32_t letterSet = -1;
        int32_t numberSet = -1;
        bool inverted = false;
        std::vector<std::string> lines;
    };
    struct StringSet {
        std::string name;
        std::vector<std::string> words;  // pieces of at most 10 characters
    };

    CPlateFormats() = default;
    CPlateFormats(const CPlateFormats&) = delete;
    CPlateFormats& operator=(const CPlateFormats&) = delete;

    // Appends copies of all items of the node to the root; false only for no node.
    bool AddItems(const CData* node);
    bool Matches(const char* text, const char* formatName);
    // Clears the match list and appends every matching format, in the order of "formats".
    // False (empty list) without "formats".
    bool FindFormats(const char* text);
    // As FindFormats with the gap check; positions holds one float per character of the text.
    bool FindFormatsSpaced(const char* text, const float* positions);
    // The gaps between n characters at positions along the plate, each divided by the plate's
    // usual gap (the mean of all but the two largest; of three characters, the second largest):
    // what the spaced match compares with its windows. Empty when there is no usual gap (fewer
    // than three characters, or characters stacked at one place).
    static std::vector<float> NormalisedGaps(const float* positions, std::size_t n);
    // The narrowest normalised gap that a space of a coding line accepts: the groups of a plate
    // may be parted by any gap from this width on.
    static constexpr float kSpaceGapMin = 1.1f;
    bool IsInverted(const char* formatName);
    bool IsNormal(const char* formatName);

    bool MatchFormat(const char* text, HADataNode* formatNode, std::vector<PlateSeparator>& separators);
    bool MatchFormatSpaced(const char* text, HADataNode* formatNode, const std::vector<float>& gaps,
                           std::vector<PlateSeparator>& separators);
    // One coding line against the text; the separators of the successful path are appended.
    bool MatchLine(const char* text, const char* line, const std::string& letters, const std::string& numbers,
                   std::vector<PlateSeparator>& separators);
    // The compiled tables from the configuration under root; false, unchanged, when "formats",
    // "charsets" or "stringsets" is missing; false, keeping what was built, for a set name that
    // no character set has, a name of 40 characters or more, or a line of 120 or more.
    bool Compile(HADataNode* root);

    HADataNode* GetChild(HADataNode* node, const char* name);
    std::string GetString(HADataNode* node, const char* key);
    std::string GetStrings(HADataNode* node) { return GetString(node, "strings"); }
    std::string GetChildName(HADataNode* node, unsigned index);

    HADataNode* Root() noexcept { return tree_.GetRoot(); }
    const std::vector<std::string>& MatchList() const noexcept { return matchList_; }
    const std::vector<CharSet>& CompiledCharSets() const noexcept { return charSets_; }
    const std::vector<Format>& CompiledFormats() const noexcept { return formats_; }
    const std::vector<StringSet>& CompiledStringSets() const noexcept { return stringSets_; }

private:
    bool MatchAt(std::string_view text, std::size_t ti, std::string_view line, std::size_t li, const std::string& letters,
                 const std::string& numbers, std::vector<PlateSeparator>& separators, int& budget);
    std::string SetText(const char* group, std::string_view name, const char* key);
    bool MatchLines(const char* text, HADataNode* formatNode, const std::vector<float>* gaps,
                    std::vector<PlateSeparator>& separators);
    bool Find(const char* text, const std::vector<float>* gaps);

    HAData tree_;
    std::vector<CharSet> charSets_;
    std::vector<Format> formats_;
    std::vector<StringSet> stringSets_;
    std::vector<std::string> matchList_;
};

}  // namespace kwlib
