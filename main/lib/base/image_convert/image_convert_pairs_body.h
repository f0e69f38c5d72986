// kw:fragment
// The row-pair body of the macroblock image to RGB (see image_convert_pairs.h). No include
// guard: each instruction set includes it once, inside its own namespace, after defining
//   KWLIB_PAIR_FN      attributes of the inlined helpers (target and always_inline)
//   KWLIB_PAIR_TARGET  the target string of the outer functions
//   KWLIB_PAIR_OP(x)   the intrinsic x of the register width (_mm256_x, _mm512_x)
// and providing the register type V and
//   V Table(const TPairTable&, int j)       bytes 64 j / kRegs.. of a table
//   V Broadcast(__m128i)                    the lane to every lane
//   V LumaSource(__m128i l, __m128i r, int j) the luminance lanes of register j of a pair
//   void Store(uint8_t*, V)
//   void StoreStreamed(uint8_t*, V)         past the caches, to an address aligned to V
// The macros end with it.

using U16 = uint16_t __attribute__((vector_size(sizeof(V))));

// Registers per row pair and the bytes of one row that a register yields.
inline constexpr int kRegs = 64 / static_cast<int>(sizeof(V));
inline constexpr int kRowBytes = static_cast<int>(sizeof(V));

// The constants of every pair kind, kept in registers across a macroblock row.
struct TPairConstants {
    V luma[kRegs], groupValue[kRegs], own[kRegs], other[kRegs], ownWeights[kRegs], otherWeights[kRegs];
    V interleave;
    V times73, times88;  // hidden from the optimiser, which would split the products into shifts
};

KWLIB_PAIR_FN V Opaque(V v) {
    asm("" : "+v"(v));
    return v;
}
KWLIB_PAIR_FN V Words(int k) { return KWLIB_PAIR_OP(set1_epi16)(static_cast<short>(k)); }

// Chroma of register j of pair n of one plane as words: pair 0 takes the group values of
// group rows 0 and 7, pair n > 0 smooths over group rows n - 1 and n.
template <int n>
KWLIB_PAIR_FN V PairChroma(V groups, const TPairConstants& c, int j) {
    if constexpr (n == 0) return KWLIB_PAIR_OP(shuffle_epi8)(groups, c.groupValue[j]);
    const V own = KWLIB_PAIR_OP(maddubs_epi16)(KWLIB_PAIR_OP(shuffle_epi8)(groups, c.own[j]), c.ownWeights[j]);
    const V other = KWLIB_PAIR_OP(maddubs_epi16)(KWLIB_PAIR_OP(shuffle_epi8)(groups, c.other[j]), c.otherWeights[j]);
    // (s + 8) >> 4 = mulhrs(s, 16 * 128) for 0 <= s < 32768.
    return KWLIB_PAIR_OP(mulhrs_epi16)(KWLIB_PAIR_OP(add_epi16)(own, other), Words(16 * 128));
}

// The block rows of pair n.
constexpr int PairRow0(int n) { return n == 0 ? 0 : 2 * n - 1; }
constexpr int PairRow1(int n) { return n == 0 ? 15 : 2 * n; }

// Rows of pair n of one macroblock to RGB at row0 and row1 (16 pixels each).
template <int n, bool kStreamed>
KWLIB_PAIR_FN void PairToRGB(uint8_t* row0, uint8_t* row1, const TTYUV420Block& block, const TPairConstants& c) {
    using namespace pairs;
    constexpr int r0 = PairRow0(n), r1 = PairRow1(n);
    constexpr int q0 = (r0 >> 3) * 2, q1 = (r1 >> 3) * 2, at0 = (r0 & 7) * 8, at1 = (r1 & 7) * 8;
    __m128i left, right;
    if constexpr (q0 == q1 && at1 == at0 + 8) {
        left = Load16(block.y[q0] + at0), right = Load16(block.y[q0 + 1] + at0);
    } else {
        left = Join8(block.y[q0] + at0, block.y[q1] + at1), right = Join8(block.y[q0 + 1] + at0, block.y[q1 + 1] + at1);
    }
    const V groupsU = Broadcast(n == 0 ? Join8(block.u, block.u + 56) : Load16(block.u + 8 * (n - 1)));
    const V groupsV = Broadcast(n == 0 ? Join8(block.v, block.v + 56) : Load16(block.v + 8 * (n - 1)));
    for (int j = 0; j < kRegs; ++j) {
        const U16 y = U16(KWLIB_PAIR_OP(shuffle_epi8)(LumaSource(left, right, j), c.luma[j]));
        const V u = PairChroma<n>(groupsU, c, j), v = PairChroma<n>(groupsV, c, j);
        const U16 uw = U16(u), vw = U16(v);
        const U16 r = y + vw + U16(KWLIB_PAIR_OP(mulhrs_epi16)(v, Words(103 * 128)));  // R + 180, >= 0
        const U16 b = y + uw + U16(KWLIB_PAIR_OP(mulhi_epu16)(u, Words(198 * 256))) - 227;
        const U16 g = y - vw + ((34688 + U16(KWLIB_PAIR_OP(mullo_epi16)(v, c.times73)) -
                                 U16(KWLIB_PAIR_OP(mullo_epi16)(u, c.times88))) >> 8);
        // Signed saturation clamps to 0..255: B and G bytes interleaved in each lane, R as words.
        const V bg = KWLIB_PAIR_OP(shuffle_epi8)(KWLIB_PAIR_OP(packus_epi16)(V(b), V(g)), c.interleave);
        const V rw = KWLIB_PAIR_OP(min_epu16)(KWLIB_PAIR_OP(subs_epu16)(V(r), Words(180)), Words(255));
        if constexpr (kStreamed) {
            StoreStreamed(row0 + kRowBytes * j, KWLIB_PAIR_OP(unpacklo_epi16)(bg, rw));
            StoreStreamed(row1 + kRowBytes * j, KWLIB_PAIR_OP(unpackhi_epi16)(bg, rw));
        } else {
            Store(row0 + kRowBytes * j, KWLIB_PAIR_OP(unpacklo_epi16)(bg, rw));
            Store(row1 + kRowBytes * j, KWLIB_PAIR_OP(unpackhi_epi16)(bg, rw));
        }
    }
}

