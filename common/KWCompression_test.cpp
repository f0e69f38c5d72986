/*
 * Checks the inflating of zlib streams and the unpacking of responses that carry one. The helpers
 * pack test data with zlib's own compress, so the expected bytes are known without help from the
 * code under test. Raw streams go straight to InflateZLibStream, whole, damaged and against a size
 * limit; trees are packed into an entry of a response and go to UnpackCompressedResponse, which
 * swaps the caller's reference for the unpacked tree.
 */
#include "common/KWCompression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/KWData.h"

namespace kw {
namespace {

using ::testing::HasSubstr;

// ----- inflating compressed answers -----

std::vector<uint8_t> Deflate(const std::string& text) {
    // compressBound gives the worst case; compress then sets size to the bytes it really wrote,
    // which the resize below keeps.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(Compression, InflatesWhatZlibCompressed) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // several 32 KiB steps
    auto packed = Deflate(text);
    auto plain = InflateZLibStream(packed.data(), packed.size());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    auto empty = Deflate("");
    EXPECT_TRUE(InflateZLibStream(empty.data(), empty.size()).empty());
}

TEST(Compression, CorruptTruncatedAndOversizedStreamsRaise) {
    // Its 100000 bytes are one more than the limit of 99999 in the last case and exactly the limit
    // of the final check, so a result as large as the limit must still pass.
    auto packed = Deflate(std::string(100000, 'z'));
    struct Case {
        std::vector<uint8_t> data;
        size_t max;
        const char* message;
    };
    std::vector<uint8_t> corrupt = packed;
    // With its first header byte flipped the stream must be refused as invalid, not as one that
    // ends early.
    corrupt[0] ^= 0xFF;
    // Without its last 4 bytes the stream lacks just its Adler-32, so a missing checksum alone
    // must count as truncated; the second case keeps only the 2-byte zlib header.
    const Case cases[] = {
        {std::vector<uint8_t>(packed.begin(), packed.end() - 4), kMaxInflatedResponseSize, "truncated"},
        {std::vector<uint8_t>(packed.begin(), packed.begin() + 2), kMaxInflatedResponseSize, "truncated"},
        {{}, kMaxInflatedResponseSize, "truncated"},
        {corrupt, kMaxInflatedResponseSize, "Invalid compressed response"},
        {packed, 99999, "exceeds 99999 bytes"},
    };
    for (const Case& c : cases) {
        try {
            InflateZLibStream(c.data.data(), c.data.size(), c.max);
            ADD_FAILURE() << c.message;
        } catch (const EKWInvalidCompressedData& e) {
            EXPECT_THAT(e.Message(), HasSubstr(c.message));
        }
    }
    EXPECT_EQ(InflateZLibStream(packed.data(), packed.size(), 100000).size(), 100000u);
}

// ----- compressed responses -----

TEST(Compression, RequestCompressionsUnlessSuppressed) {
    IKWDataPtr request;
    AddRequestCompressions(request);
    ASSERT_TRUE(request);
    IKWDataPtr list = request->ReadKWData("__Compressions");
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetName(0), "");
    EXPECT_EQ(list->ReadString(0), "ZLib");

    GDontRequestCompressions = true;
    IKWDataPtr other;
    AddRequestCompressions(other);
    GDontRequestCompressions = false;
    EXPECT_FALSE(other);
}

IKWDataPtr SampleTree() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("Count", 3);
    tree->WriteText("Name", std::string(50000, 'n'));
    tree->WriteKWData("Sub")->WriteGUID("ID", KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    return tree;
}

IKWDataPtr CompressedResponse(const std::vector<uint8_t>& plain, size_t cut = 0) {
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress(packed.data(), &size, plain.data(), plain.size()), Z_OK);
    // With a cut of 6 the 4 checksum bytes and the 2 bytes before them are gone.
    packed.resize(size - cut);
    IKWDataPtr response = CreateKWData();
    response->WriteString("__Compression", "ZLib");
    response->WriteRawData("Data", packed);
    return response;
}

TEST(Compression, UnpacksAZlibCompressedResponse) {
    std::vector<uint8_t> plain = SampleTree()->SaveToBytes();
    IKWDataPtr response = CompressedResponse(plain);
    // Only compared, never followed: the call may release the old tree.
    IKWData* before = response.Get();
    UnpackCompressedResponse(response);
    ASSERT_NE(response.Get(), before);
    EXPECT_EQ(response->SaveToBytes(), plain);
    EXPECT_EQ(response->ReadKWData("Sub")->ReadGUID("ID"), KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
}

TEST(Compression, UncompressedResponsesStayAndBadOnesRaise) {
    IKWDataPtr plain = SampleTree();
    IKWData* same = plain.Get();
    UnpackCompressedResponse(plain);
    EXPECT_EQ(plain.Get(), same);
    IKWDataPtr none;
    UnpackCompressedResponse(none);
    EXPECT_FALSE(none);

    IKWDataPtr truncated = CompressedResponse(SampleTree()->SaveToBytes(), 6);
    EXPECT_THROW(UnpackCompressedResponse(truncated), EKWInvalidCompressedData);
    IKWDataPtr noData = CreateKWData();
    noData->WriteString("__Compression", "ZLib");
    EXPECT_THROW(UnpackCompressedResponse(noData), EKWInvalidCompressedData);
    // An intact zlib stream whose content is no tree: it inflates, and the load of the result must
    // raise.
    IKWDataPtr notATree = CompressedResponse({1, 2, 3, 4, 5});
    EXPECT_THROW(UnpackCompressedResponse(notATree), std::exception);
}

}  // namespace
}  // namespace kw
