#include "main/lib/lpr/neuralnet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "main/lib/base/cdata/cdata.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_NET_X86 1
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kwlib {

namespace {

constexpr uint32_t kHeaderWords = 3;
// A block of the 16-bit pass: the 16 low halves of its weights, then the 16 high halves, as
// bytes where every weight of the net is below 2^23 (so are a trained model's): three quarters
// of the bytes, and the character cascade reads more weights a window than the caches hold.
constexpr std::size_t kWideBlockWords = 32, kByteBlockWords = 24, kSixteenBlockWords = 16;

// A weight's 256ths from its two halves (the low one read as signed), exact where its lowest byte
// is 0; a block keeps them where every weight's fit 16 bits.
int32_t Whole256ths(int16_t low, int16_t high) { return int32_t{high} * 256 + (low >> 8); }

const CInt8Array* FindBytes(const CData& node, const char* name) {
    const int at = node.Find(name);
    return at < 0 ? nullptr : node.At(at).value.GetInt8Array();
}

struct WindowLayout {
    int32_t code;
    int centreRow0, centreRow1, centreCol0, centreCol1;
    int sideRow0, sideRow1, leftCol0, leftCol1, rightCol0, rightCol1;
    int width;
};

constexpr WindowLayout kWindows[] = {
    {1012, 4, 6, 3, 6, 2, 4, 2, 3, 6, 7, 10},       {1610, 5, 9, 6, 9, 2, 6, 2, 6, 9, 13, 16},
    {1618, 5, 9, 6, 9, 3, 5, 3, 6, 9, 12, 16},      {2012, 5, 9, 6, 13, 2, 9, 2, 8, 11, 17, 20},
    {2024, 8, 13, 6, 13, 4, 7, 4, 7, 12, 15, 20},   {3220, 10, 19, 11, 20, 2, 10, 5, 11, 20, 26, 32},
};

}  // namespace

std::vector<int32_t> NetDataWords(const std::vector<int8_t>& bytes) {
    std::vector<int32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * i;
        words[i] = static_cast<int32_t>(p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
    }
    return words;
}

uint32_t CNetValuePool::Reserve(uint32_t n) {
    const uint32_t first = reserved_;
    if (uint64_t{reserved_} + n <= kMaxSlots) reserved_ += n;
    return first;
}

int32_t* CNetValuePool::At(uint32_t slot) {
    if (!slots_) {
        slots_ = std::make_unique<int32_t[]>(std::max<uint32_t>(reserved_, 1));
        size_ = reserved_;
    }
    return slot < size_ ? slots_.get() + slot : nullptr;
}

uint32_t CNetValuePool::SetBytes(uint32_t slot, const uint8_t* bytes, uint32_t count) {
    int32_t* to = At(slot);
    if (!to) return count;
    const uint32_t n = std::min(count, size_ - slot);
    for (uint32_t i = 0; i < n; ++i) to[i] = bytes[i];
    return count;
}

void CNetValuePool::SetValues(uint32_t slot, const int32_t* values, uint32_t count) {
    int32_t* to = At(slot);
    if (!to || count == 0) return;
    std::memcpy(to, values, sizeof(int32_t) * std::min(count, size_ - slot));
}

void CNetValuePool::SetImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride) {
    int32_t* to = At(0);
    if (!to) return;
    // Row by row, each row cut to the slots left (this runs for every window the top filter and
    // the middle net read): sixteen bytes at a time, unpacked with zeros, then the rest.
    uint64_t slot = 0;
    for (uint32_t y = 0; y < height && slot < size_; ++y) {
        const uint8_t* row = pixels + uint64_t{y} * stride;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(width, size_ - slot));
        int32_t* out = to + slot;
        uint32_t x = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= n; x += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
            auto* o = reinterpret_cast<__m128i*>(out + x);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
        }
#endif
        for (; x < n; ++x) out[x] = row[x];
        slot += n;
    }
}

void CNetValuePool::Clear() noexcept {
    slots_.reset();
    size_ = 0;
    reserved_ = 0;
}

CNeuralNet::~CNeuralNet() {
    if (ownsPool_) delete pool_;
}

void CNeuralNet::BindPool(CNetValuePool* pool) {
    if (ownsPool_) delete pool_;
    pool_ = pool;
    ownsPool_ = false;
}

void CNeuralNet::Load(const CData& node) {
    netData_.clear();
    valid_ = false;
    const CInt8Array* data = FindBytes(node, "netdata");
    if (!data || data->empty()) return;
    netData_ = NetDataWords(*data);
    const int gainAt = node.Find("Sigma gain");
    const int32_t gain = gainAt >= 0 && node.At(gainAt).value.GetType() == CData::dtInt32
                             ? node.At(gainAt).value.GetInt32()
                             : 65536;
    bool tableOk = true;
    if (const CInt8Array* table = FindBytes(node, "Sigma table")) {
        std::vector<int32_t> entries = NetDataWords(*table);
        // Only a table of exactly 24000 entries is defined: another length makes the net invalid.
        tableOk = entries.size() == kSigmaEntries;
        if (!tableOk) entries.assign(kSigmaEntries, 0);
        narrowTable_ = FitsSixteenBits(entries);
        sigmaTable_ = std::make_shared<const std::vector<int32_t>>(std::move(entries));
        sigmaGain_ = gain;
        sigmaGainF_ = static_cast<float>(gain / 65536.0);
        SetSigmaBytes();
    } else {
        SetSigmaGain(gain);
    }
    if (netData_.size() < kHeaderWords) {
        neurons_ = inputs_ = outputs_ = 0;
        return;
    }
    neurons_ = static_cast<uint32_t>(netData_[0]);
    inputs_ = static_cast<uint32_t>(netData_[1]);
    outputs_ = static_cast<uint32_t>(netData_[2]);
    levelsInUse_ = false;
    // The neuron slots are reserved only for a net that checks out: a broken header must not
    // make a shared pool allocate the slots it claims.
    if (pool_) poolOffset_ = pool_->Reserved();
    valid_ = tableOk && Validate();
    if (valid_ && pool_) valid_ = pool_->Reserve(neurons_) == poolOffset_ && pool_->Reserved() == poolOffset_ + neurons_;
    PrepareNarrowSums();
}

bool CNeuralNet::FitsSixteenBits(const std::vector<int32_t>& values) {
    return std::all_of(values.begin(), values.end(), [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; });
}

