/*
 * Checks how frame headers are recognised and which decoder they lead to, without any decodable
 * video. The frames are built by hand, either as a wrapper around a few bytes or as a mostly zero
 * header. Wrapped blocks go through UnpackCustomFrame, custom format numbers straight into
 * CreateCustomVideoDecoder, and own-header frames into CreateVideoDecoder, where a dynamic_cast
 * then tells which class was created. DecodeFrame is called in one test only, which expects a
 * refusal.
 */
#include "clientcommon/media/KWVideoDecoder.h"

#include <gtest/gtest.h>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWVideoCodec.h"

namespace kw {
namespace {

using test::MemOf;
using test::Wrap;

TEST(FRMWrapper, OnlyWholeWrappersUnpack) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool wrapped;
    } cases[] = {
        {"16 bytes", Wrap(0x8002, 352, 288, {}), false},
        {"17 bytes", Wrap(0x8002, 352, 288, {0xAB}), true},
        {"version 2", Wrap(0x8002, 352, 288, {1, 2, 3}, 2), false},
        {"format $7FFF", Wrap(0x7FFF, 352, 288, {1, 2, 3}), false},
        {"negative format", Wrap(-5, 352, 288, {1, 2, 3}), false},
    };
    cases[4].bytes[0] = 'F';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with values that no case contains, and the payload starts non-nil.
        // That way a refused block can be seen to clear the payload and leave the format and width
        // untouched.
        TKWVideoFormat format = 77;
        int32_t width = 7, height = 8;
        IKWMemPtr payload = CreateKWMem();
        const IKWMemPtr block = MemOf(c.bytes);
        EXPECT_EQ(UnpackCustomFrame(block, format, width, payload, height), c.wrapped);
        if (!c.wrapped) {
            EXPECT_EQ(payload, nullptr);
            EXPECT_EQ(format, 77);
            EXPECT_EQ(width, 7);
            continue;
        }
        EXPECT_EQ(format, 0x8002);
        EXPECT_EQ(width, 352);
        EXPECT_EQ(height, 288);
        // 17 bytes less the 16 of the wrapper leave one.
        ASSERT_EQ(payload->GetSize(), 1);
        EXPECT_EQ(payload->GetBytePtr(), block->GetBytePtr() + 16);  // a view, no copy
    }
    TKWVideoFormat format = 0;
    int32_t w = 0, h = 0;
    IKWMemPtr payload;
    EXPECT_FALSE(UnpackCustomFrame(nullptr, format, w, payload, h));
}

// 112 bytes with the given header version, header size and format.
IKWMemPtr HeaderOnly(uint32_t version, uint32_t headerSize, uint16_t format, size_t size = 112) {
    // The three fields land at offsets 0, 8 and 24, where IsMJPEGHeaderFrame reads them, and the
    // rest stays zero. The size has to be at least 26 for the format to fit.
    std::vector<uint8_t> b(size, 0);
    std::memcpy(&b[0], &version, 4);
    std::memcpy(&b[8], &headerSize, 4);
    std::memcpy(&b[24], &format, 2);
    return MemOf(b);
}

TEST(MJPEGHeaderFrame, VersionsZeroToTwoOfFormatThreeOnly) {
    EXPECT_TRUE(IsMJPEGHeaderFrame(HeaderOnly(0, 112, 3)));
    EXPECT_TRUE(IsMJPEGHeaderFrame(HeaderOnly(2, 112, 3)));
    EXPECT_FALSE(IsMJPEGHeaderFrame(HeaderOnly(3, 112, 3)));
    // Read as a signed number this version would be -1 and pass the "at most 2" test, so the case
    // pins the unsigned comparison.
    EXPECT_FALSE(IsMJPEGHeaderFrame(HeaderOnly(0xFFFFFFFFu, 112, 3)));
    EXPECT_FALSE(IsMJPEGHeaderFrame(HeaderOnly(2, 64, 3)));
    EXPECT_FALSE(IsMJPEGHeaderFrame(HeaderOnly(2, 112, 7)));
    EXPECT_FALSE(IsMJPEGHeaderFrame(HeaderOnly(2, 112, 3, 111)));
    EXPECT_FALSE(IsMJPEGHeaderFrame(nullptr));
}

