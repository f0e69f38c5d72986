#include "main/lib/calib/assign_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

namespace {

// y at x on the line through (x0, y0) and (x1, y1), 0 for a vertical line.
float LineValue(float x0, float y0, float x1, float y1, float x) noexcept {
    const CLine2D line(x0, y0, x1, y1, kGeometryTolerance);
    if (std::fabs(line.b) < kGeometryTolerance) return 0;
    return static_cast<float>(-(double{line.a} * x + line.c) / line.b);
}

// `to` at x of `from` in a monotone table, clamped to the end entries.
float MonotonLookup(const std::vector<float>& from, const std::vector<float>& to, float x, float tolerance) {
    if (from.empty()) return 0;
    if (from.size() == 1) return to[0];
    const int i = FindMonotonSegment(from, x);
    if (i < 0) return to[0];
    const std::size_t k = static_cast<std::size_t>(i);
    if (k + 1 >= from.size()) return to.back();
    if (std::fabs(from[k] - from[k + 1]) < tolerance || std::fabs(to[k] - to[k + 1]) < tolerance) return to[k];
    return LineValue(from[k], to[k], from[k + 1], to[k + 1], x);
}

}  // namespace

void CAssignTable::Clear() noexcept {
    m_keys.clear();
    m_values.clear();
}

void CAssignTable::Add(float key, float value) {
    m_keys.push_back(key);
    m_values.push_back(value);
    if (m_minKey > key) m_minKey = key;
    if (key > m_maxKey) m_maxKey = key;
}

void CAssignTable::Print() const {
    std::printf("Print: %3.3f - %3.3f: size:%zu\n", double{m_minKey}, double{m_maxKey}, m_keys.size());
    for (std::size_t i = 0; i < m_keys.size(); ++i) std::printf("\t%3.3f\t%3.3f\n", double{m_keys[i]}, double{m_values[i]});
}

bool CAssignTable::FindAndInterpolate(float& out, float x, const std::vector<float>& searched, const std::vector<float>& results) const {
    const std::size_t n = std::min(searched.size(), results.size());
    if (n < 2) return false;
    for (std::size_t i = 1; i < n; ++i) {
        const float k0 = searched[i - 1], k1 = searched[i];
        if (!((x >= k0 && x <= k1) || (x <= k0 && x >= k1))) continue;
        out = std::fabs(k0 - k1) < m_tolerance ? 0.0f : LineValue(k0, results[i - 1], k1, results[i], x);
        return true;
    }
    return false;
}

float CAssignTable::Interpolate(float x0, float y0, float x1, float y1, float x) const noexcept {
    if (std::fabs(x0 - x1) < m_tolerance) return 0;
    return LineValue(x0, y0, x1, y1, x);
}

float CAssignTable::GetValue(float key) const {
    if (m_keys.empty()) return 0;
    if (m_keys.size() == 1) return m_values[0];
    if (key >= m_maxKey || key <= m_minKey) {
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            if (std::fabs(m_keys[i] - key) < m_tolerance) return m_values[i];
    }
    float out = 0;
    return FindAndInterpolate(out, key, m_keys, m_values) ? out : 0.0f;
}

float CAssignTable::GetKey(float value) const {
    float out = 0;
    if (FindAndInterpolate(out, value, m_values, m_keys)) return out;
    if (m_values.empty()) return 0;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < m_values.size(); ++i)
        if (std::fabs(m_values[i] - value) < std::fabs(m_values[nearest] - value)) nearest = i;
    return m_keys[nearest];
}

float CMonotonAssignTable::GetValue(float key) const { return MonotonLookup(m_keys, m_values, key, m_tolerance); }

float CMonotonAssignTable::GetKey(float value) const { return MonotonLookup(m_values, m_keys, value, m_tolerance); }

int FindMonotonSegment(const std::vector<float>& sequence, float x) {
    if (sequence.empty()) return -1;
    if (sequence.back() > sequence.front()) {
        const auto firstNotSmaller = std::lower_bound(sequence.begin(), sequence.end(), x);
        return static_cast<int>(firstNotSmaller - sequence.begin()) - 1;
    }
    const auto firstSmaller = std::partition_point(sequence.begin(), sequence.end(), [x](float v) { return v >= x; });
    return static_cast<int>(firstSmaller - sequence.begin()) - 1;
}

}  // namespace kwlib
