// The plate reader's small feed-forward nets, evaluated in integer arithmetic only: 8-bit
// inputs, fixed-point weights and a table lookup as activation. The nets of one cascade share a
// value pool that holds the inputs followed by the activations of every net, so that a later net
// reads the activations of the nets before it and the input is written once for all of them.
//
// A net is read from a node of the model tree: "netdata" (int8 array of little-endian 32-bit
// words: N neurons, I value slots before the first neuron, O outputs, then the neuron records),
// "Sigma gain" (int32, 16.16, default 1.0) and "Sigma table" (int8 array of 24000 entries, else
// computed from the gain). The model file is read from disk, so its data is checked when it is
// loaded: a header past the data, no output, more outputs than neurons, a record or segment past
// the data, a slot index outside 0 .. I + N - 1, I other than the pool offset in a shared pool, a
// sigma table of another length or a pool too small at Prepare make the net invalid. An invalid
// net reserves no slots and is never evaluated: Output gives 0, so it accepts nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kwlib {

class CData;

// The whole little-endian words of a byte array, as "netdata" and "Sigma table" hold them (a
// trailing part is dropped).
std::vector<int32_t> NetDataWords(const std::vector<int8_t>& bytes);

class CNetValuePool {
public:
    // Most slots one pool holds.
    static constexpr uint32_t kMaxSlots = uint32_t{1} << 22;

    CNetValuePool() = default;
    CNetValuePool(const CNetValuePool&) = delete;
    CNetValuePool& operator=(const CNetValuePool&) = delete;

    // The first reserved slot (the count before the call). A reservation that would pass
    // kMaxSlots reserves nothing; the nets notice at Prepare.
    uint32_t Reserve(uint32_t n);
    // The slot, creating the zeroed array of the reserved count on the first call; null past it.
    int32_t* At(uint32_t slot);
    // Writes count bytes, each widened, from slot on (cut at the array's end); returns count.
    uint32_t SetBytes(uint32_t slot, const uint8_t* bytes, uint32_t count);
    // An 8-bit image row by row into slots 0 .. width x height - 1 (cut at the array's end).
    void SetImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride);
    // count values from slot on (cut at the array's end).
    void SetValues(uint32_t slot, const int32_t* values, uint32_t count);
    void Clear() noexcept;

    uint32_t Reserved() const noexcept { return reserved_; }
    // Slots of the array, 0 before the first At.
    uint32_t Size() const noexcept { return size_; }

private:
    uint32_t reserved_ = 0;
    uint32_t size_ = 0;
    std::unique_ptr<int32_t[]> slots_;
};

class CNeuralNet {
public:
    static constexpr uint32_t kSigmaEntries = 24000;

    CNeuralNet() = default;
    ~CNeuralNet();
    CNeuralNet(const CNeuralNet&) = delete;
    CNeuralNet& operator=(const CNeuralNet&) = delete;

    // Before Load, so that loading reserves the neuron slots in the caller's pool (not owned).
    void BindPool(CNetValuePool* pool);
    // Reads a net node once, reserving its neuron slots in a bound pool when it is valid (see the
    // header comment for what makes it invalid).
    void Load(const CData& node);
    // Binds the values to slot 0 of the pool (a private one when none is bound). Every net of a
    // shared pool is loaded before the first is prepared.
    void Prepare();
    void Propagate();
    // The leading neurons that read slots below `inputSlots` alone (a hidden layer over the
    // inputs), and the words of their records (for SameLeadingNeurons and PropagateReusing).
    uint32_t LeadingInputNeurons(uint32_t inputSlots, std::size_t& words) const;
    // As LeadingInputNeurons, also taking the neurons, outputs aside, that read only slots below
    // `inputSlots` and the neurons before them (hidden layers over hidden layers).
    uint32_t LeadingLayerNeurons(uint32_t inputSlots, std::size_t& words) const;
    // Whether the first `count` neurons (`words` words) are those of `other`, at the same gain
    // (and, where they read neurons, at the same pool offset): over the same inputs they give the
    // same activations.
    bool SameLeadingNeurons(const CNeuralNet& other, uint32_t count, std::size_t words) const;
    // The lowest slot that neuron `first` or a later one reads (Inputs() + Neurons() for none; 0
    // for an invalid net): a caller may leave the slots below it unfilled.
    uint32_t LowestSlotRead(uint32_t first) const;
    // Propagate with the first `count` activations copied from another net's (SameLeadingNeurons
    // over the same inputs): the nets of a cascade share their hidden layers, computed once.
    // Only those from neuron `from` on are copied where the later neurons read none before it
    // (LowestSlotRead(count) - Inputs()); the others keep their values.
    void PropagateReusing(const int32_t* activations, uint32_t count, std::size_t words, uint32_t from = 0);
    // The activations of the neurons, after the input slots.
    const int32_t* Activations() const noexcept { return values_ ? values_ + inputs_ : nullptr; }
    // The first `count` neurons, a hidden layer over the first `slots` input slots
    // (LeadingLayerNeurons), for `sets` sets of them at once: set i's values at inputs[i], its
    // activations (what Activations() holds after Propagate over them) to activations + i x
    // count. Each weight is loaded once for a few sets: the character cascade's layers hold more
    // weights than the caches. Neither the pool nor Activations() change; `scratch` is working
    // memory. False, with nothing written, where only Propagate can compute them (no AVX2, a
    // value beyond 16 bits, a neuron of the layer that reads scattered pairs, a later neuron or
    // a slot from `slots` on below the neurons).
    bool PropagateLeadingLayer(const int32_t* const* inputs, uint32_t slots, uint32_t sets, uint32_t count,
                               int32_t* activations, std::vector<int16_t>& scratch) const;

