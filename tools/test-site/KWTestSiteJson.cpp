/*
 * Reads JSON text into a data tree and writes a tree as indented JSON. TJsonReader walks the text
 * once and puts values into the tree as it meets them; a fault ends the reading with an EKWJson
 * that names line, column and key path. Objects become trees with named items and lists become
 * trees with unnamed ones. The writer follows the same rule: WriteTree and WriteItem call each
 * other down the tree, and AIsList is asked about empty subtrees, which could be either. GUIDs and
 * times come back as plain text and numbers.
 */
#include "tools/test-site/KWTestSiteJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace kw::testing {

namespace {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsUtf8(std::string_view AText) {
    for (size_t i = 0; i < AText.size();) {
        const auto c = static_cast<unsigned char>(AText[i]);
        size_t length;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2 and
            // need no range check of their own below.
            length = 2, code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07u;
        } else {
            return false;
        }
        if (i + length > AText.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(AText[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Takes six bits from each continuation byte: E2 82 AC gives 2, then 0x82, then
            // 0x20AC.
            code = code << 6 | (next & 0x3Fu);
        }
        // E0 80 80 decodes to 0 and is refused as overlong; ED A0 80 decodes to 0xD800, a
        // surrogate.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Holds a view, so the text must outlive the reader. A reader serves one document, since the
// position is not reset.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view AText) : FText(AText) {}

    IKWDataPtr Document() {
        SkipSpace();
        // A bare string or number is refused because the result is a tree, which needs a container
        // at the top.
        if (Peek() != '{' && Peek() != '[') Fail("an object or an array expected");
        IKWDataPtr root = CreateKWData();
        ReadContainer(root, 0);
        SkipSpace();
        if (FPos != FText.size()) Fail("text after the end of the document");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& AWhat) const {
        // Counted from the start here, so that normal reading need not keep track. Columns count
        // bytes from 1, not characters.
        int line = 1, column = 1;
        for (size_t i = 0; i < FPos && i < FText.size(); ++i) {
            if (FText[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string path;
        // The steps "Events", "[2]" and "Code" give Events[2].Code: indexes and the first step
        // take no dot.
        for (const std::string& step : FPath) path += step.starts_with('[') || path.empty() ? step : "." + step;
        throw EKWJson("JSON line " + std::to_string(line) + ", column " + std::to_string(column) +
                      (path.empty() ? std::string() : ", key \"" + path + "\"") + ": " + AWhat);
    }
    // The end of the text reads as a zero character, which matches none of the expected ones, so
    // callers need no bounds check.
    char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }
    void SkipSpace() {
        while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }
    void Expect(char AChar) {
        SkipSpace();
        if (Peek() != AChar) Fail(std::string("'") + AChar + "' expected");
        ++FPos;
    }

    // Fills ATree with the object or array at the current position.
    void ReadContainer(const IKWDataPtr& ATree, int ADepth) {
        // Bounds the recursion before going deeper. The root is at depth 0, so KWDataMaxNesting
        // levels are accepted.
        if (ADepth >= KWDataMaxNesting) Fail("nested too deeply");
        const bool object = Peek() == '{';
        ++FPos;
        SkipSpace();
        const char close = object ? '}' : ']';
        // An empty container is settled here; after a comma the loop demands another item, which
        // refuses a trailing comma.
        if (Peek() == close) {
            ++FPos;
            return;
        }
        std::set<std::string> keys;
        int32_t index = 0;
        for (;;) {
            SkipSpace();
            std::string name;
            if (object) {
                if (Peek() != '"') Fail("a key expected");
                name = ReadString();
                // ReadValue takes an empty name as the sign of a list item, so an object's key
                // must not be empty.
                if (name.empty()) Fail("an empty key");
                if (!keys.insert(name).second) Fail("key \"" + name + "\" given twice");
                Expect(':');
                SkipSpace();
            }
            // Pushed before the limits and the value are checked, so a fault there names this
            // item.
            FPath.push_back(object ? name : "[" + std::to_string(index++) + "]");
            // The index has already been stepped and so counts this item: KWDataMaxCount items
            // pass, one more fails.
            if (!object && index > KWDataMaxCount) Fail("a list holds at most " + std::to_string(KWDataMaxCount) + " items");
            if (object && static_cast<int32_t>(keys.size()) > KWDataMaxCount)
                Fail("an object holds at most " + std::to_string(KWDataMaxCount) + " keys");
            ReadValue(ATree, name, ADepth);
            FPath.pop_back();
            SkipSpace();
            if (Peek() == ',') {
                ++FPos;
                continue;
            }
            if (Peek() == close) {
                ++FPos;
                return;
            }
            Fail(object ? "',' or '}' expected" : "',' or ']' expected");
        }
    }

    void ReadValue(const IKWDataPtr& ATree, const std::string& AName, int ADepth) {
        const char c = Peek();
        if (c == '{' || c == '[') {
            // The subtree is attached first and filled in place, so an empty one is kept too.
            IKWDataPtr sub = AName.empty() ? ATree->AddKWData() : ATree->WriteKWData(AName);
            ReadContainer(sub, ADepth + 1);
        } else if (c == '"') {
            std::string text = ReadString();
            AName.empty() ? ATree->AddText(text) : ATree->WriteText(AName, text);
        } else if (FText.substr(FPos, 4) == "true" || FText.substr(FPos, 5) == "false") {
            // What follows the word is left to ReadContainer, which refuses "truex" for want of a
            // comma or a closing bracket.
            const bool value = c == 't';
            FPos += value ? 4 : 5;
            AName.empty() ? ATree->AddBoolean(value) : ATree->WriteBoolean(AName, value);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ReadNumber(ATree, AName);
        } else if (FText.substr(FPos, 4) == "null") {
            Fail("null has no data tree form");
        } else {
            Fail("a value expected");
        }
    }

    // Scans the extent of the number first, then picks the type by its form and size: 5 becomes an
    // Integer, 3000000000 an Int64, 5.0 and 1e3 a Double.
    void ReadNumber(const IKWDataPtr& ATree, const std::string& AName) {
        const size_t start = FPos;
        bool integral = true;
        if (Peek() == '-') ++FPos;
        if (!(Peek() >= '0' && Peek() <= '9')) Fail("a digit expected");
        while (Peek() >= '0' && Peek() <= '9') ++FPos;
        if (Peek() == '.') {
            integral = false;
            ++FPos;
            if (!(Peek() >= '0' && Peek() <= '9')) Fail("a digit expected");
            while (Peek() >= '0' && Peek() <= '9') ++FPos;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            integral = false;
            ++FPos;
            if (Peek() == '+' || Peek() == '-') ++FPos;
            if (!(Peek() >= '0' && Peek() <= '9')) Fail("a digit expected");
            while (Peek() >= '0' && Peek() <= '9') ++FPos;
        }
        const char* first = FText.data() + start;
        const char* last = FText.data() + FPos;
        if (integral) {
            int64_t value = 0;
            // from_chars does not depend on the locale and reports a value beyond 64 bits as an
            // error.
            if (std::from_chars(first, last, value).ec != std::errc()) Fail("integer out of range");
            if (value >= INT32_MIN && value <= INT32_MAX) {
                const auto v = static_cast<int32_t>(value);
                AName.empty() ? ATree->AddInteger(v) : ATree->WriteInteger(AName, v);
            } else {
                AName.empty() ? ATree->AddInt64(value) : ATree->WriteInt64(AName, value);
            }
            return;
        }
        double value = 0;
        if (std::from_chars(first, last, value).ec != std::errc() || !std::isfinite(value)) Fail("number out of range");
        AName.empty() ? ATree->AddDouble(value) : ATree->WriteDouble(AName, value);
    }

    // Encodes a code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 is C3
    // and 0x80 | 0x29 is A9.
    static void AppendUtf8(std::string& AOut, uint32_t ACode) {
        if (ACode < 0x80) {
            AOut += static_cast<char>(ACode);
        } else if (ACode < 0x800) {
            AOut += static_cast<char>(0xC0 | ACode >> 6);
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        } else if (ACode < 0x10000) {
            AOut += static_cast<char>(0xE0 | ACode >> 12);
            AOut += static_cast<char>(0x80 | (ACode >> 6 & 0x3F));
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        } else {
            AOut += static_cast<char>(0xF0 | ACode >> 18);
            AOut += static_cast<char>(0x80 | (ACode >> 12 & 0x3F));
            AOut += static_cast<char>(0x80 | (ACode >> 6 & 0x3F));
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        }
    }
    // Reads exactly four digits, the highest first: "00e9" gives 0xE9. The end of the text fails
    // as a non-digit.
    uint32_t ReadHex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Peek();
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
            else Fail("four hexadecimal digits expected");
            value = value << 4 | digit;
            ++FPos;
        }
        return value;
    }
    // Expects the position on the opening quote, which both callers have checked, and leaves it
    // behind the closing one.
    std::string ReadString() {
        ++FPos;  // the opening quote
        std::string out;
        for (;;) {
            if (FPos >= FText.size()) Fail("unterminated string");
            const char c = FText[FPos++];
            if (c == '"') {
                // A tree's text holds characters: bytes that are none would be replaced unseen.
                if (!IsUtf8(out)) Fail("a string of invalid UTF-8");
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = Peek();
            // Steps past the end when the text stops after the backslash; the default case steps
            // back before failing.
            ++FPos;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code = ReadHex4();
                    // Characters above U+FFFF come as two escapes, a high and a low surrogate:
                    // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
                    if (code >= 0xD800 && code < 0xDC00) {
                        if (FText.substr(FPos, 2) != "\\u") Fail("unpaired surrogate");
                        FPos += 2;
                        const uint32_t low = ReadHex4();
                        if (low < 0xDC00 || low >= 0xE000) Fail("unpaired surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        Fail("unpaired surrogate");
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default: --FPos; Fail("unknown escape");
            }
        }
    }

    std::string_view FText;
    size_t FPos = 0;
    // The keys and list indexes down to the value being read, for the fault's message.
    std::vector<std::string> FPath;
};

// Escapes what the reader would refuse or misread: quotes, backslashes and control characters.
// Other bytes, UTF-8 sequences included, go out unchanged.
void WriteString(std::string& AOut, std::string_view AText) {
    AOut += '"';
    for (const char c : AText) {
        switch (c) {
            case '"': AOut += "\\\""; break;
            case '\\': AOut += "\\\\"; break;
            case '\n': AOut += "\\n"; break;
            case '\r': AOut += "\\r"; break;
            case '\t': AOut += "\\t"; break;
            default:
                // Without the cast, bytes from 0x80 up could be negative as char and be escaped as
                // well.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
                    AOut += buffer;
                } else {
                    AOut += c;
                }
        }
    }
    AOut += '"';
}

// True for an empty tree too, so callers test the count first.
bool AllUnnamed(const IKWDataPtr& ATree) {
    for (int32_t i = 0; i < ATree->GetCount(); ++i)
        if (!ATree->GetName(i).empty()) return false;
    return true;
}

void WriteTree(std::string& AOut, const IKWDataPtr& ATree, const std::string& APath, int AIndent, bool AList,
               const TKWJsonIsList& AIsList);

void WriteItem(std::string& AOut, const IKWDataPtr& ATree, int32_t AIndex, const std::string& APath, int AIndent,
               const TKWJsonIsList& AIsList) {
    switch (ATree->GetDataTypeByIndex(AIndex)) {
        case dtBoolean: AOut += ATree->ReadBoolean(AIndex) ? "true" : "false"; break;
        case dtInt8:
        case dtInt16:
        case dtInteger: AOut += std::to_string(ATree->ReadInteger(AIndex)); break;
        case dtInt64: AOut += std::to_string(ATree->ReadInt64(AIndex)); break;
        // Written as a plain number, so it reads back as an integer and not as a time.
        case dtUTCTime: AOut += std::to_string(ATree->ReadUTCTime(AIndex)); break;
        case dtDouble: {
            char buffer[32];
            const double value = ATree->ReadDouble(AIndex);
            // Gives the shortest text that reads back as the same value, at most 24 characters, so
            // the buffer is large enough.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
            std::string text(buffer, result.ptr);
            // Keeps it a number with a fraction, so that it reads back as a Double.
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            AOut += text;
            break;
        }
        case dtString: WriteString(AOut, ATree->ReadString(AIndex)); break;
        case dtText: WriteString(AOut, ATree->ReadText(AIndex)); break;
        case dtGUID: WriteString(AOut, ATree->ReadGUID(AIndex).ToString()); break;
        case dtKWData: {
            IKWDataPtr sub = ATree->ReadKWData(AIndex);
            // An empty subtree has no names to judge by; without AIsList, or when it says no, it
            // is written as {}.
            const bool list = sub->GetCount() ? AllUnnamed(sub) : (AIsList && AIsList(APath));
            WriteTree(AOut, sub, APath, AIndent, list, AIsList);
            break;
        }
        default:
            throw EKWJson("\"" + APath + "\": a " + GetKWDataTypeText(ATree->GetDataTypeByIndex(AIndex)) +
                          " item has no JSON form");
    }
}

// AIndent is the indentation of the closing bracket, in spaces; items stand two further in. The
// path has the form that the reader uses in its faults, such as Events[2].Code.
void WriteTree(std::string& AOut, const IKWDataPtr& ATree, const std::string& APath, int AIndent, bool AList,
               const TKWJsonIsList& AIsList) {
    const int32_t count = ATree->GetCount();
    AOut += AList ? '[' : '{';
    if (count == 0) {
        AOut += AList ? ']' : '}';
        return;
    }
    const std::string pad(static_cast<size_t>(AIndent + 2), ' ');
    for (int32_t i = 0; i < count; ++i) {
        AOut += i ? ",\n" : "\n";
        AOut += pad;
        std::string path;
        if (AList) {
            path = APath + "[" + std::to_string(i) + "]";
        } else {
            const std::string name = ATree->GetName(i);
            WriteString(AOut, name);
            AOut += ": ";
            path = APath.empty() ? name : APath + "." + name;
        }
        WriteItem(AOut, ATree, i, path, AIndent + 2, AIsList);
    }
    AOut += '\n';
    AOut += std::string(static_cast<size_t>(AIndent), ' ');
    AOut += AList ? ']' : '}';
}

}  // namespace

IKWDataPtr JsonToKWData(std::string_view AText) { return TJsonReader(AText).Document(); }

std::string KWDataToJson(const IKWDataPtr& AData, const TKWJsonIsList& AIsList) {
    std::string out;
    // An empty tree at the top becomes {} without asking AIsList.
    const bool list = AData->GetCount() ? AllUnnamed(AData) : false;
    WriteTree(out, AData, "", 0, list, AIsList);
    out += '\n';
    return out;
}

}  // namespace kw::testing
