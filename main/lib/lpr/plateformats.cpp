/*
 * Matches a text against the plate formats held in a data tree and lists the names of those that
 * fit. A format's codings hold one pattern per line; MatchLines tries them in order through
 * MatchLine and the recursive MatchAt, which looks up character and word sets by name as it goes.
 * When character positions are given, the gaps between characters must also suit the separators of
 * the matching line. Matching reads the tree anew on each call and does not use the tables that
 * Compile builds from the root it is given.
 */
#include "main/lib/lpr/plateformats.h"

#include <cstring>

namespace kwlib {

namespace {

// These characters in a pattern consume no text; they only record where a separator stands.
bool IsGap(char c) noexcept { return c == ' ' || c == '/' || c == '*'; }

// Inclusive bounds for a gap, in units of the normal gap that NormalisedGaps divides by.
struct Window {
    float lo, hi;
};

// For '/' both bounds are 10, so only a gap of exactly that value fits.
Window WindowOf(char separator) noexcept {
    switch (separator) {
        case ' ': return {CPlateFormats::kSpaceGapMin, 1.5f};
        case '*': return {1.2f, 2.5f};
        default: return {10.0f, 10.0f};
    }
}

}  // namespace

bool CPlateFormats::AddItems(const CData* node) {
    if (!node) return false;
    tree_.Tree().Append(*node);
    return true;
}

// Null for a missing node or child, and null is accepted as input, so lookups can be chained
// without checks in between.
HADataNode* CPlateFormats::GetChild(HADataNode* node, const char* name) {
    HADataNode* child = nullptr;
    if (!node || !node->owner || !node->owner->GetChild(node, name, &child)) return nullptr;
    return child;
}

// A missing key and a value of another type both read as an empty string.
std::string CPlateFormats::GetString(HADataNode* node, const char* key) {
    if (!node || !node->tree) return {};
    const int at = node->tree->Find(key);
    return at >= 0 && node->tree->At(at).value.GetType() == CData::dtString ? node->tree->At(at).value.GetString()
                                                                             : std::string();
}

std::string CPlateFormats::GetChildName(HADataNode* node, unsigned index) {
    if (!node || !node->tree || index >= static_cast<unsigned>(node->tree->Count())) return {};
    return node->tree->GetKeyName(node->tree->At(static_cast<int>(index)).key);
}

// A set that does not exist gives an empty text, so in MatchAt no character but '?' can match it.
std::string CPlateFormats::SetText(const char* group, std::string_view name, const char* key) {
    return GetString(GetChild(GetChild(Root(), group), std::string(name).c_str()), key);
}

// Separators are appended, not cleared, and a failed match may leave some behind; MatchLines
// clears them before each line.
bool CPlateFormats::MatchLine(const char* text, const char* line, const std::string& letters,
                              const std::string& numbers, std::vector<PlateSeparator>& separators) {
    if (!text || !line) return false;
    const std::string_view t(text);
    if (t.size() > kMaxText) return false;
    // One budget is shared by the whole recursion of a line, which bounds the backtracking over
    // word sets.
    int budget = kMatchBudget;
    return MatchAt(t, 0, line, 0, letters, numbers, separators, budget);
}

// Matches text from ti on against the pattern from li on, one element per call. With the line "AA
// 11" and the text "KX42", the separator ' ' is recorded at position 2, the index of the character
// that follows it.
bool CPlateFormats::MatchAt(std::string_view text, std::size_t ti, std::string_view line, std::size_t li,
                            const std::string& letters, const std::string& numbers,
                            std::vector<PlateSeparator>& separators, int& budget) {
    if (--budget <= 0) return false;
    while (li < line.size() && IsGap(line[li])) separators.push_back({line[li++], static_cast<uint32_t>(ti)});
    // The view runs on through the codings that follow this line, so '\r' ends the pattern as well
    // as the end of the view.
    const bool lineEnded = li == line.size() || line[li] == '\r';
    // Gap characters were skipped above, so trailing separators do not stop a match; they are
    // recorded at the text's length.
    if (ti == text.size()) return lineEnded;
    if (lineEnded) return false;
    const char c = text[ti];
    if (line[li] != '[') {
        // 'A' stands for the format's letters; every other plain character, whatever it is, stands
        // for its numbers. A '?' in the text matches either.
        const std::string& set = line[li] == 'A' ? letters : numbers;
        if (c != '?' && set.find(c) == std::string::npos) return false;
        return MatchAt(text, ti + 1, line, li + 1, letters, numbers, separators, budget);
    }
    const std::size_t close = line.find(']', li + 1);
    if (close == std::string_view::npos) return false;  // an unterminated name matches nothing
    const std::string_view name = line.substr(li + 1, close - li - 1);
    if (name.size() > kMaxBracketName) return false;
    // A bracketed name starting with 'c' is a character set and takes one character; other names
    // are word sets, whose words may differ in length.
    if (!name.empty() && name[0] == 'c') {
        if (c != '?' && SetText("charsets", name, "characters").find(c) == std::string::npos) return false;
        return MatchAt(text, ti + 1, line, close + 1, letters, numbers, separators, budget);
    }
    const std::string words = SetText("stringsets", name, "strings");
    // Only spaces are skipped here, so a list starting with a comma has an empty first word, which
    // takes no text and lets the element be left out while text remains.
    std::size_t at = words.find_first_not_of(' ');
    while (at != std::string::npos && at < words.size()) {
        std::size_t end = words.find_first_of(" ,", at);
        if (end == std::string::npos) end = words.size();
        const std::string_view word(words.data() + at, end - at);
        bool fits = word.size() <= kMaxWord && ti + word.size() <= text.size();
        for (std::size_t k = 0; fits && k < word.size(); ++k) fits = text[ti + k] == '?' || text[ti + k] == word[k];
        if (fits) {
            // The first word that fits may leave a rest that does not. With the words "B BA", the
            // text "BA1" and a number after the set, "B" fails on the "A" and "BA" is tried next;
            // separators recorded on the failed path must go first.
            const std::size_t mark = separators.size();
            if (MatchAt(text, ti + word.size(), line, close + 1, letters, numbers, separators, budget)) return true;
            separators.resize(mark);
        }
        // Once the budget is spent every further call fails, so the remaining words are not tried.
        if (budget <= 0) return false;
        at = words.find_first_not_of(" ,", end);
    }
    return false;
}

// On success separators holds those of the accepted line, on a failed search it is empty. Null or
// empty gaps mean that the text alone decides.
bool CPlateFormats::MatchLines(const char* text, HADataNode* formatNode, const std::vector<float>* gaps,
                               std::vector<PlateSeparator>& separators) {
    if (!formatNode || !text) return false;
    const std::string letters = SetText("charsets", GetString(formatNode, "defletters"), "characters");
    const std::string numbers = SetText("charsets", GetString(formatNode, "defnumbers"), "characters");
    const std::string codings = GetString(formatNode, "codings");
    const std::size_t n = std::strlen(text);
    std::size_t start = 0;
    while (true) {
        separators.clear();
        if (MatchLine(text, codings.c_str() + start, letters, numbers, separators)) {
            if (!gaps || gaps->empty()) return true;
            // Gap i lies between characters i and i + 1; without a separator there it must be near
            // the normal width.
            std::vector<Window> windows(gaps->size(), Window{0.75f, 1.3333334f});
            for (const PlateSeparator& s : separators)
                if (s.position >= 1 && s.position <= n - 1 && s.position - 1 < windows.size())
                    windows[s.position - 1] = WindowOf(s.character);
            bool fit = true;
            for (std::size_t i = 0; i < gaps->size() && fit; ++i) fit = (*gaps)[i] >= windows[i].lo && (*gaps)[i] <= windows[i].hi;
            // A line whose text matches but whose gaps do not is passed over, and a later line may
            // still fit.
            if (fit) return true;
        }
        const std::size_t lf = codings.find('\n', start);
        // A line feed at the very end starts no further, empty line.
        if (lf == std::string::npos || lf + 1 >= codings.size()) break;
        start = lf + 1;
    }
    separators.clear();
    return false;
}

bool CPlateFormats::MatchFormat(const char* text, HADataNode* formatNode, std::vector<PlateSeparator>& separators) {
    return MatchLines(text, formatNode, nullptr, separators);
}

bool CPlateFormats::MatchFormatSpaced(const char* text, HADataNode* formatNode, const std::vector<float>& gaps,
                                      std::vector<PlateSeparator>& separators) {
    return MatchLines(text, formatNode, &gaps, separators);
}

bool CPlateFormats::Matches(const char* text, const char* formatName) {
    std::vector<PlateSeparator> separators;
    return MatchFormat(text, GetChild(GetChild(Root(), "formats"), formatName), separators);
}

// The result tells whether there is a formats node, not whether something matched; the matches are
// in matchList_, in tree order.
bool CPlateFormats::Find(const char* text, const std::vector<float>* gaps) {
    matchList_.clear();
    HADataNode* formats = GetChild(Root(), "formats");
    if (!formats) return false;
    std::vector<PlateSeparator> separators;
    for (int i = 0; i < formats->tree->Count(); ++i) {
        HADataNode* format = nullptr;
        if (!formats->tree->At(i).value.GetData() ||
            !formats->owner->GetChildAt(formats, static_cast<unsigned>(i), &format))
            continue;
        if (MatchLines(text, format, gaps, separators)) matchList_.push_back(GetChildName(formats, static_cast<unsigned>(i)));
    }
    return true;
}

bool CPlateFormats::FindFormats(const char* text) { return Find(text, nullptr); }

// Divides the gaps by the mean of all but the two largest, which are likely to hold separators.
// Positions 0, 10, 20, 35, 45 give gaps 10, 10, 15, 10; without 15 and one 10 the mean is 20 / 2 =
// 10, so the result is 1, 1, 1.5, 1.
std::vector<float> CPlateFormats::NormalisedGaps(const float* positions, std::size_t n) {
    if (!positions || n < 3) return {};
    std::vector<float> gaps(n - 1);
    float largest = 0, second = 0, sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        gaps[i] = positions[i + 1] - positions[i];
        sum += gaps[i];
        if (gaps[i] > largest) second = largest, largest = gaps[i];
        else if (gaps[i] > second) second = gaps[i];
    }
    // Three characters have just two gaps, so the smaller one serves as the norm.
    const float norm = n > 3 ? (sum - largest - second) / static_cast<float>(n - 3) : second;
    // Written this way round, the test also turns away a NaN.
    if (!(norm > 0)) return {};
    for (float& g : gaps) g /= norm;
    return gaps;
}

