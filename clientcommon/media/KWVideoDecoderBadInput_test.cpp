// The fuzz program's entry over truncated and bit-flipped real frames of every kind and over random
// bytes, in the ordinary test run (under ASan in the debug build).
#include <gtest/gtest.h>

#include <random>

#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWVideoCodec.h"

// The entry's source is included right below, so the test calls it as an ordinary function,
// without a fuzzing driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#include "clientcommon/media/KWVideoDecoder_fuzz.cpp"

namespace kw {
namespace {

// There are no expectations in the body: the test passes when each call returns. The entry
// swallows the kit's own exceptions, so any other exception type fails the test.
TEST(VideoDecoderBadInput, TruncatedFlippedAndRandomFramesNeitherCrashNorLeak) {
    std::vector<std::vector<uint8_t>> seeds;
    for (auto [encoder, format] : {std::pair{"mpeg4", vfCustomVideoMPEG4}, std::pair{"libx264", vfCustomVideoH264},
                                   std::pair{"mpeg2video", vfCustomVideoMPEG2}, std::pair{"libx265", vfCustomVideoH265}})
        for (const auto& packet : test::EncodeClip(encoder, 96, 64, 2)) seeds.push_back(test::Wrap(format, 96, 64, packet));
    // Baseline H.263 knows only a few fixed picture sizes, hence 352x288 and not the small size
    // used above.
    for (const auto& packet : test::EncodeClip("h263", 352, 288, 1)) {
        seeds.push_back(test::Wrap(vfBoschH263, 352, 288, packet));
        seeds.push_back(test::Wrap(vfH263Interlace, 352, 288, packet));
    }
    // Two 32-row pictures stand in for the fields of one 64-row frame. The payload is the first
    // one's size in four bytes, then both packets back to back.
    const test::TPackets fields = test::EncodeClip("libx264", 96, 32, 2);
    std::vector<uint8_t> pair(4);
    const uint32_t firstSize = static_cast<uint32_t>(fields.at(0).size());
    std::memcpy(pair.data(), &firstSize, 4);
    pair.insert(pair.end(), fields[0].begin(), fields[0].end());
    pair.insert(pair.end(), fields[1].begin(), fields[1].end());
    seeds.push_back(test::Wrap(vfPrentilH264, 96, 64, pair));
    // Version 2, header size 112 and format 3 are what IsMJPEGHeaderFrame asks for, so this seed
    // takes the FFmpeg route.
    std::vector<uint8_t> mjpeg(112, 0);
    mjpeg[0] = 2;
    mjpeg[8] = 112;
    mjpeg[24] = 3;
    const auto jpeg = test::EncodeClip("mjpeg", 64, 32, 1, false, AV_PIX_FMT_YUVJ420P).at(0);
    mjpeg.insert(mjpeg.end(), jpeg.begin(), jpeg.end());
    seeds.push_back(mjpeg);
    IKWImagePtr card = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, 64, 32);
    IKWMemPtr own;
    EncodeImageToMJPEG(card, 85, own);
    seeds.emplace_back(own->GetBytePtr(), own->GetBytePtr() + own->GetSize());

    // The fixed seed repeats the same inputs in every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 24; ++round) {
            std::vector<uint8_t> input{static_cast<uint8_t>(random())};
            // Rounds 0 to 7 truncate: of an 800-byte seed, round 3 keeps 300 bytes and round 0
            // none. Later rounds keep the whole seed and flip bits, starting at index 1 to spare
            // the leading option byte.
            const size_t keep = round < 8 ? seed.size() * round / 8 : seed.size();
            input.insert(input.end(), seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(keep));
            if (round >= 8)
                for (int flips = 0; flips < 4; ++flips) input[1 + random() % (input.size() - 1)] ^= 1u << (random() % 8);
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> input(1 + random() % 400);
        for (uint8_t& b : input) b = static_cast<uint8_t>(random());
        // Odd rounds get a valid wrapper start, which random bytes would hardly ever hit. The
        // minimum protects short inputs: with 3 bytes in all, only 2 are copied.
        if (round % 2) std::memcpy(input.data() + 1, "FRM\x01", std::min<size_t>(4, input.size() - 1));
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace
}  // namespace kw
