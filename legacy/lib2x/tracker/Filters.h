#pragma once
// Sample filters of the tracker: the last n values of a measurement with their running sum (the
// average is the users' sum / count) or their median, and the trapezoid membership of the
// categorisation. No locks: each filter has one owner.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <type_traits>
#include <vector>

namespace ynq {

template <class T>
class TCFilter {
public:
  virtual ~TCFilter() = default;
  virtual void Clear() {
    samples.clear();
    count = 0;
  }
  virtual void SetWindow(int n) {
    window = n;
    TCFilter::Clear();
  }

  std::list<T> samples;
  int count = 0;
  int window = 0;
};

template <class T>
class TCAvgFilter : public TCFilter<T> {
public:
  TCAvgFilter() = default;
  explicit TCAvgFilter(int window) { this->window = window; }

  // Keeps the samples: the filters get their window while still empty.
  void SetWindow(int n) override {
    this->window = n;
    sum = T{};
    last = T{};
  }
  void Clear() override {
    TCFilter<T>::Clear();
    sum = T{};
  }
  void Add(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(v))
        return;
    }
    last = v;
    if (this->count >= this->window && !this->samples.empty()) {
      sum -= this->samples.front();
      this->samples.pop_front();
      --this->count;
    }
    this->samples.push_back(v);
    ++this->count;
    sum += v;
  }
  // sum / count, 0 when empty.
  T GetAverage() const { return this->count == 0 ? T{} : static_cast<T>(sum / static_cast<T>(this->count)); }
  // Position by position from the oldest, the sum of both filters' samples (a shorter list adds
  // 0); the larger window; sums and last values added.
  void MergeFrom(const TCAvgFilter& other) {
    std::list<T> merged;
    auto a = this->samples.cbegin();
    auto b = other.samples.cbegin();
    while (a != this->samples.end() || b != other.samples.end()) {
      T v{};
      if (a != this->samples.end())
        v += *a++;
      if (b != other.samples.end())
        v += *b++;
      merged.push_back(v);
    }
    this->samples = std::move(merged);
    this->count = static_cast<int>(this->samples.size());
    this->window = std::max(this->window, other.window);
    sum += other.sum;
    last += other.last;
  }

  T sum{};
  T last{};
};

class CMedianFilter : public TCFilter<int> {
public:
  virtual int Add(int v);
  int median = 0;
};

// A trapezoid over min <= lower, upper <= max: 0 outside [min, max], 1 on [lower, upper], on
// the edges' lines between.
class CMinMaxMembership {
public:
  CMinMaxMembership(float min, float lower, float upper, float max);
  virtual ~CMinMaxMembership() = default;
  virtual float Evaluate(float x) const;

  float a, b, c, d;
};

} // namespace ynq