TEST(DecoderChoice, CustomFormatsByTable) {
    const TKWVideoFormat formats[] = {vfBoschH263, vfPrentilH264, vfH263Interlace, vfCustomVideoMPEG4, vfCustomVideoH264, vfCustomVideoMPEG2,
                                      vfH264InterlacedFullFrame, vfCustomVideoH265, vfH265InterlacedFullFrame};
    for (TKWVideoFormat f : formats) {
        IKWVideoDecoderPtr decoder;
        // Nil is fine as the block, since the choice depends on the format number alone.
        CreateCustomVideoDecoder(nullptr, f, TKWPixelFormat::pfYUV420Block, decoder, 1);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->GetVideoFormat(), f);
    }
    // One number that has a name but no decoder, the first one past the table, the last one below
    // the custom range, and one far above it.
    for (TKWVideoFormat f : {vfHikvision, 0x800A, 0x7FFF, 0x12345}) {
        IKWVideoDecoderPtr decoder;
        try {
            CreateCustomVideoDecoder(nullptr, f, TKWPixelFormat::pfYUV420Block, decoder, 1);
            ADD_FAILURE() << f;
        } catch (const EKWVideoDecoder& e) {
            // The text carries the number in decimal: 0x800A appears as 32778.
            EXPECT_EQ(std::string(e.what()), "Invalid video format: " + std::to_string(f));
        }
    }
}

TEST(DecoderChoice, OwnHeaderFormats) {
    IKWVideoDecoderPtr decoder;
    // The inner try checks the text and throws again, so that the macro outside can check the type
    // as well.
    EXPECT_THROW(
        {
            try {
                CreateVideoDecoder(CreateKWMem(), TKWPixelFormat::pfYUYV, 1, decoder);
            } catch (const EKWVideoDecoder& e) {
                EXPECT_STREQ(e.what(), "DecodeImage: Invalid frame");
                throw;
            }
        },
        EKWVideoDecoder);

    for (auto [format, inner] : {std::pair{vfMPEG4_, vfCustomVideoMPEG4}, std::pair{vfH264_, vfCustomVideoH264}}) {
        CreateVideoDecoder(HeaderOnly(3, 112, static_cast<uint16_t>(format)), TKWPixelFormat::pfYUV420Block, 2, decoder);
        EXPECT_EQ(decoder->GetVideoFormat(), format);
        auto* mpeg = dynamic_cast<TKWBralvinoMPEGVideoDecoder*>(decoder.Get());
        ASSERT_NE(mpeg, nullptr);
        // The outer decoder reports the frame's own format number, 5 or 6, while the one it wraps
        // reports the matching custom number.
        EXPECT_EQ(mpeg->InnerDecoder()->GetVideoFormat(), inner);
        EXPECT_EQ(decoder->GetScaleDown(), 2);
    }
    // IsMJPEGHeaderFrame would refuse header version 3, but CreateVideoDecoder does not consult
    // it: format 3 leads to TKWVideoDecoder all the same.
    CreateVideoDecoder(HeaderOnly(3, 112, 3), TKWPixelFormat::pfYUV420Block, 1, decoder);
    EXPECT_NE(dynamic_cast<TKWVideoDecoder*>(decoder.Get()), nullptr);
    EXPECT_EQ(decoder->GetVideoFormat(), vfSTDMJPEG);
}

TEST(DecoderChoice, HeaderOfAnotherFormatIsRefused) {
    IKWVideoDecoderPtr decoder = Create<TKWBralvinoMPEGVideoDecoder, IKWVideoDecoder>(vfMPEG4_, TKWPixelFormat::pfGray, 1);
    try {
        // The decoder was made for format 5 and gets a frame marked 6. The 200 bytes leave 88
        // behind the header, so the frame is not simply lacking a payload.
        decoder->DecodeFrame(HeaderOnly(3, 112, 6, 200), TKWRotationType::rt0, nullptr);
        ADD_FAILURE();
    } catch (const EKWVideoDecoder& e) {
        EXPECT_STREQ(e.what(), "Invalid video format: 6");
    }
    // Here the refusal comes already at construction, before any frame is seen.
    EXPECT_THROW(Create<TKWBralvinoMPEGVideoDecoder>(vfSTDMJPEG, TKWPixelFormat::pfGray, 1), EKWVideoDecoder);
}

}  // namespace
}  // namespace kw