// A weight w is h x 65536 + l with l its low half read as signed and h the rest, cut to 16 bits:
// modulo 2^32, w x = 65536 h x + l x, and a multiply-add of 16-bit halves and 16-bit values is
// exact (or wraps modulo 2^32 in its one overflowing case), so the sums equal the 32-bit ones.
void CNeuralNet::PrepareNarrowSums() {
    narrowReady_ = false;
    narrowNeurons_.clear();
    blockStart_.clear();
    blockWeights_.clear();
    narrowPairs_.clear();
    readFrom_.clear();
    readTo_.clear();
    groupRuns_.clear();
    packRuns_.clear();
    joint_.clear();
    narrow_.clear();
    feedForward_ = false;
    inputReach_ = 0;
    leadingRuns_ = 0;
    leadingReach_.clear();
    readsNothing_ = constantReady_ = false;
    form_ = WeightForm::kWide;
    if (!valid_) return;
    const uint32_t slots = inputs_ + neurons_;
    bool feedForward = true, leading = true, readsNothing = true;
    // Every neuron's runs (first slot, length) and its first record.
    std::vector<uint32_t> runs;
    std::vector<std::size_t> runsOf(std::size_t{neurons_} + 1), recordAt(neurons_);
    std::size_t at = kHeaderWords;
    uint32_t reach = 0;
    for (uint32_t j = 0; j < neurons_; ++j) {
        recordAt[j] = at;
        runsOf[j] = runs.size() / 2;
        const int32_t segments = netData_[at + 1];
        at += 2;
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t k = netData_[at++];
            readsNothing = readsNothing && k == 0;
            if (k > 0) {
                const auto start = static_cast<uint32_t>(netData_[at]), end = start + static_cast<uint32_t>(k);
                runs.push_back(start);
                runs.push_back(static_cast<uint32_t>(k));
                if (start < inputs_) inputReach_ = std::max(inputReach_, end);
                feedForward = feedForward && (start < inputs_ ? end <= inputs_ : end <= inputs_ + j);
                leading = leading && end <= inputs_ + j;
                if (start < inputs_) reach = std::max(reach, std::min(end, inputs_));
            } else if (k < 0) {
                feedForward = leading = false;
            }
            at += k > 0 ? 1 + static_cast<std::size_t>(k) : 2 * static_cast<std::size_t>(-int64_t{k});
        }
        if (leading) {
            leadingRuns_ = j + 1;
            leadingReach_.push_back(reach);
        }
    }
    runsOf[neurons_] = runs.size() / 2;
    readsNothing_ = readsNothing;
    const auto sameRuns = [&](uint32_t a, uint32_t b) {
        return runsOf[a + 1] - runsOf[a] == runsOf[b + 1] - runsOf[b] &&
               std::equal(runs.begin() + static_cast<std::ptrdiff_t>(2 * runsOf[a]),
                          runs.begin() + static_cast<std::ptrdiff_t>(2 * runsOf[a + 1]),
                          runs.begin() + static_cast<std::ptrdiff_t>(2 * runsOf[b]));
    };
    // Groups of neurons with the same runs, packed where that saves blocks. A group's copy is
    // taken before its first neuron: no neuron of it may read one of the group before it (which
    // the plain order would have computed by then); the last one's slot still holds the value
    // of the pass before, as in the plain order.
    constexpr uint32_t kLeastGroup = 4;
    std::vector<uint32_t> groupEnd(neurons_, 0);  // for a packed group's first neuron: its end
    uint64_t blocks = 0;
    uint32_t packMost = 0;
    for (uint32_t j = 0; j < neurons_;) {
        uint64_t plain = 0, length = 0, lowest = slots;
        for (std::size_t r = runsOf[j]; r < runsOf[j + 1]; ++r) {
            const uint64_t start = runs[2 * r], k = runs[2 * r + 1];
            plain += (k + 15) / 16;
            length += k;
            if (start + k > inputs_ + uint64_t{j}) lowest = std::min(lowest, std::max(start, uint64_t{inputs_} + j));
        }
        const uint64_t reach = std::min<uint64_t>(neurons_, lowest - inputs_ + 1);
        uint32_t e = j + 1;
        while (e < reach && sameRuns(j, e)) ++e;
        const uint64_t packed = (length + 15) / 16;
        if (e - j >= kLeastGroup && packed < plain) {
            groupEnd[j] = e;
            blocks += packed * (e - j);
            packMost = std::max(packMost, static_cast<uint32_t>(packed * 16));
        } else {
            blocks += plain * (e - j);
        }
        j = e;
    }
    // Short runs take a whole block each: a net of many (a file made so) would grow several times
    // over in the block form, and keeps the 32-bit pass instead.
    if (blocks * 16 > 2 * uint64_t{netData_.size()} + 64) return;
    blockStart_.reserve(static_cast<std::size_t>(blocks));
    blockWeights_.reserve(static_cast<std::size_t>(blocks) * kWideBlockWords);
    const uint32_t packAt = slots + 16;
    groupRuns_.push_back(0);
    std::vector<uint32_t> from(neurons_), to(neurons_), packed;
    bool wide = false, sixteen = true;
    const auto addBlock = [&](uint32_t start, const int32_t* weights, std::size_t count) {
        blockStart_.push_back(start);
        int16_t low[16] = {}, high[16] = {};
        for (std::size_t i = 0; i < 16 && i < count; ++i) {
            const auto w = static_cast<uint32_t>(weights[i]);
            low[i] = static_cast<int16_t>(w & 0xFFFFu);
            high[i] = static_cast<int16_t>(((w - static_cast<uint32_t>(int32_t{low[i]})) >> 16) & 0xFFFFu);
            wide = wide || high[i] < -128 || high[i] > 127;
            const int32_t whole = Whole256ths(low[i], high[i]);
            sixteen = sixteen && (low[i] & 0xFF) == 0 && whole >= INT16_MIN && whole <= INT16_MAX;
        }
        blockWeights_.insert(blockWeights_.end(), low, low + 16);
        blockWeights_.insert(blockWeights_.end(), high, high + 16);
    };
    uint32_t group = 0, groupLeft = 0;
    for (uint32_t j = 0; j < neurons_; ++j) {
        if (groupLeft == 0 && groupEnd[j] > 0) {
            groupLeft = groupEnd[j] - j;
            ++group;
            packRuns_.insert(packRuns_.end(), runs.begin() + static_cast<std::ptrdiff_t>(2 * runsOf[j]),
                             runs.begin() + static_cast<std::ptrdiff_t>(2 * runsOf[j + 1]));
            groupRuns_.push_back(static_cast<uint32_t>(packRuns_.size() / 2));
        }
        const bool inGroup = groupLeft > 0;
        at = recordAt[j];
        const int32_t bias = netData_[at];
        const int32_t segments = netData_[at + 1];
        at += 2;
        uint32_t lo = slots, hi = 0;
        std::vector<int32_t> weights;
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t k = netData_[at++];
            if (k > 0) {
                const auto start = static_cast<uint32_t>(netData_[at++]);
                lo = std::min(lo, start);
                hi = std::max(hi, start + static_cast<uint32_t>(k));
                if (inGroup)
                    weights.insert(weights.end(), netData_.begin() + static_cast<std::ptrdiff_t>(at),
                                   netData_.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(k)));
                else
                    for (int32_t b = 0; b < k; b += 16)
                        addBlock(start + static_cast<uint32_t>(b), netData_.data() + at + static_cast<std::size_t>(b),
                                 static_cast<std::size_t>(k - b));
                at += static_cast<std::size_t>(k);
            } else {
                for (int64_t p = 0; p < -int64_t{k}; ++p, at += 2) {
                    narrowPairs_.push_back(netData_[at]);
                    narrowPairs_.push_back(netData_[at + 1]);
                }
            }
        }
        for (std::size_t b = 0; b < weights.size(); b += 16)
            addBlock(packAt + static_cast<uint32_t>(b), weights.data() + b, weights.size() - b);
        from[j] = lo;
        to[j] = hi;
        narrowNeurons_.push_back({bias, static_cast<uint32_t>(blockStart_.size()),
                                  static_cast<uint32_t>(narrowPairs_.size() / 2), inGroup ? group : 0});
        if (inGroup) --groupLeft;
    }
    const std::size_t count = blockStart_.size();
    if (sixteen) {
        // Each weight w as w / 256: (w / 256) x values, shifted up by 8 once a sum, is the sum.
        form_ = WeightForm::kSixteen;
        for (std::size_t b = 0; b < count; ++b) {
            const int16_t* from = blockWeights_.data() + kWideBlockWords * b;
            int16_t* to = blockWeights_.data() + kSixteenBlockWords * b;
            int16_t whole[16];
            for (int i = 0; i < 16; ++i) whole[i] = static_cast<int16_t>(Whole256ths(from[i], from[16 + i]));
            std::memcpy(to, whole, sizeof whole);
        }
        blockWeights_.resize(kSixteenBlockWords * count);
        blockWeights_.shrink_to_fit();
    } else if (!wide) {
        form_ = WeightForm::kByteHigh;
        for (std::size_t b = 0; b < count; ++b) {
            const int16_t* from = blockWeights_.data() + kWideBlockWords * b;
            int16_t* to = blockWeights_.data() + kByteBlockWords * b;
            int8_t high[16];
            for (int i = 0; i < 16; ++i) high[i] = static_cast<int8_t>(from[16 + i]);
            std::memmove(to, from, 16 * sizeof(int16_t));
            std::memcpy(to + 16, high, sizeof high);
        }
        blockWeights_.resize(kByteBlockWords * count);
        blockWeights_.shrink_to_fit();
    }
    readFrom_.assign(std::size_t{neurons_} + 1, slots);
    readTo_.assign(std::size_t{neurons_} + 1, 0);
    for (uint32_t j = neurons_; j-- > 0;) {
        readFrom_[j] = std::min(readFrom_[j + 1], from[j]);
        readTo_[j] = std::max(readTo_[j + 1], to[j]);
    }
    joint_.assign(neurons_, 1);
    constexpr uint32_t kJoint = 4;
    for (uint32_t j = 0; j + kJoint <= neurons_; ++j) {
        const NarrowNeuron& a = narrowNeurons_[j];
        const uint32_t aFirst = j ? narrowNeurons_[j - 1].blockEnd : 0, blocks = a.blockEnd - aFirst;
        bool joint = true;
        for (uint32_t i = j + 1; i < j + kJoint && joint; ++i) {
            const NarrowNeuron& c = narrowNeurons_[i];
            const uint32_t cFirst = narrowNeurons_[i - 1].blockEnd;
            // A packing group's neurons read its copy, taken before the first of them; others
            // read the slots themselves, which must not be those of neurons j on.
            joint = c.group == a.group && c.blockEnd - cFirst == blocks && (a.group != 0 || to[i] <= inputs_ + j) &&
                    std::equal(blockStart_.begin() + cFirst, blockStart_.begin() + c.blockEnd,
                               blockStart_.begin() + aFirst);
        }
        joint = joint && (a.group != 0 || to[j] <= inputs_ + j);
        if (joint) joint_[j] = kJoint;
    }
    narrow_.assign(std::size_t{packAt} + packMost, 0);
    narrowReady_ = true;
    feedForward_ = feedForward;
}