    // Fill the input slots, propagate and summarize when output levels are in use. Run reads I
    // bytes, the other three I - 3 (and need I > 3; RunWithMeans with I = 3 writes zeros).
    void Run(const uint8_t* bytes);
    void RunWithMeans(const uint8_t* bytes);
    void RunWithExtras(const uint8_t* bytes, int32_t a, int32_t b, int32_t c);
    void RunWithWindowStats(const uint8_t* bytes, int32_t sizeCode);

    // The Output of each of `count` windows of an 8-bit image of rows `width` bytes long, window
    // i its rows i .. i + height - 1, each laid in the input slots as SetImage lays it: the same
    // as filling them and calling Propagate and Output per window (the line nets slide so down a
    // strip). A net whose neurons read only those slots and the neurons before them sums straight
    // from the rows, without the pool; the pool's values are then left as they were. A window
    // wider than the input slots gives outputs of 0.
    void RunOverRows(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t count, int32_t* outputs);
    // 16.16: with output levels the interpolated output, else the first output activation x 256.
    int32_t Output();
    void Summarize();
    int32_t Confidence() const noexcept { return confidence_; }
    uint32_t PoolOffset() const noexcept { return poolOffset_; }
    // Up to count outputs x 256 when output levels are in use; the rest, or all without, -1.
    void GetOutputs(int32_t* values, uint32_t count) const;
    // Levels 0, one per item of the node (int32 value, else 0), 65535; levels in use.
    void SetOutputLevels(const CData& node);
    void SetSigmaGain(int32_t gain);
    int32_t Sigma(float x) const;
    static void WindowStats(const uint8_t* pixels, int32_t sizeCode, uint8_t& leftMin, uint8_t& rightMin,
                            uint8_t& centreMax, int32_t stride = -1);

    bool IsValid() const noexcept { return valid_; }
    bool IsReady() const noexcept { return valid_ && values_ != nullptr; }
    uint32_t Neurons() const noexcept { return neurons_; }
    uint32_t Inputs() const noexcept { return inputs_; }
    uint32_t Outputs() const noexcept { return outputs_; }
    int32_t SigmaGain() const noexcept { return sigmaGain_; }
    const std::vector<int32_t>& SigmaTable() const noexcept { return *sigmaTable_; }
    // Slot 0 of the bound pool (null before Prepare or for an invalid net).
    int32_t* Values() noexcept { return values_; }
    // Propagate always sums in 32 bits, never through the 16-bit multiply-adds (tests compare
    // the two).
    void UsePlainSums(bool plain) noexcept {
        plainSums_ = plain;
        constantReady_ = false;
    }
    // Whether the last pass summed through the 16-bit multiply-adds.
    bool LastPassNarrow() const noexcept { return lastNarrow_; }
    // Whether those keep the weights' high halves as bytes (every weight below 2^23).
    bool ByteHighWeights() const noexcept { return narrowReady_ && form_ == WeightForm::kByteHigh; }
    // Whether they keep each weight as one 16-bit value, its 256ths (every weight a multiple of
    // 256 below 2^23): one multiply-add for 16 weights instead of two.
    bool SixteenBitWeights() const noexcept { return narrowReady_ && form_ == WeightForm::kSixteen; }

private:
    bool Validate() const;
    uint32_t LeadingNeurons(uint32_t inputSlots, bool throughNeurons, std::size_t& words) const;
    void ComputeSigmaTable();
    void SetSigmaBytes();
    void PropagateFrom(uint32_t first, std::size_t wordAt);
    void FillStatsAndRun(const uint8_t* bytes, int32_t a, int32_t b, int32_t c);
    void PrepareNarrowSums();
    bool PropagateNarrow(uint32_t first);
    static bool FitsSixteenBits(const std::vector<int32_t>& values);