KWLIB_PAIR_FN TPairConstants MakeConstants() {
    using namespace pairs;
    TPairConstants c;
    for (int j = 0; j < kRegs; ++j) {
        c.luma[j] = Table(kPairTables.luma, j), c.groupValue[j] = Table(kPairTables.groupValue, j);
        c.own[j] = Table(kPairTables.own, j), c.other[j] = Table(kPairTables.other, j);
        c.ownWeights[j] = Table(kPairTables.ownWeights, j), c.otherWeights[j] = Table(kPairTables.otherWeights, j);
    }
    c.interleave = Broadcast(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    c.times73 = Opaque(Words(73)), c.times88 = Opaque(Words(88));
    return c;
}

// All macroblocks of a macroblock row, pair by pair, so that two target rows are written in
// address order at a time.
template <int n>
KWLIB_PAIR_FN void PairsToRGB(const TTYUV420Block* blocks, int count, const TCImageView<TTRGB>& d, int top,
                              const TPairConstants& c) {
    using namespace pairs;
    uint8_t* row0 = reinterpret_cast<uint8_t*>(d.Row(top + PairRow0(n)));
    uint8_t* row1 = reinterpret_cast<uint8_t*>(d.Row(top + PairRow1(n)));
    for (int bx = 0; bx < count; ++bx) {
        // The target rows are mostly not in a near cache: asking for them ahead keeps the
        // stores from stalling (prefetching past the row's end is harmless).
        _mm_prefetch(reinterpret_cast<const char*>(row0 + 64 * bx + kPrefetchAhead), _MM_HINT_ET0);
        _mm_prefetch(reinterpret_cast<const char*>(row1 + 64 * bx + kPrefetchAhead), _MM_HINT_ET0);
        PairToRGB<n, false>(row0 + 64 * bx, row1 + 64 * bx, blocks[bx], c);
    }
}

template <std::size_t... n>
KWLIB_PAIR_FN void AllPairsToRGB(const TTYUV420Block* blocks, int count, const TCImageView<TTRGB>& d, int top,
                                 const TPairConstants& c, std::index_sequence<n...>) {
    (PairsToRGB<static_cast<int>(n)>(blocks, count, d, top, c), ...);
}

// Every macroblock of a macroblock row whole, in turn, past the caches (a whole image is more
// than they hold), without reading the target lines first: each store is a whole line, so the
// 16 rows in flight need no combining, and the blocks are read once, in address order.
template <std::size_t... n>
KWLIB_PAIR_FN void BlocksToRGBStreamed(const TTYUV420Block* blocks, int count, uint8_t* top, std::ptrdiff_t pitch,
                                       const TPairConstants& c, std::index_sequence<n...>) {
    for (int bx = 0; bx < count; ++bx, top += 64)
        (PairToRGB<static_cast<int>(n), true>(top + PairRow0(n) * pitch, top + PairRow1(n) * pitch, blocks[bx], c), ...);
}

// M2; the target has exactly 16 x 16 pixels per macroblock of the source.
__attribute__((target(KWLIB_PAIR_TARGET))) inline void Block420ToRGB(const TCImageView<TTYUV420Block>& s,
                                                                  const TCImageView<TTRGB>& d) {
    const TPairConstants c = MakeConstants();
    // Every row aligned to whole cache lines: then streamed.
    if (reinterpret_cast<uintptr_t>(d.ptr) % 64 == 0 && d.stride % 16 == 0) {
        const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(d.stride) * 4;
        for (int by = 0; by < s.dy; ++by)
            BlocksToRGBStreamed(s.Row(by), s.dx, reinterpret_cast<uint8_t*>(d.Row(16 * by)), pitch, c, std::make_index_sequence<8>());
        _mm_sfence();
        return;
    }
    for (int by = 0; by < s.dy; ++by) AllPairsToRGB(s.Row(by), s.dx, d, 16 * by, c, std::make_index_sequence<8>());
}

#undef KWLIB_PAIR_OP
#undef KWLIB_PAIR_FN
#undef KWLIB_PAIR_TARGET
