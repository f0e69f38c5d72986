// Test-only encoder of the legacy block code, so the decoders can be checked on payloads whose
// coefficients are known: forward DCT, quantisation, ring split, the three value codes, symbol
// weights, the shared tree build and LSB-first bit packing, laid out in the four layers.
//
// Also the reference model: the picture a correct decoder must produce from those coefficients
// at each factor, as 4:2:0 planes (Y at output size, U and V per output pixel for factors
// 2-8, per 2 x 2 pixels for factor 1).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "main/lib/codec/idct.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/oldmjpeg_entropy.h"
#include "main/lib/codec/oldmjpeg_tables.h"
#include "main/lib/codec/video_frame_header.h"

namespace kwlib::oldtest {

// A 4:2:0 picture: Y of w x h, U and V of w/2 x h/2.
struct Picture {
    // Coded in whole 16 x 16 macroblocks by EncodeOldMJPEG, which writes w and h unrounded into
    // the payload header, so both should be multiples of 16.
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
};

// The same size and seed give the same picture. The 8 x 8 checkerboard of +30 and -30 lines up
// with the DCT blocks, so neighbouring blocks differ strongly in DC, while the noise fills the
// high frequencies. Luma stays within 12..208; the chroma ramps can reach the clamp, for example u
// at x = 70 in row 0, where 128 + 140 = 268.
inline Picture MakeTestPicture(int w, int h, uint32_t seed = 1) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w / 2) * (h / 2)),
              std::vector<uint8_t>(size_t(w / 2) * (h / 2))};
    uint32_t s = seed;
    auto noise = [&s] {
        // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat quickly,
        // so the value is taken from bit 16 upwards; % 17 gives 0..16, moved to -8..8. All planes
        // draw from one state, so the order of the loops is part of the result.
        s = s * 1103515245u + 12345u;
        return int((s >> 16) % 17) - 8;
    };
    for (int yy = 0; yy < h; ++yy)
        for (int x = 0; x < w; ++x) {
            const double t = 110 + 60 * std::sin(x / 5.0) * std::cos(yy / 7.0) + ((x / 8 + yy / 8) % 2 ? 30 : -30);
            p.y[size_t(yy) * w + x] = uint8_t(std::clamp(int(t) + noise(), 0, 255));
        }
    for (int yy = 0; yy < h / 2; ++yy)
        for (int x = 0; x < w / 2; ++x) {
            p.u[size_t(yy) * (w / 2) + x] = uint8_t(std::clamp(128 + x * 2 - yy + noise(), 0, 255));
            p.v[size_t(yy) * (w / 2) + x] = uint8_t(std::clamp(160 - x + yy * 2 + noise(), 0, 255));
        }
    return p;
}

struct EncodeOptions {
    int version = 2;
    int mode = 1;
    int quality = 75;
    int batch = 16;
    // ring[k] governs layer k + 1. A cleared flag leaves that layer's table and stream out of the
    // payload, and its header fields keep their initial values.
    bool ring[3] = {true, true, true};  // streams 4-6 written
};

struct Encoded {
    std::vector<uint8_t> payload;
    int columns = 0, rows = 0, quality = 0;
    // Quantised values per block in stored order: macroblock-major, 6 blocks of 64.
    std::vector<int16_t> stored;
    // Natural order, unlike stored: the value at ring position j belongs to entry
    // kOldMJPEGRingOrder[j] of these tables.
    int16_t qLum[64], qChr[64];
};

namespace detail {

// Orthonormal 8 x 8 DCT, separable: rows, then columns.
inline void ForwardDCT(const double in[64], double out[64]) {
    // Row u holds the cosine of frequency u, scaled so that the transform keeps energy. A flat
    // block of value 16 therefore gives DC 8 x 16 = 128 and zeros elsewhere, up to rounding.
    static const auto basis = [] {
        std::vector<double> b(64);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) b[size_t(8 * u + x)] = 0.5 * (u ? 1 : M_SQRT1_2) * std::cos((2 * x + 1) * u * M_PI / 16);
        return b;
    }();
    double rows[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += basis[size_t(8 * u + x)] * in[8 * y + x];
            rows[8 * y + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += basis[size_t(8 * v + y)] * rows[8 * y + u];
            out[8 * v + u] = s;
        }
}

// Low byte first, whatever the byte order of the host.
inline void Word(std::vector<uint8_t>& o, int16_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(uint16_t(v) >> 8));
}

