#include "clientcommon/media/KWStreamParameters.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kw {

namespace {

// Bits of a parameter-set unit after its header, the emulation-prevention bytes taken out.
class TBitReader {
public:
    TBitReader(const uint8_t* AData, size_t ASize) {
        FBytes.reserve(ASize);
        int zeros = 0;
        for (size_t i = 0; i < ASize; ++i) {
            if (zeros >= 2 && AData[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = AData[i] == 0 ? zeros + 1 : 0;
            FBytes.push_back(AData[i]);
        }
    }
    bool Failed() const { return FFailed; }
    void Fail() { FFailed = true; }
    uint32_t Bits(int ACount) {
        uint32_t v = 0;
        for (int i = 0; i < ACount; ++i) v = v << 1 | Bit();
        return v;
    }
    uint32_t Bit() {
        if (FPos >= FBytes.size() * 8) {
            FFailed = true;
            return 0;
        }
        uint32_t b = (FBytes[FPos / 8] >> (7 - FPos % 8)) & 1;
        ++FPos;
        return b;
    }
    void Skip(size_t ACount) {
        FPos += ACount;
        if (FPos > FBytes.size() * 8) FFailed = true;
    }
    // Exp-Golomb codes; a value past 32 bits marks the unit as failed.
    uint32_t UE() {
        int zeros = 0;
        while (!FFailed && Bit() == 0)
            if (++zeros > 31) FFailed = true;
        if (FFailed) return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }
    int32_t SE() {
        uint32_t v = UE();
        return v & 1 ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }

private:
    std::vector<uint8_t> FBytes;
    size_t FPos = 0;
    bool FFailed = false;
};

void SkipH264ScalingList(TBitReader& R, int ASize) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < ASize && !R.Failed(); ++j) {
        if (next != 0) next = (last + R.SE() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void SkipH264HRD(TBitReader& R) {
    const uint32_t count = R.UE() + 1;
    if (count > 32) return R.Fail();
    R.Skip(8);
    for (uint32_t i = 0; i < count && !R.Failed(); ++i) {
        R.UE();
        R.UE();
        R.Bit();
    }
    R.Skip(20);
}

// The reordering depth an H.264 sequence declares (its bitstream restriction's
// max_num_reorder_frames), 0 when it declares none, as a decoder starts with; -1 when the
// unit does not parse. ASPS starts after the unit's one-byte header.
int H264ReorderDepth(const uint8_t* ASPS, size_t ASize) {
    TBitReader r(ASPS, ASize);
    const uint32_t profile = r.Bits(8);
    r.Skip(16);  // constraint flags, level
    r.UE();      // sps id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        const uint32_t chroma = r.UE();
        if (chroma == 3) r.Bit();
        r.UE();
        r.UE();
        r.Bit();
        if (r.Bit())
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.Failed(); ++i)
                if (r.Bit()) SkipH264ScalingList(r, i < 6 ? 16 : 64);
    }
    r.UE();  // log2_max_frame_num
    const uint32_t pocType = r.UE();
    if (pocType == 0) {
        r.UE();
    } else if (pocType == 1) {
        r.Bit();
        r.SE();
        r.SE();
        const uint32_t cycle = r.UE();
        if (cycle > 255) return -1;
        for (uint32_t i = 0; i < cycle; ++i) r.SE();
    }
    r.UE();  // max_num_ref_frames
    r.Bit();
    r.UE();
    r.UE();
    if (!r.Bit()) r.Bit();  // frame_mbs_only, else mb_adaptive_frame_field
    r.Bit();
    if (r.Bit())
        for (int i = 0; i < 4; ++i) r.UE();
    if (r.Failed()) return -1;
    if (!r.Bit()) return 0;  // no VUI
    if (r.Bit() && r.Bits(8) == 255) r.Skip(32);
    if (r.Bit()) r.Bit();
    if (r.Bit()) {
        r.Skip(4);
        if (r.Bit()) r.Skip(24);
    }
    if (r.Bit()) {
        r.UE();
        r.UE();
    }
    if (r.Bit()) r.Skip(65);
    const bool nalHRD = r.Bit();
    if (nalHRD) SkipH264HRD(r);
    const bool vclHRD = r.Bit();
    if (vclHRD) SkipH264HRD(r);
    if (nalHRD || vclHRD) r.Bit();
    r.Bit();  // pic_struct_present
    if (r.Failed()) return -1;
    if (!r.Bit()) return 0;
    r.Bit();
    for (int i = 0; i < 4; ++i) r.UE();
    const uint32_t reorder = r.UE();
    return r.Failed() ? -1 : int(std::min<uint32_t>(reorder, 16));
}

// The reordering depth of an HEVC sequence's highest sub-layer; -1 when the unit does not parse.
// ASPS starts after the unit's two-byte header.
int HEVCReorderDepth(const uint8_t* ASPS, size_t ASize) {
    TBitReader r(ASPS, ASize);
    r.Skip(4);
    const uint32_t subLayers = r.Bits(3);
    r.Bit();
    // profile_tier_level: the general part, the sub-layer flags and their parts.
    r.Skip(96);
    std::vector<bool> profilePresent(subLayers), levelPresent(subLayers);
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.Bit();
        levelPresent[i] = r.Bit();
    }
    if (subLayers > 0) r.Skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.UE();  // sps id
    if (r.UE() == 3) r.Bit();
    r.UE();
    r.UE();
    if (r.Bit())
        for (int i = 0; i < 4; ++i) r.UE();
    r.UE();
    r.UE();
    r.UE();  // log2_max_pic_order_cnt_lsb_minus4
    const bool allLayers = r.Bit();
    uint32_t reorder = 0;
    for (uint32_t i = allLayers ? 0 : subLayers; i <= subLayers && !r.Failed(); ++i) {
        r.UE();
        reorder = r.UE();
        r.UE();
    }
    return r.Failed() ? -1 : int(std::min<uint32_t>(reorder, 16));
}

}  // namespace