bool CNeuralNet::Validate() const {
    const uint64_t slots = uint64_t{inputs_} + neurons_;
    if (netData_[0] < 0 || netData_[1] < 0 || netData_[2] < 0) return false;
    if (outputs_ == 0 || outputs_ > neurons_ || slots > CNetValuePool::kMaxSlots) return false;
    // Neuron j is written at slot I + j while its reservation starts at the pool offset.
    if (pool_ && inputs_ != poolOffset_) return false;
    std::size_t at = kHeaderWords;
    const std::size_t size = netData_.size();
    for (uint32_t j = 0; j < neurons_; ++j) {
        if (size - at < 2) return false;
        const int32_t segments = netData_[at + 1];
        at += 2;
        if (segments < 0) return false;
        for (int32_t s = 0; s < segments; ++s) {
            if (at >= size) return false;
            const int64_t k = netData_[at++];
            if (k > 0) {
                if (size - at < 1 + static_cast<uint64_t>(k)) return false;
                const int64_t start = netData_[at];
                if (start < 0 || static_cast<uint64_t>(start + k) > slots) return false;
                at += 1 + static_cast<std::size_t>(k);
            } else {
                const uint64_t pairs = static_cast<uint64_t>(-k);
                if ((size - at) / 2 < pairs) return false;
                for (uint64_t p = 0; p < pairs; ++p, at += 2) {
                    const int32_t slot = netData_[at];
                    if (slot < 0 || static_cast<uint64_t>(slot) >= slots) return false;
                }
            }
        }
    }
    return true;
}

void CNeuralNet::Prepare() {
    if (values_ || !valid_) return;
    if (!pool_) {
        pool_ = new CNetValuePool;
        ownsPool_ = true;
        pool_->Reserve(inputs_ + neurons_);
        poolOffset_ = 0;
    }
    int32_t* values = pool_->At(0);
    // A pool whose array was made before this net reserved its slots is too small for it.
    if (!values || pool_->Size() < uint64_t{inputs_} + neurons_) {
        valid_ = false;
        return;
    }
    values_ = values;
}

// The sums are integer and wrap alike in every build: the AVX2 clone (eight 32-bit products at
// once) gives the same outputs as the baseline one, which machines without AVX2 run.
void CNeuralNet::Propagate() { PropagateFrom(0, kHeaderWords); }

uint32_t CNeuralNet::LeadingNeurons(uint32_t inputSlots, bool throughNeurons, std::size_t& words) const {
    words = 0;
    if (!valid_) return 0;
    std::size_t at = kHeaderWords;
    uint32_t j = 0;
    // Slots [inputs_, inputs_ + j) are the neurons before neuron j; the outputs are no layer.
    const uint32_t last = throughNeurons ? neurons_ - outputs_ : neurons_;
    for (; j < last; ++j) {
        auto readable = [&](int64_t from, int64_t to) {
            return to <= inputSlots || (throughNeurons && from >= inputs_ && to <= int64_t{inputs_} + j);
        };
        std::size_t next = at + 2;
        bool inLayer = true;
        for (int32_t s = 0; s < netData_[at + 1]; ++s) {
            const int32_t k = netData_[next++];
            if (k > 0) {
                inLayer = inLayer && readable(netData_[next], netData_[next] + int64_t{k});
                next += 1 + static_cast<std::size_t>(k);
            } else {
                for (int32_t q = 0; q < -int64_t{k}; ++q, next += 2)
                    inLayer = inLayer && readable(netData_[next], netData_[next] + 1);
            }
        }
        if (!inLayer) break;
        at = next;
    }
    words = at - kHeaderWords;
    return j;
}

uint32_t CNeuralNet::LeadingInputNeurons(uint32_t inputSlots, std::size_t& words) const {
    return LeadingNeurons(inputSlots, false, words);
}

uint32_t CNeuralNet::LeadingLayerNeurons(uint32_t inputSlots, std::size_t& words) const {
    return LeadingNeurons(inputSlots, true, words);
}