// The difference is taken modulo 2^16, so adding it back in 16 bits restores any value: from
// -30000 to 30000 it is -5536. Byte 128 announces a 16-bit difference, which is why -128, whose
// byte is also 128, takes the long form 128, 128, 255.
inline void DCDelta(std::vector<uint8_t>& o, int16_t value, int16_t& predictor) {
    const int16_t d = int16_t(uint16_t(value) - uint16_t(predictor));
    predictor = value;
    if (d >= -127 && d <= 127) {
        o.push_back(uint8_t(int8_t(d)));
    } else {
        o.push_back(128);
        Word(o, d);
    }
}

// Byte 128 is an escape: a following 1..254 is a count of zeros, and 255 announces a 16-bit value.
// Other bytes are the values themselves. The run limit of 254 keeps a count from being read as
// 255; 300 zeros become 128, 254, 128, 46.
inline void RingRuns(std::vector<uint8_t>& o, const int16_t* v, int n) {
    for (int i = 0; i < n;) {
        if (v[i] == 0) {
            int z = 0;
            while (i + z < n && v[i + z] == 0 && z < 254) ++z;
            o.push_back(128);
            o.push_back(uint8_t(z));
            i += z;
        } else {
            if (v[i] >= -127 && v[i] <= 127) {
                o.push_back(uint8_t(int8_t(v[i])));
            } else {
                o.push_back(128);
                o.push_back(255);
                Word(o, v[i]);
            }
            ++i;
        }
    }
}

// The first byte of a record is a zero run of 0..252 or one of three escapes, and the value has
// its own place after it, so here -128 fits the short form. The values 0, 0, 5, 0, 0, 0 become 2,
// 5 and then 253, 0, 3, 0.
inline void Ring3Runs(std::vector<uint8_t>& o, const int16_t* v, int n) {
    for (int i = 0; i < n;) {
        int z = 0;
        while (i + z < n && v[i + z] == 0) ++z;
        // A batch that ends in a non-zero value gets no such record, since the loop then stops by
        // itself.
        if (i + z == n) {  // trailing zeros
            o.push_back(253);
            o.push_back(0);
            Word(o, int16_t(z));
            break;
        }
        const int16_t value = v[i + z];
        const bool small = value >= -128 && value <= 127;
        if (z <= 252 && small) {
            o.push_back(uint8_t(z));
            o.push_back(uint8_t(int8_t(value)));
        } else if (small) {
            o.push_back(255);
            o.push_back(uint8_t(int8_t(value)));
            Word(o, int16_t(z));
        } else {
            o.push_back(254);
            o.push_back(0);
            // The count is written in 16 bits. A batch of 16 macroblocks has at most 16 x 6 x 48 =
            // 4608 ring 3 values, well inside that.
            Word(o, int16_t(z));
            Word(o, value);
        }
        // Steps over the zeros and the value that ended them.
        i += z + 1;
    }
}

inline void CountSymbols(uint32_t counts[256], const std::vector<uint8_t>& s) {
    for (uint8_t b : s) ++counts[b];
}

inline void Weights(uint16_t w[256], const uint32_t counts[256]) {
    uint32_t c[256];
    std::memcpy(c, counts, sizeof c);
    // Halves all counts until the largest fits 16 bits. A symbol that occurs is held at 1 or more,
    // so scaling cannot turn it into an unused one: 200000 and 1 become 50000 and 1.
    for (;;) {
        uint32_t top = 0;
        for (uint32_t x : c) top = std::max(top, x);
        if (top <= 65535) break;
        for (uint32_t& x : c) x = x ? std::max<uint32_t>(1, x / 2) : 0;
    }
    for (int i = 0; i < 256; ++i) w[i] = uint16_t(c[i]);
}

