#include "main/lib/base/text_encodings.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>

#include "main/lib/base/utils.h"

namespace kwlib {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64Encode(std::string(v.plain), 0), v.encoded);
        EXPECT_EQ(Base64Decode(std::string(v.encoded)), Bytes(v.plain));
    }
}

TEST(Base64, MatchesOpenSslAndRoundTripsForEveryLineLength) {
    std::mt19937 gen(5);
    for (int32_t lineLength : {-77, -76, -5, -4, -3, -1, 0, 1, 3, 4, 7, 8, 76, 77, INT32_MIN}) {
        for (std::size_t n = 0; n <= 300; ++n) {
            std::vector<uint8_t> data(n);
            for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
            const std::string text = Base64Encode(data, lineLength);
            ASSERT_EQ(Base64Decode(text), data) << lineLength << " " << n;
            if (lineLength == 0 && n > 0) {
                std::string reference(4 * ((n + 2) / 3) + 1, '\0');
                const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()), data.data(),
                                                 static_cast<int>(n));
                reference.resize(static_cast<std::size_t>(size));
                ASSERT_EQ(text, reference) << n;
            }
        }
    }
}

TEST(Base64, LineBreaks) {
    const std::string hundred(100, 'x');
    const std::string lf = Base64Encode(hundred, 76);
    const std::size_t first = lf.find('\n');
    EXPECT_EQ(first, 76u);
    EXPECT_EQ(lf.size(), 76u + 1 + 60 + 1);
    EXPECT_EQ(lf.back(), '\n');
    const std::string crlf = Base64Encode(hundred, -76);
    EXPECT_EQ(crlf.substr(76, 2), "\r\n");
    EXPECT_EQ(crlf.size(), 76u + 2 + 60 + 2);
    EXPECT_EQ(crlf.substr(crlf.size() - 2), "\r\n");
    EXPECT_EQ(Base64Encode(hundred, 3).find('\n'), std::string::npos);
    // A last line that is already full is not ended twice.
    EXPECT_EQ(Base64Encode(std::string(6, 'y'), 4), "eXl5\neXl5\n");
    const std::string one = Base64Encode(std::string(1, 'M'), 0);
    EXPECT_EQ(one, "TQ==");
}

TEST(Base64, DecodeRejectsPartialGroupsAndSkipsStrays) {
    EXPECT_TRUE(Base64Decode(std::string("TWFuT")).empty());  // five usable characters
    EXPECT_TRUE(Base64Decode(std::string("!!\r\n")).empty());
    EXPECT_EQ(Base64Decode(std::string("TW!Fu\r\n T\x01Q=\xff=")), Bytes("ManM"));
    EXPECT_EQ(Base64Decode(std::string("TQ=A")), (std::vector<uint8_t>{'M', 0, 0}));  // "=" inside counts as 0
}

TEST(UrlEncode, EscapesAllButUnreservedAndRoundTrips) {
    EXPECT_EQ(UrlEncode("Az0-_.~"), "Az0-_.~");
    EXPECT_EQ(UrlEncode(std::string("a b:\xff\x00/", 7)), "a%20b%3A%FF%00%2F");
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

TEST(XmlEscape, FiveEntities) {
    EXPECT_EQ(XmlEscape("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    const std::string plain = "plain \x01 text \xc3\xa9";
    EXPECT_EQ(XmlEscape(plain), plain);
}

TEST(ToLowerInPlace, AsciiOnly) {
    std::string s = "ABC xyz \xC3\x89 [@]";
    ToLowerInPlace(s);
    EXPECT_EQ(s, "abc xyz \xC3\x89 [@]");
}

}  // namespace
}  // namespace kwlib