uint32_t CNeuralNet::LowestSlotRead(uint32_t first) const {
    if (!valid_) return 0;
    uint32_t lowest = inputs_ + neurons_;
    std::size_t at = kHeaderWords;
    for (uint32_t j = 0; j < neurons_; ++j) {
        const int32_t segments = netData_[at + 1];
        at += 2;
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t k = netData_[at++];
            if (k > 0) {
                if (j >= first) lowest = std::min(lowest, static_cast<uint32_t>(netData_[at]));
                at += 1 + static_cast<std::size_t>(k);
            } else {
                for (int64_t q = 0; q < -int64_t{k}; ++q, at += 2)
                    if (j >= first) lowest = std::min(lowest, static_cast<uint32_t>(netData_[at]));
            }
        }
    }
    return lowest;
}

bool CNeuralNet::SameLeadingNeurons(const CNeuralNet& other, uint32_t count, std::size_t words) const {
    if (!(sigmaGain_ == other.sigmaGain_ && netData_.size() >= kHeaderWords + words &&
          other.netData_.size() >= kHeaderWords + words &&
          std::equal(netData_.begin() + kHeaderWords,
                     netData_.begin() + static_cast<std::ptrdiff_t>(kHeaderWords + words),
                     other.netData_.begin() + kHeaderWords) &&
          count <= neurons_ && count <= other.neurons_))
        return false;
    // Records that read neurons name their slots from the net's offset: alike only at one offset,
    // unless they read only slots below both nets' neurons.
    std::size_t below = 0;
    return inputs_ == other.inputs_ || LeadingInputNeurons(std::min(inputs_, other.inputs_), below) >= count;
}

void CNeuralNet::PropagateReusing(const int32_t* activations, uint32_t count, std::size_t words, uint32_t from) {
    if (!IsReady() || count > neurons_) return;
    from = std::min(from, count);
    std::copy(activations + from, activations + count, values_ + inputs_ + from);
    PropagateFrom(count, kHeaderWords + words);
}

namespace {

// The activation of a neuron's wrapped 32-bit sum, looked up in its sigma table. The index
// product is taken in 64 bits: in 32 bits a net input beyond about +-32.7 wraps to the opposite
// sign and a strongly positive neuron would read activation 0.
[[gnu::always_inline]] inline int32_t Activation(uint32_t sum, const int32_t* sigma, int32_t entries) {
    const int64_t index = ((int64_t{static_cast<int32_t>(sum) >> 8} * 1000) >> 16) + 12000;
    return sigma[std::clamp<int64_t>(index, 0, entries - 1)];
}

// The same from a table of bytes.
[[gnu::always_inline]] inline int32_t ByteActivation(uint32_t sum, const uint8_t* sigma, int32_t entries) {
    const int64_t index = ((int64_t{static_cast<int32_t>(sum) >> 8} * 1000) >> 16) + 12000;
    return sigma[std::clamp<int64_t>(index, 0, entries - 1)];
}

// One pass over the neurons from FIRST on: each sums its weighted inputs (runs of consecutive
// inputs, or scattered pairs) in wrapping 32-bit arithmetic and looks its activation up.
[[gnu::always_inline]] inline void PropagateNeurons(const int32_t* w, int32_t* v, const int32_t* sigma, uint32_t first,
                                                    uint32_t neurons, uint32_t inputs, int32_t entries) {
    for (uint32_t j = first; j < neurons; ++j) {
        uint32_t sum = static_cast<uint32_t>(*w++);
        const int32_t segments = *w++;
        for (int32_t s = 0; s < segments; ++s) {
            const int32_t k = *w++;
            if (k > 0) {
                const int32_t* in = v + *w++;
                for (int32_t i = 0; i < k; ++i) sum += static_cast<uint32_t>(in[i]) * static_cast<uint32_t>(w[i]);
                w += k;
            } else {
                for (int32_t p = 0; p < -int64_t{k}; ++p, w += 2)
                    sum += static_cast<uint32_t>(v[w[0]]) * static_cast<uint32_t>(w[1]);
            }
        }
        v[inputs + j] = Activation(sum, sigma, entries);
    }
}

// The same pass compiled for AVX2 (the sums vectorise). Chosen by hand once, not through an
// ifunc: a resolver runs while the program is relocated, before a sanitizer's runtime is up.
__attribute__((target("avx2"))) void PropagateNeuronsAvx2(const int32_t* w, int32_t* v, const int32_t* sigma,
                                                          uint32_t first, uint32_t neurons, uint32_t inputs,
                                                          int32_t entries) {
    PropagateNeurons(w, v, sigma, first, neurons, inputs, entries);
}

void PropagateNeuronsPlain(const int32_t* w, int32_t* v, const int32_t* sigma, uint32_t first, uint32_t neurons,
                           uint32_t inputs, int32_t entries) {
    PropagateNeurons(w, v, sigma, first, neurons, inputs, entries);
}

}  // namespace

#ifdef KW_NET_X86
namespace {

__attribute__((target("avx2"))) inline __m256i Load16(const int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

using WeightForm = CNeuralNet::WeightForm;

template <WeightForm kForm>
constexpr std::size_t kBlockWords = kForm == WeightForm::kWide       ? kWideBlockWords
                                    : kForm == WeightForm::kByteHigh ? kByteBlockWords
                                                                     : kSixteenBlockWords;

// A block's 16 high halves, after its low halves.
template <WeightForm kForm>
__attribute__((target("avx2"))) inline __m256i LoadHigh(const int16_t* block) {
    if constexpr (kForm == WeightForm::kByteHigh)
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)));
    else return Load16(block + 16);
}

// Whether a block holds high halves beside its low ones (kSixteen: its 256ths alone).
template <WeightForm kForm>
constexpr bool kHalves = kForm != WeightForm::kSixteen;

// A block's high halves, none in kSixteen.
template <WeightForm kForm>
__attribute__((target("avx2"))) inline __m256i HighOf(const int16_t* block) {
    if constexpr (kHalves<kForm>)
        return LoadHigh<kForm>(block);
    else
        return _mm256_setzero_si256();
}

// The values' products with a block's weights (low halves or 256ths `low`, high halves `high`)
// summed in eight lanes (in kSixteen still to be shifted up by 8: Finish).
template <WeightForm kForm>
__attribute__((target("avx2"))) inline __m256i Products(__m256i x, __m256i low, __m256i high) {
    if constexpr (kHalves<kForm>)
        return _mm256_add_epi32(_mm256_madd_epi16(x, low), _mm256_slli_epi32(_mm256_madd_epi16(x, high), 16));
    else
        return _mm256_madd_epi16(x, low);
}

template <WeightForm kForm>
__attribute__((target("avx2"))) inline __m256i BlockSum(__m256i x, const int16_t* block) {
    return Products<kForm>(x, Load16(block), HighOf<kForm>(block));
}

template <WeightForm kForm>
constexpr uint32_t Finish(uint32_t sum) {
    return kForm == WeightForm::kSixteen ? sum << 8 : sum;
}

template <WeightForm kForm>
using FormConstant = std::integral_constant<WeightForm, kForm>;

// f called with the form as a constant.
template <typename F>
decltype(auto) WithForm(WeightForm form, F&& f) {
    switch (form) {
        case WeightForm::kSixteen: return f(FormConstant<WeightForm::kSixteen>{});
        case WeightForm::kByteHigh: return f(FormConstant<WeightForm::kByteHigh>{});
        default: return f(FormConstant<WeightForm::kWide>{});
    }
}