// Sixteen weights go out as plain words; the other 240 are split into 16 bit planes of 30 bytes,
// whose zero bytes are run-length coded. Small weights leave the high planes empty, which makes
// the table short.
inline std::vector<uint8_t> SerialiseWeights(const uint16_t w[256]) {
    std::vector<uint8_t> o;
    auto put16 = [&o](uint16_t v) {
        o.push_back(uint8_t(v));
        o.push_back(uint8_t(v >> 8));
    };
    for (int s = 0; s < 8; ++s) put16(w[s]);
    put16(w[128]);
    for (int s = 249; s < 255; ++s) put16(w[s]);
    put16(w[255]);
    uint16_t rest[240];
    // Symbols 8..127 fill the first half and 129..248 the second, exactly those not written above.
    for (int i = 0; i < 120; ++i) rest[i] = w[8 + i], rest[120 + i] = w[129 + i];
    uint8_t planes[480] = {};
    // Bit p of rest[i] goes to byte 30p + i / 8, bit i % 8. Symbol 20 with weight 5 is i = 12, so
    // it sets bit 4 of bytes 1 and 61.
    for (int p = 0; p < 16; ++p)
        for (int i = 0; i < 240; ++i)
            if ((rest[i] >> p) & 1) planes[30 * p + i / 8] |= uint8_t(1u << (i % 8));
    // A zero run is 128 and a count of 1..255; a plane byte that is itself 128 is followed by 0, a
    // count no run can have. An all-zero set of planes becomes 128, 255, 128, 225.
    for (int i = 0; i < 480;) {
        if (planes[i] == 0) {
            int z = 0;
            while (i + z < 480 && planes[i + z] == 0 && z < 255) ++z;
            o.push_back(128);
            o.push_back(uint8_t(z));
            i += z;
        } else {
            o.push_back(planes[i]);
            if (planes[i] == 128) o.push_back(0);
            ++i;
        }
    }
    return o;
}

// Codes of the tree in reading order, found by walking it.
inline void Codes(const HuffmanTree& t, std::vector<std::vector<uint8_t>>& codes) {
    // A symbol the walk does not reach keeps an empty code.
    codes.assign(256, {});
    std::vector<uint8_t> path;
    auto walk = [&](auto&& self, unsigned node) -> void {
        for (int bit = 0; bit < 2; ++bit) {
            // Children of 256 and above are leaves for symbol child - 256; smaller ones are
            // indices of inner nodes.
            const unsigned child = t.node[node][bit];
            path.push_back(uint8_t(bit));
            if (child >= 256) {
                if (codes[child - 256].empty()) codes[child - 256] = path;
            } else {
                self(self, child);
            }
            // Takes the bit off again, so the other branch starts from the same prefix.
            path.pop_back();
        }
    };
    walk(walk, 0);
}

// The first bit of a code goes to the lowest free bit: 1, 0, 1, 1 gives byte 13. The last byte is
// padded with zero bits that could look like codes, so a reader needs the symbol count, which the
// header carries as decodedLength.
inline std::vector<uint8_t> Pack(const std::vector<uint8_t>& symbols, const std::vector<std::vector<uint8_t>>& codes) {
    std::vector<uint8_t> o;
    size_t bit = 0;
    for (uint8_t s : symbols)
        for (uint8_t b : codes[s]) {
            if (bit / 8 >= o.size()) o.push_back(0);
            if (b) o[bit / 8] |= uint8_t(1u << (bit % 8));
            ++bit;
        }
    return o;
}

}  // namespace detail