// positions must hold one entry per character of text. Without positions, or with a length outside
// 2 to kMaxText, the search goes by text alone.
bool CPlateFormats::FindFormatsSpaced(const char* text, const float* positions) {
    if (!text || !positions) return Find(text, nullptr);
    const std::size_t n = std::strlen(text);
    if (n < 2 || n > kMaxText) return Find(text, nullptr);
    const std::vector<float> gaps = NormalisedGaps(positions, n);
    // An empty list must not reach Find: MatchLines would take it as no gap test and accept on the
    // text alone.
    if (gaps.empty()) {
        // Gaps that cannot be normalised (two characters, or all gaps at one place) fit nothing.
        matchList_.clear();
        return GetChild(Root(), "formats") != nullptr;
    }
    return Find(text, &gaps);
}

bool CPlateFormats::IsInverted(const char* formatName) {
    HADataNode* format = GetChild(GetChild(Root(), "formats"), formatName);
    if (!format) return false;
    const int at = format->tree->Find("inverted");
    return at >= 0 && format->tree->At(at).value.GetType() == CData::dtBool && format->tree->At(at).value.GetBool();
}

// Not the opposite of IsInverted: both are false when the format is unknown or its "inverted" is
// missing or not a bool.
bool CPlateFormats::IsNormal(const char* formatName) {
    HADataNode* format = GetChild(GetChild(Root(), "formats"), formatName);
    if (!format) return false;
    const int at = format->tree->Find("inverted");
    return at >= 0 && format->tree->At(at).value.GetType() == CData::dtBool && !format->tree->At(at).value.GetBool();
}