// The neurons from FIRST on over 16-bit values: slots below `split` are read from `in` (with
// kRows), the others from `narrow`, where each activation is written too (and into v unless it
// is null). Four neurons that read the same blocks load each once; the sums are the same modulo
// 2^32 in any order.
template <bool kRows, WeightForm kForm>
__attribute__((target("avx2"))) inline void NarrowPass(const CNeuralNet::NarrowView& n, const int16_t* in,
                                                       uint32_t split, int32_t* v, int16_t* narrow,
                                                       const int32_t* sigma, uint32_t first) {
    uint32_t b = first ? n.neurons[first - 1].blockEnd : 0;
    uint32_t p = first ? n.neurons[first - 1].pairEnd : 0;
    const int32_t entries = static_cast<int32_t>(CNeuralNet::kSigmaEntries);
    constexpr std::size_t kWords = kBlockWords<kForm>;
    const auto values = [&](uint32_t start) { return (kRows && start < split ? in : narrow) + start; };
    for (uint32_t j = first; j < n.count;) {
        const CNeuralNet::NarrowNeuron& neuron = n.neurons[j];
        if (neuron.group != 0 && (j == first || n.neurons[j - 1].group != neuron.group)) {
            int16_t* to = narrow + n.packAt;
            for (uint32_t r = n.groupRuns[neuron.group - 1]; r < n.groupRuns[neuron.group]; ++r) {
                const uint32_t start = n.packRuns[2 * r], length = n.packRuns[2 * r + 1];
                std::memcpy(to, values(start), sizeof(int16_t) * length);
                to += length;
            }
        }
        uint32_t sums[4];
        uint32_t q = 1;
        if (n.joint[j] == 4) {
            q = 4;
            const uint32_t blocks = neuron.blockEnd - b;
            const int16_t* w0 = n.weights + kWords * b;
            const int16_t* w1 = w0 + kWords * blocks;
            const int16_t* w2 = w1 + kWords * blocks;
            const int16_t* w3 = w2 + kWords * blocks;
            // The high halves' products in sums of their own, shifted once at the end.
            __m256i h0 = _mm256_setzero_si256(), l0 = h0, h1 = h0, l1 = h0, h2 = h0, l2 = h0, h3 = h0, l3 = h0;
            for (uint32_t k = 0; k < blocks; ++k) {
                const __m256i x = Load16(values(n.blockStart[b + k]));
                const std::size_t o = kWords * k;
                l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(x, Load16(w0 + o)));
                l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(x, Load16(w1 + o)));
                l2 = _mm256_add_epi32(l2, _mm256_madd_epi16(x, Load16(w2 + o)));
                l3 = _mm256_add_epi32(l3, _mm256_madd_epi16(x, Load16(w3 + o)));
                if constexpr (kHalves<kForm>) {
                    h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(x, LoadHigh<kForm>(w0 + o)));
                    h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(x, LoadHigh<kForm>(w1 + o)));
                    h2 = _mm256_add_epi32(h2, _mm256_madd_epi16(x, LoadHigh<kForm>(w2 + o)));
                    h3 = _mm256_add_epi32(h3, _mm256_madd_epi16(x, LoadHigh<kForm>(w3 + o)));
                }
            }
            const __m256i s0 = _mm256_add_epi32(l0, _mm256_slli_epi32(h0, 16));
            const __m256i s1 = _mm256_add_epi32(l1, _mm256_slli_epi32(h1, 16));
            const __m256i s2 = _mm256_add_epi32(l2, _mm256_slli_epi32(h2, 16));
            const __m256i s3 = _mm256_add_epi32(l3, _mm256_slli_epi32(h3, 16));
            const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
            const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), t);
            b += 4 * blocks;
        } else {
            __m256i high = _mm256_setzero_si256(), low = _mm256_setzero_si256();
            for (; b < neuron.blockEnd; ++b) {
                const __m256i x = Load16(values(n.blockStart[b]));
                const int16_t* w = n.weights + kWords * b;
                if constexpr (kHalves<kForm>) high = _mm256_add_epi32(high, _mm256_madd_epi16(x, LoadHigh<kForm>(w)));
                low = _mm256_add_epi32(low, _mm256_madd_epi16(x, Load16(w)));
            }
            const __m256i lanes = _mm256_add_epi32(low, _mm256_slli_epi32(high, 16));
            __m128i t = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
            t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
            t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
            sums[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
        }
        // In order: a neuron's pairs may read the one before it.
        for (uint32_t r = 0; r < q; ++r, ++j) {
            const CNeuralNet::NarrowNeuron& m = n.neurons[j];
            uint32_t sum = static_cast<uint32_t>(m.bias) + Finish<kForm>(sums[r]);
            for (; p < m.pairEnd; ++p)
                sum += static_cast<uint32_t>(v[n.pairs[2 * p]]) * static_cast<uint32_t>(n.pairs[2 * p + 1]);
            const int32_t activation = n.sigmaBytes ? ByteActivation(sum, n.sigmaBytes, entries)
                                                    : Activation(sum, sigma, entries);
            if (v) v[n.inputs + j] = activation;
            narrow[n.inputs + j] = static_cast<int16_t>(activation);
        }
    }
}

// The pass over 16-bit values: false, with nothing written, when a value the runs read does not
// fit 16 bits (the 32-bit pass then runs instead).
__attribute__((target("avx2"))) bool PropagateNarrowAvx2(const CNeuralNet::NarrowView& n, int32_t* v, int16_t* narrow,
                                                         const int32_t* sigma, uint32_t first) {
    const uint32_t from = n.readFrom[first], to = n.readTo[first];
    // Sixteen values at a time (a group's net narrows its hundreds of layer activations for every
    // window): the low halves packed, and whether any value leaves 16 bits.
    const __m256i bias = _mm256_set1_epi32(0x8000), high = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i wide = _mm256_setzero_si256();
    uint32_t s = from;
    for (; s + 16 <= to; s += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + s + 8));
        wide = _mm256_or_si256(wide, _mm256_and_si256(_mm256_add_epi32(a, bias), high));
        wide = _mm256_or_si256(wide, _mm256_and_si256(_mm256_add_epi32(b, bias), high));
        // The pack interleaves the 128-bit lanes (a 0-3, b 0-3, a 4-7, b 4-7): put them in order.
        const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(narrow + s), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    uint32_t outside = _mm256_testz_si256(wide, wide) ? 0u : 1u;
    for (; s < to; ++s) {
        const auto x = static_cast<uint32_t>(v[s]);
        outside |= (x + 0x8000u) & 0xFFFF0000u;
        narrow[s] = static_cast<int16_t>(x & 0xFFFFu);
    }
    if (outside) return false;
    WithForm(n.form,
             [&](auto form) { NarrowPass<false, decltype(form)::value>(n, narrow, 0, v, narrow, sigma, first); });
    return true;
}

// The neurons before `count` for up to kMaxSets sets of values at once (kSets, one narrowed
// array each): every block's weights are loaded once for all of them, where one window at a
// time streamed the character net's megabyte of weights from beyond the caches for each. The
// neurons read runs alone. One accumulator a set, the high halves' products shifted into it
// block by block: two a set spill registers.
constexpr uint32_t kMaxSets = 8;