// Quantises the whole picture first, then forms the six value streams, then codes them layer by
// layer, because the symbol weights of a layer are known only when its streams are complete.
// opt.batch must be positive, or the batch loop would not advance.
inline Encoded EncodeOldMJPEG(const Picture& pic, const EncodeOptions& opt) {
    Encoded e;
    MakeOldMJPEGQuantTables(e.qLum, e.qChr, opt.mode, opt.quality, opt.version);
    e.quality = opt.quality;
    e.columns = pic.w / 16;
    e.rows = pic.h / 16;
    const int mbs = e.columns * e.rows;
    e.stored.assign(size_t(mbs) * 6 * 64, 0);
    for (int m = 0; m < mbs; ++m) {
        const int mx = m % e.columns, my = m / e.columns;
        for (int b = 0; b < 6; ++b) {
            double in[64], out[64];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    // Blocks 0..3 are the luma quadrants, with b >> 1 as row and b & 1 as column;
                    // block 4 is U and block 5 is V.
                    int s;
                    if (b < 4)
                        s = pic.y[size_t(my * 16 + (b >> 1) * 8 + r) * pic.w + mx * 16 + (b & 1) * 8 + c];
                    else
                        s = (b == 4 ? pic.u : pic.v)[size_t(my * 8 + r) * (pic.w / 2) + mx * 8 + c];
                    in[8 * r + c] = s - 128.0;
                }
            detail::ForwardDCT(in, out);
            const int16_t* q = b < 4 ? e.qLum : e.qChr;
            for (int j = 0; j < 64; ++j) {
                const int p = kOldMJPEGRingOrder[j];
                // Table entries are 64 times the quantiser step, hence the factor. A coefficient
                // of 100 with entry 512, a step of 8, gives 12.5 and is stored as 13.
                const double v = std::round(out[p] * 64.0 / q[p]);
                e.stored[size_t(m * 6 + b) * 64 + j] = int16_t(std::clamp(v, -32768.0, 32767.0));
            }
        }
    }
    // Value streams, batch by batch as the decoder reads them.
    std::vector<uint8_t> s[6];
    // One predictor for each of Y, U and V. They run on across batches and rows without a reset,
    // so the order of the DC calls below is part of the stream.
    int16_t pred[3] = {};
    std::vector<int16_t> r1, r2, r3;
    for (int row = 0; row < e.rows; ++row)
        for (int first = 0; first < e.columns; first += opt.batch) {
            // Batches do not cross rows: 20 columns with a batch of 16 give batches of 16 and 4.
            const int count = std::min(opt.batch, e.columns - first);
            r1.clear(), r2.clear(), r3.clear();
            for (int i = 0; i < count; ++i) {
                const int16_t* mb = &e.stored[size_t((row * e.columns + first + i) * 6) * 64];
                // The four luma DCs of a macroblock are chained before moving to the next one.
                for (int b = 0; b < 4; ++b) detail::DCDelta(s[0], mb[64 * b], pred[0]);
                for (int b = 0; b < 6; ++b) {
                    // Stored positions 1..3, 4..15 and 16..63 are the three rings. Joining them
                    // over the batch lets a zero run pass from one block into the next.
                    r1.insert(r1.end(), mb + 64 * b + 1, mb + 64 * b + 4);
                    r2.insert(r2.end(), mb + 64 * b + 4, mb + 64 * b + 16);
                    r3.insert(r3.end(), mb + 64 * b + 16, mb + 64 * b + 64);
                }
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < count; ++i)
                    detail::DCDelta(s[1 + c], e.stored[size_t((row * e.columns + first + i) * 6 + 4 + c) * 64], pred[1 + c]);
            // Coded once per batch, so no run extends past a batch end.
            detail::RingRuns(s[3], r1.data(), int(r1.size()));
            detail::RingRuns(s[4], r2.data(), int(r2.size()));
            detail::Ring3Runs(s[5], r3.data(), int(r3.size()));
        }
    // Four layers: table then its streams.
    OldMJPEGPayloadHeader h;
    h.version = opt.version;
    h.batchSize = opt.batch;
    h.width = pic.w;
    h.height = pic.h;
    h.quantMode = int16_t(opt.mode);
    h.quality = int16_t(opt.quality);
    std::vector<uint8_t>& out = e.payload;
    // Reserves the header, which is written last because its offsets and sizes are found on the
    // way. Offsets count from the start of the payload.
    out.assign(OldMJPEGPayloadHeader::kSize, 0);
    const int kStreamsOf[4][3] = {{0, 1, 2}, {3, -1, -1}, {4, -1, -1}, {5, -1, -1}};
    for (int layer = 0; layer < 4; ++layer) {
        if (layer > 0 && !opt.ring[layer - 1]) continue;
        uint32_t counts[256] = {};
        // Layer 0 has one table for its three DC streams, so their symbols are counted together.
        for (int n : kStreamsOf[layer])
            if (n >= 0) detail::CountSymbols(counts, s[n]);
        uint16_t w[256];
        detail::Weights(w, counts);
        HuffmanTree tree;
        HuffmanHeapEntry heap[257];
        // Built from the scaled weights that are serialised below, not from the raw counts;
        // otherwise a reader would build a different tree from the table.
        BuildHuffmanTree(tree, heap, w);
        std::vector<std::vector<uint8_t>> codes;
        detail::Codes(tree, codes);
        const size_t start = out.size();
        h.tableOffset[layer] = int32_t(start);
        const std::vector<uint8_t> table = detail::SerialiseWeights(w);
        out.insert(out.end(), table.begin(), table.end());
        for (int n : kStreamsOf[layer]) {
            if (n < 0) continue;
            // Each stream starts on a fresh byte, so it can be read without decoding the one
            // before it.
            h.streamOffset[n] = int32_t(out.size());
            h.decodedLength[n] = uint32_t(s[n].size());
            const std::vector<uint8_t> bits = detail::Pack(s[n], codes);
            out.insert(out.end(), bits.begin(), bits.end());
        }
        // Covers the table and the streams of the layer.
        h.layerSize[layer] = uint32_t(out.size() - start);
    }
    h.Write(out.data());
    return e;
}

// Reference planes of a factor: Y (n x n per macroblock), U, V at the chroma resolution the
// decoder uses for that factor (8 x 8 per macroblock at factors 1 and 2, 16/f otherwise).
struct Reference {
    int yw = 0, yh = 0, cw = 0, ch = 0;
    std::vector<uint8_t> y, u, v;
};