// Fails before touching the old tables when one of the three nodes is missing; a later failure
// leaves them partly filled.
bool CPlateFormats::Compile(HADataNode* root) {
    HADataNode* formats = GetChild(root, "formats");
    HADataNode* charsets = GetChild(root, "charsets");
    HADataNode* stringsets = GetChild(root, "stringsets");
    if (!formats || !charsets || !stringsets) return false;
    charSets_.clear();
    stringSets_.clear();
    formats_.clear();
    // Null for an entry without data; such a set is still stored, so table indexes stay equal to
    // tree indexes.
    auto childAt = [](HADataNode* node, int i) {
        HADataNode* child = nullptr;
        if (node->tree->At(i).value.GetData())
            node->owner->GetChildAt(node, static_cast<unsigned>(i), &child);
        return child;
    };
    for (int i = 0; i < charsets->tree->Count(); ++i) {
        CharSet set;
        set.name = GetChildName(charsets, static_cast<unsigned>(i));
        if (set.name.size() > kMaxName) return false;
        // The unsigned type keeps bytes above 127 from becoming negative indexes.
        for (unsigned char c : GetString(childAt(charsets, i), "characters")) set.member[c] = 1;
        charSets_.push_back(std::move(set));
    }
    for (int i = 0; i < stringsets->tree->Count(); ++i) {
        StringSet set;
        set.name = GetChildName(stringsets, static_cast<unsigned>(i));
        if (set.name.size() > kMaxName) return false;
        const std::string words = GetStrings(childAt(stringsets, i));
        std::size_t at = words.find_first_not_of(" ,");
        while (at != std::string::npos) {
            std::size_t end = words.find_first_of(" ,", at);
            if (end == std::string::npos) end = words.size();
            // A word longer than kWordPiece is stored as several entries in a row.
            for (std::size_t p = at; p < end; p += kWordPiece) set.words.push_back(words.substr(p, std::min(kWordPiece, end - p)));
            at = words.find_first_not_of(" ,", end);
        }
        stringSets_.push_back(std::move(set));
    }
    // The first of several sets with one name wins; -1 means none. The character sets must
    // therefore be complete before the formats are read.
    auto setIndex = [this](const std::string& name) {
        for (std::size_t i = 0; i < charSets_.size(); ++i)
            if (charSets_[i].name == name) return static_cast<int32_t>(i);
        return int32_t{-1};
    };
    for (int i = 0; i < formats->tree->Count(); ++i) {
        HADataNode* node = childAt(formats, i);
        Format format;
        format.name = GetChildName(formats, static_cast<unsigned>(i));
        if (format.name.size() > kMaxName) return false;
        if (node) {
            const int at = node->tree->Find("inverted");
            format.inverted = at >= 0 && node->tree->At(at).value.GetType() == CData::dtBool && node->tree->At(at).value.GetBool();
        }
        format.letterSet = setIndex(GetString(node, "defletters"));
        format.numberSet = setIndex(GetString(node, "defnumbers"));
        // One format with an unknown letter or number set fails the whole compile.
        if (format.letterSet < 0 || format.numberSet < 0) return false;
        const std::string codings = GetString(node, "codings");
        // Leading spaces and commas and blank lines are dropped: "AA 11\r\n\r\n 11 AA" gives "AA
        // 11" and "11 AA".
        std::size_t at = codings.find_first_not_of(" ,\r\n");
        while (at != std::string::npos) {
            std::size_t end = codings.find_first_of("\r\n", at);
            if (end == std::string::npos) end = codings.size();
            if (end - at > kMaxLine) return false;
            format.lines.push_back(codings.substr(at, end - at));
            at = codings.find_first_not_of(" ,\r\n", end);
        }
        formats_.push_back(std::move(format));
    }
    return true;
}

}  // namespace kwlib