// The packed copy of the runs a packing group reads, taken where its first neuron begins.
inline void PackGroup(const CNeuralNet::NarrowView& n, uint32_t group, int16_t* values) {
    int16_t* to = values + n.packAt;
    for (uint32_t r = n.groupRuns[group - 1]; r < n.groupRuns[group]; ++r) {
        const uint32_t start = n.packRuns[2 * r], length = n.packRuns[2 * r + 1];
        std::memcpy(to, values + start, sizeof(int16_t) * length);
        to += length;
    }
}

// Sums of four sets' lanes, one each.
template <uint32_t kSets>
__attribute__((target("avx2"))) inline void SumLanes(const __m256i* lanes, uint32_t* sums) {
    for (uint32_t q = 0; q < (kSets + 3) / 4; ++q) {
        __m256i four[4];
        for (uint32_t i = 0; i < 4; ++i) four[i] = 4 * q + i < kSets ? lanes[4 * q + i] : _mm256_setzero_si256();
        const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(four[0], four[1]), _mm256_hadd_epi32(four[2], four[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4 * q),
                         _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
    }
}

// Two neurons that read the same blocks (w0 and w1 their weights) over kSets sets: each value
// loaded once for both.
template <WeightForm kForm, uint32_t kSets>
__attribute__((target("avx2"))) inline void PairSums(const int16_t* w0, const int16_t* w1, const uint32_t* starts,
                                                     uint32_t blocks, int16_t* const* narrow, uint32_t* sums0,
                                                     uint32_t* sums1) {
    constexpr std::size_t kWords = kBlockWords<kForm>;
    __m256i a[kSets], c[kSets];
    for (uint32_t s = 0; s < kSets; ++s) a[s] = c[s] = _mm256_setzero_si256();
    for (uint32_t k = 0; k < blocks; ++k) {
        const std::size_t o = kWords * k;
        const __m256i l0 = Load16(w0 + o), h0 = HighOf<kForm>(w0 + o);
        const __m256i l1 = Load16(w1 + o), h1 = HighOf<kForm>(w1 + o);
        const uint32_t start = starts[k];
        for (uint32_t s = 0; s < kSets; ++s) {
            const __m256i x = Load16(narrow[s] + start);
            a[s] = _mm256_add_epi32(a[s], Products<kForm>(x, l0, h0));
            c[s] = _mm256_add_epi32(c[s], Products<kForm>(x, l1, h1));
        }
    }
    uint32_t sa[4 * ((kSets + 3) / 4)], sc[4 * ((kSets + 3) / 4)];
    SumLanes<kSets>(a, sa);
    SumLanes<kSets>(c, sc);
    std::copy(sa, sa + kSets, sums0);
    std::copy(sc, sc + kSets, sums1);
}

template <WeightForm kForm, uint32_t kSets>
__attribute__((target("avx2"))) void LeadingPassSets(const CNeuralNet::NarrowView& n, const int32_t* sigma,
                                                     uint32_t count, int16_t* const* narrow, int32_t* const* out) {
    static_assert(kSets >= 1 && kSets <= kMaxSets);
    const int32_t entries = static_cast<int32_t>(CNeuralNet::kSigmaEntries);
    constexpr std::size_t kWords = kBlockWords<kForm>;
    constexpr uint32_t kLow = kSets < 4 ? kSets : 4, kHigh = kSets - kLow;
    uint32_t b = 0;
    for (uint32_t j = 0; j < count;) {
        const CNeuralNet::NarrowNeuron& neuron = n.neurons[j];
        if (neuron.group != 0 && (j == 0 || n.neurons[j - 1].group != neuron.group))
            for (uint32_t s = 0; s < kSets; ++s) PackGroup(n, neuron.group, narrow[s]);
        uint32_t sums[4][kMaxSets];
        uint32_t q = 1;
        if (n.joint[j] == 4 && j + 4 <= count) {
            // Four neurons of the same blocks, two at a time, the sets four at a time.
            q = 4;
            const uint32_t blocks = neuron.blockEnd - b;
            const int16_t* w = n.weights + kWords * b;
            for (uint32_t p = 0; p < 4; p += 2) {
                const int16_t* w0 = w + kWords * blocks * p;
                const int16_t* w1 = w0 + kWords * blocks;
                PairSums<kForm, kLow>(w0, w1, n.blockStart + b, blocks, narrow, sums[p], sums[p + 1]);
                if constexpr (kHigh > 0)
                    PairSums<kForm, kHigh>(w0, w1, n.blockStart + b, blocks, narrow + kLow, sums[p] + kLow,
                                           sums[p + 1] + kLow);
            }
            b += 4 * blocks;
        } else {
            __m256i sum[kSets];
            for (uint32_t s = 0; s < kSets; ++s) sum[s] = _mm256_setzero_si256();
            for (; b < neuron.blockEnd; ++b) {
                const int16_t* w = n.weights + kWords * b;
                const uint32_t start = n.blockStart[b];
                for (uint32_t s = 0; s < kSets; ++s)
                    sum[s] = _mm256_add_epi32(sum[s], BlockSum<kForm>(Load16(narrow[s] + start), w));
            }
            uint32_t lanes[4 * ((kSets + 3) / 4)];
            SumLanes<kSets>(sum, lanes);
            std::copy(lanes, lanes + kSets, sums[0]);
        }
        for (uint32_t r = 0; r < q; ++r, ++j)
            for (uint32_t s = 0; s < kSets; ++s) {
                const uint32_t total = static_cast<uint32_t>(n.neurons[j].bias) + Finish<kForm>(sums[r][s]);
                const int32_t activation =
                    n.sigmaBytes ? ByteActivation(total, n.sigmaBytes, entries) : Activation(total, sigma, entries);
                narrow[s][n.inputs + j] = static_cast<int16_t>(activation);
                out[s][j] = activation;
            }
    }
}

using LeadingPass = void (*)(const CNeuralNet::NarrowView&, const int32_t*, uint32_t, int16_t* const*, int32_t* const*);

template <WeightForm kForm, std::size_t... k>
constexpr std::array<LeadingPass, sizeof...(k)> LeadingPasses(std::index_sequence<k...>) {
    return {LeadingPassSets<kForm, static_cast<uint32_t>(k + 1)>...};
}

// Every window of RunOverRows through the neurons, its rows widened once; the output neuron's
// activation of each (x 256, as Output gives it).
__attribute__((target("avx2"))) void NarrowWindowsAvx2(const CNeuralNet::NarrowView& n, const int16_t* rows,
                                                       uint32_t width, uint32_t split, uint32_t count, int16_t* narrow,
                                                       const int32_t* sigma, uint32_t outputSlot, int32_t* outputs) {
    for (uint32_t i = 0; i < count; ++i) {
        WithForm(n.form, [&](auto form) {
            NarrowPass<true, decltype(form)::value>(n, rows + std::size_t{i} * width, split, nullptr, narrow, sigma, 0);
        });
        outputs[i] = static_cast<int32_t>(static_cast<uint32_t>(int32_t{narrow[outputSlot]}) << 8);
    }
}

}  // namespace
#endif