// Decodes at full size and then averages, instead of using a reduced transform. f is 1, 2, 4 or 8;
// at 16 a luma block would yield less than one value.
inline Reference ReferenceDecode(const Encoded& e, int f) {
    Reference ref;
    const int n = 16 / f, cn = f == 1 ? 8 : n;
    ref.yw = e.columns * n, ref.yh = e.rows * n, ref.cw = e.columns * cn, ref.ch = e.rows * cn;
    ref.y.resize(size_t(ref.yw) * ref.yh), ref.u.resize(size_t(ref.cw) * ref.ch), ref.v.resize(size_t(ref.cw) * ref.ch);
    // The coefficients of the complete rings for that factor, so rings beyond them have no effect
    // on the reference.
    const int used = f == 1 ? 64 : f == 2 ? 16 : f == 4 ? 4 : 1;
    for (int m = 0; m < e.columns * e.rows; ++m) {
        const int mx = m % e.columns, my = m / e.columns;
        for (int b = 0; b < 6; ++b) {
            int16_t blk[64] = {};
            const int16_t* q = b < 4 ? e.qLum : e.qChr;
            for (int j = 0; j < used; ++j) {
                const int p = kOldMJPEGRingOrder[j];
                // Removes the 1/64 unit with rounding: 3 with entry 155 gives (465 + 32) >> 6 = 7.
                blk[p] = int16_t((int32_t(e.stored[size_t(m * 6 + b) * 64 + j]) * q[p] + 32) >> 6);
            }
            idct8x8_scalar(blk);
            // Group means: g x g of the 8 x 8 block per output value.
            const int g = b < 4 ? f : std::max(1, f / 2);
            const int side = 8 / g;
            for (int r = 0; r < side; ++r)
                for (int c = 0; c < side; ++c) {
                    int sum = 0;
                    for (int i = 0; i < g; ++i)
                        for (int k = 0; k < g; ++k) sum += blk[8 * (g * r + i) + g * c + k];
                    const int cnt = g * g;
                    // The mean is taken on signed samples and the level shift comes after it: a
                    // sum of 10 over 4 samples gives 12 / 4 = 3, then 131. With g = 1 the sample
                    // passes unchanged.
                    const uint8_t val = uint8_t(std::clamp((sum + cnt / 2) / cnt + 128, 0, 255));
                    if (b < 4)
                        ref.y[size_t(my * n + (b >> 1) * side + r) * ref.yw + mx * n + (b & 1) * side + c] = val;
                    else
                        (b == 4 ? ref.u : ref.v)[size_t(my * cn + r) * ref.cw + mx * cn + c] = val;
                }
        }
    }
    return ref;
}

// A frame of format 0 or 4 around a payload; a difference frame carries the changed-block list
// of `blocks` (16-bit values, no page steps) in front of the payload.
inline CKWMem MakeOldFrame(int format, int width, int height, const std::vector<uint8_t>& payload,
                           bool difference = false, const std::vector<uint16_t>& blocks = {}) {
    // Stays empty for a key frame or without blocks; the payload then directly follows the frame
    // header.
    std::vector<uint8_t> list;
    if (difference && !blocks.empty()) {
        list.resize(12 + 2 * blocks.size());
        PutLE32(list.data(), uint32_t(blocks.size()));
        PutLE32(list.data() + 4, 0);
        PutLE32(list.data() + 8, 16);
        for (size_t i = 0; i < blocks.size(); ++i) PutLE16(list.data() + 12 + 2 * i, blocks[i]);
    }
    CVideoFrameHeader h;
    h.videoFormat = uint16_t(format);
    h.difference = difference ? 1 : 0;
    h.width = uint32_t(width);
    h.height = uint32_t(height);
    h.blockSize = 16;
    h.changedBlocks = int32_t(blocks.size());
    h.listSize = uint32_t(list.size());
    const int total = int(CVideoFrameHeader::kSize + list.size() + payload.size());
    h.totalSize = uint32_t(total);
    CKWMem frame(total);
    auto* p = reinterpret_cast<uint8_t*>(frame.GetPtr());
    h.Write(p);
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!list.empty()) std::memcpy(p + CVideoFrameHeader::kSize, list.data(), list.size());
    if (!payload.empty()) std::memcpy(p + CVideoFrameHeader::kSize + list.size(), payload.data(), payload.size());
    return frame;
}

}  // namespace kwlib::oldtest