TKWStreamParameters ReadStreamParameters(const uint8_t* AData, size_t ASize, bool AHEVC) {
    TKWStreamParameters p;
    if (!AData || ASize == 0 || ASize > INT32_MAX / 2) return p;
    int reorder = -1;
    for (const auto& u : SplitNALUnits(AData, ASize, AHEVC)) {
        const size_t header = 3 + (AHEVC ? 2 : 1);  // start code and unit header
        if (u.Type != (AHEVC ? 33 : 7) || u.Size <= header) continue;
        const uint8_t* body = AData + u.Start + header;
        reorder = AHEVC ? HEVCReorderDepth(body, u.Size - header) : H264ReorderDepth(body, u.Size - header);
    }
    if (reorder < 0) return p;
    // The size comes from FFmpeg's own parser of the stream, which reads the parameter sets
    // (cropping included) and the first slice header without decoding a picture.
    const AVCodecID codec = AHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    std::unique_ptr<AVCodecParserContext, void (*)(AVCodecParserContext*)> parser(av_parser_init(codec),
                                                                                  av_parser_close);
    TAVCodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!parser || !context) return p;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The parser reads up to the padding behind the data.
    std::vector<uint8_t> padded(ASize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), AData, ASize);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, padded.data(), int(ASize), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width <= 0 || parser->height <= 0) return p;
    p.Width = parser->width;
    p.Height = parser->height;
    p.ReorderDelay = reorder;
    return p;
}

std::vector<TKWNALUnit> SplitNALUnits(const uint8_t* AData, size_t ASize, bool AHEVC) {
    std::vector<TKWNALUnit> units;
    size_t p = 0;
    while (p + 4 < ASize) {
        if (AData[p + 1] != 0) {
            p += 2;
        } else if (AData[p] != 0 || AData[p + 2] != 1) {
            p += 1;
        } else {
            if (!units.empty()) units.back().Size = p - units.back().Start;
            int type = AHEVC ? (AData[p + 3] >> 1) & 0x3F : AData[p + 3] & 0x1F;
            units.push_back({type, p, 0});
            p += 4;
        }
    }
    if (!units.empty()) units.back().Size = ASize - units.back().Start;
    return units;
}

}  // namespace kw