namespace {

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace

CNeuralNet::NarrowView CNeuralNet::View() const {
    return {narrowNeurons_.data(),
            blockStart_.data(),
            blockWeights_.data(),
            narrowPairs_.data(),
            readFrom_.data(),
            readTo_.data(),
            groupRuns_.data(),
            packRuns_.data(),
            joint_.data(),
            neurons_,
            inputs_,
            inputs_ + neurons_ + 16,
            form_,
            sigmaBytes_ ? sigmaBytes_->data() : nullptr};
}

bool CNeuralNet::PropagateNarrow(uint32_t first) {
#ifdef KW_NET_X86
    return PropagateNarrowAvx2(View(), values_, narrow_.data(), sigmaTable_->data(), first);
#else
    (void)first;
    return false;
#endif
}

bool CNeuralNet::PropagateLeadingLayer(const int32_t* const* inputs, uint32_t slots, uint32_t sets, uint32_t count,
                                       int32_t* activations, std::vector<int16_t>& scratch) const {
#ifdef KW_NET_X86
    if (!IsReady() || count == 0 || count > leadingRuns_ || leadingReach_[count - 1] > slots || slots > inputs_ ||
        !HasAvx2() || plainSums_ || !narrowReady_ || !narrowTable_)
        return false;
    uint32_t outside = 0;
    for (uint32_t i = 0; i < sets; ++i)
        for (uint32_t k = 0; k < slots; ++k) outside |= (static_cast<uint32_t>(inputs[i][k]) + 0x8000u) & 0xFFFF0000u;
    if (outside) return false;
    // Each set's values narrowed as the pass reads them, with the spare slots and the packed copy.
    const std::size_t width = narrow_.size();
    if (scratch.size() < kMaxSets * width) scratch.assign(kMaxSets * width, 0);
    const NarrowView view = View();
    for (uint32_t first = 0; first < sets; first += kMaxSets) {
        const uint32_t k = std::min(kMaxSets, sets - first);
        int16_t* narrow[kMaxSets] = {};
        int32_t* out[kMaxSets] = {};
        for (uint32_t s = 0; s < k; ++s) {
            narrow[s] = scratch.data() + s * width;
            const int32_t* in = inputs[first + s];
            for (uint32_t q = 0; q < slots; ++q) narrow[s][q] = static_cast<int16_t>(in[q]);
            out[s] = activations + std::size_t{first + s} * count;
        }
        WithForm(form_, [&](auto form) {
            static constexpr auto kPasses = LeadingPasses<decltype(form)::value>(std::make_index_sequence<kMaxSets>());
            kPasses[k - 1](view, sigmaTable_->data(), count, narrow, out);
        });
    }
    return true;
#else
    (void)inputs, (void)slots, (void)sets, (void)count, (void)activations, (void)scratch;
    return false;
#endif
}

void CNeuralNet::PropagateFrom(uint32_t first, std::size_t wordAt) {
    if (!IsReady()) return;
    // A net that reads nothing (the cascade's groups hold a few hundred such, passed on every
    // window) gives what it gave the first time.
    if (readsNothing_ && constantReady_) {
        std::copy(constantValues_.begin() + first, constantValues_.end(), values_ + inputs_ + first);
        lastNarrow_ = constantNarrow_;
        return;
    }
    const bool avx2 = HasAvx2();
    // Where every value read fits 16 bits (the inputs are bytes and a table's activations fit),
    // the 16-bit multiply-adds do half the work of 32-bit products.
    lastNarrow_ = avx2 && !plainSums_ && narrowReady_ && narrowTable_ && PropagateNarrow(first);
    if (!lastNarrow_)
        (avx2 ? PropagateNeuronsAvx2 : PropagateNeuronsPlain)(netData_.data() + wordAt, values_, sigmaTable_->data(),
                                                              first, neurons_, inputs_,
                                                              static_cast<int32_t>(kSigmaEntries));
    if (readsNothing_ && first == 0) {
        constantValues_.assign(values_ + inputs_, values_ + inputs_ + neurons_);
        constantNarrow_ = lastNarrow_;
        constantReady_ = true;
    }
}

void CNeuralNet::Run(const uint8_t* bytes) {
    if (!IsReady()) return;
    for (uint32_t i = 0; i < inputs_; ++i) values_[i] = bytes[i];
    Propagate();
    if (levelsInUse_) Summarize();
}

void CNeuralNet::FillStatsAndRun(const uint8_t* bytes, int32_t a, int32_t b, int32_t c) {
    const uint32_t n = inputs_ - 3;
    for (uint32_t i = 0; i < n; ++i) values_[i] = bytes[i];
    values_[n] = a;
    values_[n + 1] = b;
    values_[n + 2] = c;
    Propagate();
    if (levelsInUse_) Summarize();
}

void CNeuralNet::RunWithMeans(const uint8_t* bytes) {
    if (!IsReady() || inputs_ < 3) return;
    const uint32_t n = inputs_ - 3;
    if (n == 0) return FillStatsAndRun(bytes, 0, 0, 0);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    const uint32_t mean = static_cast<uint32_t>(sum / n);
    uint64_t darkSum = 0, darkN = 0, brightSum = 0, brightN = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] < mean) darkSum += bytes[i], ++darkN;
        else if (bytes[i] > mean) brightSum += bytes[i], ++brightN;
    }
    FillStatsAndRun(bytes, static_cast<int32_t>(mean), static_cast<int32_t>(darkN ? darkSum / darkN : mean),
                    static_cast<int32_t>(brightN ? brightSum / brightN : mean));
}

void CNeuralNet::RunWithExtras(const uint8_t* bytes, int32_t a, int32_t b, int32_t c) {
    if (!IsReady() || inputs_ < 3) return;
    FillStatsAndRun(bytes, a, b, c);
}

void CNeuralNet::RunWithWindowStats(const uint8_t* bytes, int32_t sizeCode) {
    if (!IsReady() || inputs_ < 3) return;
    uint8_t left = 0, right = 0, centre = 0;
    WindowStats(bytes, sizeCode, left, right, centre);
    FillStatsAndRun(bytes, left, right, centre);
}

void CNeuralNet::RunOverRows(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t count, int32_t* outputs) {
    if (count == 0) return;
    const uint64_t slots = uint64_t{width} * height;
    if (!IsReady() || slots > inputs_) {
        std::fill(outputs, outputs + count, 0);
        return;
    }
#ifdef KW_NET_X86
    if (HasAvx2() && !plainSums_ && narrowReady_ && narrowTable_ && feedForward_ && inputReach_ <= slots &&
        !levelsInUse_) {
        // Bytes widened once for all windows; a last block's zero weights read up to 15 slots past.
        const std::size_t values = (std::size_t{count} + height - 1) * width;
        rowValues_.resize(values + 16);
        for (std::size_t i = 0; i < values; ++i) rowValues_[i] = rows[i];
        std::fill(rowValues_.begin() + static_cast<std::ptrdiff_t>(values), rowValues_.end(), int16_t{0});
        NarrowWindowsAvx2(View(), rowValues_.data(), width, static_cast<uint32_t>(slots), count, narrow_.data(),
                          sigmaTable_->data(), inputs_ + neurons_ - outputs_, outputs);
        lastNarrow_ = true;
        return;
    }
#endif
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* window = rows + std::size_t{i} * width;
        for (uint64_t k = 0; k < slots; ++k) values_[k] = window[k];
        Propagate();
        outputs[i] = Output();
    }
}

int32_t CNeuralNet::Output() {
    if (!IsReady()) return 0;
    if (levelsInUse_) {
        Summarize();
        return interpolated_;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(values_[inputs_ + neurons_ - outputs_]) << 8);
}

