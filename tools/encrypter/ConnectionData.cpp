/*
 * Turns a connection record into sealed text and back. Sealing goes from record to tree, to
 * encrypted stream, to Base64 lines, and opening runs the same steps backwards, so a change in one
 * direction needs its match in the other. Nothing is kept between calls; both Base64 directions
 * rest on one constant alphabet. Splitting and quoting stand apart from that path and only lay out
 * finished text for a script.
 */
#include "tools/encrypter/ConnectionData.h"

#include <array>

#include "platform/Classes.h"
#include "common/crypto/KWEncryptedKWData.h"

namespace velmarck {

namespace {

constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t cLineLength = 76;

// Inverts the alphabet: 'T' at index 19 gives table['T'] = 19. Everything else, '=' included,
// stays -1, so the entries must be signed.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(cAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> cDecode = MakeDecodeTable();

}  // namespace

kw::IKWDataPtr BuildConnectionTree(const TConnectionData& AData) {
    kw::IKWDataPtr tree = kw::CreateKWData();
    tree->WriteString("IP", AData.IP);
    tree->WriteInteger("Port", AData.Port);
    tree->WriteString("LoginName", AData.LoginName);
    tree->WriteString("Password", AData.Password);
    kw::IKWDataPtr cameras = tree->WriteKWData("AllowedCameras");
    for (const kw::TGUID& id : AData.AllowedCameras) cameras->AddGUID(id);
    return tree;
}

TConnectionData ReadConnectionTree(kw::IKWData& ATree) {
    TConnectionData data;
    data.IP = ATree.ReadString("IP", "");
    data.Port = ATree.ReadInteger("Port", 0);
    data.LoginName = ATree.ReadString("LoginName", "");
    data.Password = ATree.ReadString("Password", "");
    // An absent item and an empty nested tree both end as an empty vector, so callers cannot tell
    // them apart here.
    if (kw::IKWDataPtr cameras = ATree.ReadKWData("AllowedCameras"))
        for (int32_t i = 0; i < cameras->GetCount(); ++i) data.AllowedCameras.push_back(cameras->ReadGUID(i));
    return data;
}

std::string EncodeBase64Lines(const std::string& ABytes) {
    std::string out;
    const size_t n = ABytes.size();
    const size_t chars = (n + 2) / 3 * 4;
    // An upper bound: 58 bytes give 80 characters plus 2 for one break. At exactly 76 characters
    // it reserves a break that is not written.
    out.reserve(chars + chars / cLineLength * 2);
    size_t column = 0;
    auto put = [&](char c) {
        // Breaking before the 77th character, not after the 76th, keeps a full last line free of a
        // trailing CR LF.
        if (column == cLineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    const auto* p = reinterpret_cast<const uint8_t*>(ABytes.data());
    for (size_t i = 0; i < n; i += 3) {
        // Absent bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, then padding, so
        // "TQ==".
        const uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        put(cAlphabet[v >> 18 & 63]);
        put(cAlphabet[v >> 12 & 63]);
        put(i + 1 < n ? cAlphabet[v >> 6 & 63] : '=');
        put(i + 2 < n ? cAlphabet[v & 63] : '=');
    }
    return out;
}

std::string DecodeBase64Lenient(const std::string& AText) {
    std::string out;
    out.reserve(AText.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    // The unsigned type keeps bytes from 0x80 up within the table's 0 to 255.
    for (unsigned char c : AText) {
        const int8_t v = cDecode[c];
        if (v < 0) continue;
        group = group << 6 | uint32_t(v);
        if (++count == 4) {
            out += char(group >> 16 & 0xFF);
            out += char(group >> 8 & 0xFF);
            out += char(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // A last group of two or three characters carries one or two bytes; a single one carries none.
    if (count == 2) {
        // Two characters hold 12 bits and the low 4 are dropped: "TQ" is 19 << 6 | 16 = 1232, and
        // 1232 >> 4 = 77, 'M'.
        out += char(group >> 4 & 0xFF);
    } else if (count == 3) {
        out += char(group >> 10 & 0xFF);
        out += char(group >> 2 & 0xFF);
    }
    return out;
}

std::string SealConnectionText(const TConnectionData& AData, const kw::TKWCrypKey& AKey) {
    kw::IKWDataPtr tree = BuildConnectionTree(AData);
    // The envelope chooses its own random paddings: lengths of 0 to 7 would tell the tree's length.
    kw::TMemoryStream stream;
    kw::SaveToEncryptedStream(*tree, stream, AKey);
    return EncodeBase64Lines(std::string(stream.Bytes().begin(), stream.Bytes().end()));
}

TConnectionData OpenConnectionText(const std::string& AText, const kw::TKWCrypKey& AKey) {
    // Decoding has no failure of its own: stray text just yields few or no bytes, and the envelope
    // load has to refuse them.
    const std::string bytes = DecodeBase64Lenient(AText);
    kw::TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    kw::IKWDataPtr tree = kw::CreateKWData();
    kw::LoadFromEncryptedStream(*tree, stream, AKey);
    return ReadConnectionTree(*tree);
}

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string::npos) end = AText.size();
        lines.push_back(AText.substr(start, end - start));
        // Steps over the LF of a CR LF pair, which would otherwise add an empty line. Two LFs in a
        // row still give one, while a line end closing the text adds none.
        if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

std::string FormatForScript(const std::vector<std::string>& ALines) {
    std::string out = "\"";
    for (size_t i = 0; i < ALines.size(); ++i) {
        // This '+' belongs to the Base64 alphabet, so the script must evaluate the literal before
        // its text is decoded.
        if (i > 0) out += "\" +\r\n\"";
        out += ALines[i];
    }
    out += '"';
    return out;
}

}  // namespace velmarck
