// Tables of (key, value) float pairs that give a value for any key and a key for any value by
// linear interpolation between neighbouring entries. The general table takes entries in any
// order, searches linearly and answers 0 where no pair of neighbours brackets the argument; the
// monotone table expects keys and values that run monotonically in entry order, searches by
// bisection and clamps to its end entries. Neither locks: the owner serialises writes.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kwlib {

class CAssignTable {
public:
    static constexpr float kInitialMinKey = 1e8f;
    static constexpr float kInitialMaxKey = -1e7f;

    virtual ~CAssignTable() = default;

    // Removes the entries; the key range stays as it was.
    void Clear() noexcept;
    void Add(float key, float value);
    std::size_t Size() const noexcept { return m_keys.size(); }
    // (key, value) of entry i, 0 <= i < Size().
    std::pair<float, float> At(int i) const { return {m_keys.at(static_cast<std::size_t>(i)), m_values.at(static_cast<std::size_t>(i))}; }
    float MinKey() const noexcept { return m_minKey; }
    // Starts the key range anew, for a table about to be refilled.
    void SetKeyRange(float minKey, float maxKey) noexcept {
        m_minKey = minKey;
        m_maxKey = maxKey;
    }
    float MaxKey() const noexcept { return m_maxKey; }
    // The range and the entries, on standard output.
    void Print() const;

    // The first segment of `searched` that brackets x, and the interpolated entry of `results`
    // there (0 for a segment of equal ends); false when there is none.
    bool FindAndInterpolate(float& out, float x, const std::vector<float>& searched, const std::vector<float>& results) const;
    // The value at x of the line through (x0, y0) and (x1, y1); 0 when x0 and x1 are equal.
    float Interpolate(float x0, float y0, float x1, float y1, float x) const noexcept;

    virtual float GetValue(float key) const;
    // A key for the value: interpolated where a segment brackets it, otherwise the key of the
    // nearest value; 0 for an empty table.
    virtual float GetKey(float value) const;

protected:
    std::vector<float> m_keys;
    std::vector<float> m_values;
    float m_minKey = kInitialMinKey;
    float m_maxKey = kInitialMaxKey;
    float m_tolerance = 1e-6f;
};

class CMonotonAssignTable : public CAssignTable {
public:
    float GetValue(float key) const override;
    float GetKey(float value) const override;
};

// The index i of the segment [i, i + 1] that holds x in a monotone sequence, by bisection: -1
// before the first element and n - 1 after the last, in entry order, for both directions.
int FindMonotonSegment(const std::vector<float>& sequence, float x);

}  // namespace kwlib