void CNeuralNet::Summarize() {
    // Needs two outputs and a level for each output and both ends; a net without them
    // reports nothing.
    const uint32_t o = outputs_;
    if (!IsReady() || o < 2 || outputLevels_.size() != std::size_t{o} + 1) {
        interpolated_ = 0;
        confidence_ = 0;
        return;
    }
    const int32_t* out = values_ + inputs_ + neurons_ - o;
    const std::vector<int32_t>& L = outputLevels_;
    uint32_t p = 0;
    for (uint32_t i = 1; i < o; ++i)
        if (out[i] > out[p]) p = i;
    int64_t dA, a, dB, b;
    uint32_t lo, hi;
    if (p == 0) {
        dA = 655, a = out[0], dB = L[1], b = out[1];
        lo = 0, hi = 1;
    } else if (p == o - 1) {
        dA = L[L.size() - 2], a = out[o - 2], dB = 65535, b = out[o - 1];
        lo = o - 2, hi = o - 1;
    } else if (out[p - 1] > out[p + 1]) {
        dA = L[p], a = out[p - 1], dB = (int64_t{L[p]} + L[p + 1]) / 2, b = out[p];
        lo = p - 1, hi = p;
    } else {
        dA = (int64_t{L[p]} + L[p + 1]) / 2, a = out[p], dB = L[p + 1], b = out[p + 1];
        lo = p, hi = p + 1;
    }
    const int64_t a8 = a >> 8, b8 = b >> 8;
    interpolated_ = a8 + b8 == 0 ? 0 : static_cast<int32_t>((dA * a8 + dB * b8) / (a8 + b8));
    const int64_t s = int64_t{out[p]} + int64_t{out[p == lo ? hi : lo]} / 2;
    int64_t penalty = 0;
    for (uint32_t i = 0; i < lo; ++i) penalty += int64_t{lo - i + 1} * out[i];
    for (uint32_t i = hi + 1; i < o; ++i) penalty += int64_t{i - hi + 1} * out[i];
    const int64_t d = (penalty + s) >> 8;
    confidence_ = d == 0 ? 0 : static_cast<int32_t>((((s * 256) / d) >> 8) * ((s + 65536) >> 10));
}

void CNeuralNet::GetOutputs(int32_t* values, uint32_t count) const {
    uint32_t i = 0;
    if (levelsInUse_ && IsReady())
        for (; i < count && i < outputs_; ++i)
            values[i] = static_cast<int32_t>(static_cast<uint32_t>(values_[inputs_ + neurons_ - outputs_ + i]) << 8);
    for (; i < count; ++i) values[i] = -1;
}

void CNeuralNet::SetOutputLevels(const CData& node) {
    outputLevels_.assign(1, 0);
    for (int i = 0; i < node.Count(); ++i) {
        const CData::CValue& v = node.At(i).value;
        outputLevels_.push_back(v.GetType() == CData::dtInt32 ? v.GetInt32() : 0);
    }
    outputLevels_.push_back(65535);
    levelsInUse_ = true;
}

void CNeuralNet::SetSigmaGain(int32_t gain) {
    constantReady_ = false;
    sigmaGain_ = gain;
    sigmaGainF_ = static_cast<float>(gain / 65536.0);
    ComputeSigmaTable();
}

namespace {

const std::shared_ptr<const std::vector<int32_t>>& UnitGainTable();

std::vector<int32_t> SigmaTableOf(float gain) {
    std::vector<int32_t> table(CNeuralNet::kSigmaEntries);
    const double g = gain;
    for (uint32_t k = 0; k < CNeuralNet::kSigmaEntries; ++k) {
        const float t = static_cast<float>(std::clamp(-g * (double(k) - 12000.0) / 1000.0, -40.0, 40.0));
        const long double e = std::exp(t);
        table[k] = static_cast<int32_t>(65536.0L / (1.0L + e)) >> 8;
    }
    return table;
}

}  // namespace

namespace {

// Nearly every net of a model has the gain 1.0: its table is computed once per process and
// shared (a model holds a few hundred nets, each table 24000 exponentials).
const std::shared_ptr<const std::vector<int32_t>>& UnitGainTable() {
    static const std::shared_ptr<const std::vector<int32_t>> unitGain =
        std::make_shared<const std::vector<int32_t>>(SigmaTableOf(1.0f));
    return unitGain;
}

std::vector<uint8_t> BytesOf(const std::vector<int32_t>& table) {
    return std::vector<uint8_t>(table.begin(), table.end());
}

}  // namespace

void CNeuralNet::ComputeSigmaTable() {
    // Its entries are 0 .. 255: they fit 16 bits.
    narrowTable_ = true;
    sigmaTable_ =
        sigmaGain_ == 65536 ? UnitGainTable() : std::make_shared<const std::vector<int32_t>>(SigmaTableOf(sigmaGainF_));
    SetSigmaBytes();
}

void CNeuralNet::SetSigmaBytes() {
    // The 16-bit pass looks its activations up in a table of bytes where they fit one: a
    // quarter of the cache lines, which the weights streaming past would push out.
    static const std::shared_ptr<const std::vector<uint8_t>> unitBytes =
        std::make_shared<const std::vector<uint8_t>>(BytesOf(*UnitGainTable()));
    const std::vector<int32_t>& table = *sigmaTable_;
    if (!std::all_of(table.begin(), table.end(), [](int32_t e) { return e >= 0 && e <= 255; }))
        sigmaBytes_.reset();
    else if (sigmaTable_ == UnitGainTable() || table == *UnitGainTable())
        sigmaBytes_ = unitBytes;
    else
        sigmaBytes_ = std::make_shared<const std::vector<uint8_t>>(BytesOf(table));
}

int32_t CNeuralNet::Sigma(float x) const {
    const float t = std::clamp(-sigmaGainF_ * x, -40.0f, 40.0f);
    return static_cast<int32_t>(65536.0L / (1.0L + static_cast<long double>(std::exp(t))));
}

void CNeuralNet::WindowStats(const uint8_t* pixels, int32_t sizeCode, uint8_t& leftMin, uint8_t& rightMin,
                             uint8_t& centreMax, int32_t stride) {
    const WindowLayout* layout = nullptr;
    for (const WindowLayout& l : kWindows)
        if (l.code == sizeCode) layout = &l;
    if (!layout) {
        leftMin = rightMin = centreMax = 0;
        return;
    }
    const int64_t step = stride == -1 ? layout->width : stride;
    auto at = [&](int r, int c) { return pixels[r * step + c]; };
    uint8_t maxC = 0, minL = 255, minR = 255;
    for (int r = layout->centreRow0; r <= layout->centreRow1; ++r)
        for (int c = layout->centreCol0; c <= layout->centreCol1; ++c) maxC = std::max(maxC, at(r, c));
    for (int r = layout->sideRow0; r <= layout->sideRow1; ++r) {
        for (int c = layout->leftCol0; c <= layout->leftCol1; ++c) minL = std::min(minL, at(r, c));
        for (int c = layout->rightCol0; c <= layout->rightCol1; ++c) minR = std::min(minR, at(r, c));
    }
    leftMin = minL;
    rightMin = minR;
    centreMax = maxC;
}

}  // namespace kwlib
