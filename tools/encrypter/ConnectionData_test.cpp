/*
 * Checks the connection text layer by layer: Base64 against OpenSSL's encoder, then the lenient
 * decoder, the script layout and finally the sealed round trip. The sealing tests take their
 * 2048-bit pair from a shared fixture, while the text tests need no key. Refusals are checked by
 * message as well as by exception type, since callers see the same wording whichever layer fails.
 */
#include "tools/encrypter/ConnectionData.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/crypto/CryptoTestUtil.h"
#include "common/crypto/KWEncryptedKWData.h"

namespace velmarck {
namespace {

// OpenSSL's Base64 of the bytes, broken after every 76 characters with CR LF.
std::string ReferenceBase64(const std::string& ABytes) {
    // The extra character is room for the terminating NUL that EVP_EncodeBlock writes; its return
    // value leaves the NUL out, so the resize drops it again.
    std::string plain(4 * ((ABytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                  reinterpret_cast<const unsigned char*>(ABytes.data()), int(ABytes.size()));
    plain.resize(size_t(n));
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 76) {
        if (i > 0) out += "\r\n";
        out += plain.substr(i, 76);
    }
    return out;
}

TEST(ConnectionDataText, Base64LinesOf76CharactersJoinedByCrLf) {
    std::string bytes;
    // The step 37 is odd, so the first 256 values are all different and cover zero bytes and bytes
    // above 0x7F.
    for (int i = 0; i < 300; ++i) bytes += char(i * 37 + 11);
    // 57 bytes fill one line exactly (57 / 3 * 4 = 76) and 114 fill two, so their neighbours test
    // both sides of a break; 0 to 3 cover each padding case.
    for (size_t n : {0, 1, 2, 3, 56, 57, 58, 114, 115, 300}) {
        const std::string part = bytes.substr(0, n);
        const std::string text = EncodeBase64Lines(part);
        EXPECT_EQ(text, ReferenceBase64(part)) << n;
        EXPECT_EQ(DecodeBase64Lenient(text), part) << n;
    }
    EXPECT_EQ(EncodeBase64Lines(bytes.substr(0, 57)).size(), 76u);
    // Since 57 is a multiple of 3, the 58th byte leaves the first line unchanged. Offset 78 skips
    // that line and its CR LF, leaving the last four characters.
    EXPECT_EQ(EncodeBase64Lines(bytes.substr(0, 58)), ReferenceBase64(bytes.substr(0, 57)).substr(0, 76) + "\r\n" +
                                                          ReferenceBase64(bytes.substr(0, 58)).substr(78));
    EXPECT_EQ(EncodeBase64Lines(bytes.substr(0, 58)).size(), 76u + 2 + 4);
}

TEST(ConnectionDataText, TheReaderSkipsEverythingOutsideTheAlphabet) {
    struct Case {
        const char* Text;
        const char* Bytes;
    } cases[] = {
        {"TWFu", "Man"}, {"TW\r\nFu", "Man"}, {" T W F u ", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"},
        {"TQ", "M"},     {"TWE", "Ma"},       {"T", ""},          {"=T=W=F=u=", "Man"}, {"\"TWFu\"\r\n\"TQ==\"", "ManM"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeBase64Lenient(c.Text), c.Bytes) << c.Text;
}

TEST(ConnectionDataText, FormatQuotesAndJoinsTheLines) {
    EXPECT_EQ(FormatForScript({}), "\"\"");
    EXPECT_EQ(FormatForScript({"L1"}), "\"L1\"");
    EXPECT_EQ(FormatForScript({"L1", "L2", "L3"}), "\"L1\" +\r\n\"L2\" +\r\n\"L3\"");
    // One text mixes all three line ends; a CR LF counted twice would put an empty line between
    // "a" and "b".
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(SplitLines("").empty());
}

class ConnectionDataSeal : public kw::testutil::TwoKeyPairsTest {};

TEST_F(ConnectionDataSeal, TheTreeHasItsItemsInOrderAndReadsBack) {
    // The password holds a two-byte UTF-8 character, so the round trip also covers bytes outside
    // ASCII.
    TConnectionData data{"site.example", 4001, "viewer", "p\xC3\xA4ss", {kw::TGUID::NewGuid(), kw::TGUID::NewGuid()}};
    const std::string first = SealConnectionText(data, *pair2048);
    const std::string second = SealConnectionText(data, *pair2048);
    EXPECT_NE(first, second);  // a new session key and new paddings each time
    for (const std::string& text : {first, second}) {
        const std::string envelope = DecodeBase64Lenient(text);
        // The envelope's first four bytes can be read without a key, so decoding alone is enough
        // to check them.
        EXPECT_EQ(envelope.substr(0, 4), "EKWD");
        EXPECT_EQ(text, EncodeBase64Lines(envelope));
        const TConnectionData back = OpenConnectionText(text, *pair2048);
        EXPECT_EQ(back.IP, data.IP);
        EXPECT_EQ(back.Port, data.Port);
        EXPECT_EQ(back.LoginName, data.LoginName);
        EXPECT_EQ(back.Password, data.Password);
        EXPECT_EQ(back.AllowedCameras, data.AllowedCameras);
    }

    kw::IKWDataPtr tree = BuildConnectionTree(data);
    // Both cameras sit inside the one nested item, so the count stays 5 however many are allowed.
    ASSERT_EQ(tree->GetCount(), 5);
    const char* names[] = {"IP", "Port", "LoginName", "Password", "AllowedCameras"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tree->GetName(i), names[i]);
}

TEST_F(ConnectionDataSeal, DamagedOrForeignTextsAreRefusedWithOneMessage) {
    const std::string text = SealConnectionText({"h", 1, "u", "p", {kw::TGUID::NewGuid()}}, *pair2048);
    std::string flipped = text;
    // Index 200 is column 44 of the third line (200 - 2 * 78), not a line end. Swapping one letter
    // for another there changes the decoded bytes but not their number.
    flipped[200] = flipped[200] == 'A' ? 'B' : 'A';
    const std::vector<std::string> bad = {"", "RUtXRA==", text.substr(0, text.size() / 2), flipped};
    for (const std::string& t : bad) {
        try {
            OpenConnectionText(t, *pair2048);
            // This records a failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "opened a damaged text of " << t.size() << " characters";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Error loading encrypted file.");
        }
    }
    // Another 2048-bit pair cannot open it; the public half alone cannot either.
    kw::TKWRSA other = kw::TKWRSA::MakeKey(2048);
    // The text itself is intact here, so these refusals come from the key alone.
    EXPECT_THROW(OpenConnectionText(text, {other.GetPublicKey(), other.GetPrivateKey()}), std::exception);
    EXPECT_THROW(OpenConnectionText(text, {pair2048->FPublic, {}}), std::exception);
}

}  // namespace
}  // namespace velmarck