    // The records laid out once at load for 16-bit multiply-adds: the runs of consecutive inputs
    // cut into blocks of 16 slots (zero weights past a run's end), each weight split into two
    // 16-bit halves (the high one kept as a byte where every weight is below 2^23), or kept as its
    // 256ths where every weight is a multiple of 256 that fits so; scattered pairs are kept as
    // they are. Consecutive neurons that read the same
    // runs (a hidden layer over a picked window: rows of 12 slots) share a packing: their runs'
    // values are copied end to end once, where the group starts, and their blocks read that copy,
    // so that no block but the last holds zero weights.
public:
    enum class WeightForm : uint8_t { kWide, kByteHigh, kSixteen };
    struct NarrowNeuron {
        int32_t bias;
        uint32_t blockEnd;  // this neuron's blocks end here, its pairs at pairEnd
        uint32_t pairEnd;
        uint32_t group;  // 1 + its packing group, 0 for none
    };
    struct NarrowView {
        const NarrowNeuron* neurons;
        const uint32_t* blockStart;
        const int16_t* weights;
        const int32_t* pairs;
        const uint32_t* readFrom;
        const uint32_t* readTo;
        const uint32_t* groupRuns;  // group g packs runs groupRuns[g] .. groupRuns[g + 1] - 1
        const uint32_t* packRuns;   // per run its first slot and its length
        const uint8_t* joint;       // per neuron: how many from it on (1 .. 4) may be summed together
        uint32_t count;
        uint32_t inputs;
        uint32_t packAt;  // where the packed copy lies in the narrowed values
        WeightForm form;
        const uint8_t* sigmaBytes;  // the sigma table as bytes, null where an entry needs more
    };

private:
    NarrowView View() const;
    std::vector<NarrowNeuron> narrowNeurons_;
    std::vector<uint32_t> blockStart_;
    // Per block 16 low halves, then 16 high halves (as bytes, 8 words, in kByteHigh); in
    // kSixteen the 16 weights' 256ths alone.
    std::vector<int16_t> blockWeights_;
    WeightForm form_ = WeightForm::kWide;
    std::vector<int32_t> narrowPairs_;   // slot, weight
    // Per first neuron j: the slots the runs of neurons j .. N - 1 read, [from, to).
    std::vector<uint32_t> readFrom_;
    std::vector<uint32_t> readTo_;
    std::vector<uint32_t> groupRuns_;
    std::vector<uint32_t> packRuns_;
    // Per neuron j: 4 when j .. j + 3 read the same blocks (of one packing group, or none) and
    // none of them reads neuron j or a later one, so that their sums may load each block once;
    // else 1.
    std::vector<uint8_t> joint_;
    // The values read, narrowed to 16 bits for one pass; 16 spare slots for the last block, then
    // the packed copy of the group being evaluated.
    std::vector<int16_t> narrow_;
    bool narrowReady_ = false;
    // Whether every neuron reads only input slots or the neurons before it, none in pairs, and
    // the input slots it reads end before inputReach_: RunOverRows may then sum from the rows.
    bool feedForward_ = false;
    uint32_t inputReach_ = 0;
    // Whether no neuron reads a slot (each gives its bias's activation, the same every pass), and
    // then, once a pass has computed them, the activations and how that pass summed.
    bool readsNothing_ = false;
    bool constantReady_ = false;
    bool constantNarrow_ = false;
    std::vector<int32_t> constantValues_;
    // The leading neurons that read runs of the inputs and of the neurons before them alone;
    // per neuron of them, the input slots that it and those before it read begin below this.
    uint32_t leadingRuns_ = 0;
    std::vector<uint32_t> leadingReach_;
    std::vector<int16_t> rowValues_;  // the rows of a RunOverRows call, widened
    bool narrowTable_ = true;
    bool plainSums_ = false;
    bool lastNarrow_ = false;

    uint32_t poolOffset_ = 0;
    CNetValuePool* pool_ = nullptr;
    bool ownsPool_ = false;
    std::vector<int32_t> netData_;
    int32_t sigmaGain_ = 65536;
    float sigmaGainF_ = 1.0f;
    int32_t* values_ = nullptr;
    // Shared by every net of one gain: a reader evaluates a few hundred nets, and one table each
    // (96 KB) would not stay in the cache.
    std::shared_ptr<const std::vector<int32_t>> sigmaTable_ = std::make_shared<const std::vector<int32_t>>();
    std::shared_ptr<const std::vector<uint8_t>> sigmaBytes_;
    bool levelsInUse_ = false;
    std::vector<int32_t> outputLevels_;
    int32_t interpolated_ = 0;
    int32_t confidence_ = 65535;
    uint32_t neurons_ = 0;
    uint32_t inputs_ = 0;
    uint32_t outputs_ = 0;
    bool valid_ = false;
};

}  // namespace kwlib
