#pragma once
// Samples a small window of an image through a fixed-point similarity transform (16.16), reading
// two levels of a lazily computed half-resolution pyramid and blending them, so the sampling step
// moves smoothly between scales.
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CKWImageTransform {
public:
  struct TPoint {
    int32_t x = 0, y = 0; // 16.16
  };

  class CMipMapper {
  public:
    // A half-size copy of its parent, computed in 16 x 16 blocks on demand.
    class CMipMap : public CKWImage {
    public:
      CMipMap(const CKWImage* parent, CMipMap* parentLevel, int level, TPoint corner1, TPoint corner2);
      void EnsureRegion(TPoint corner1, TPoint corner2);
      void ComputeBlock(int bx, int by);
      void Invalidate();
      void SetParent(const CKWImage* parent) { parent_ = parent; }
      bool IsComputed(int bx, int by) const;
      int BlocksAcross() const { return blocksAcross_; }
      int BlocksDown() const { return blocksDown_; }

    private:
      const CKWImage* parent_;
      CMipMap* parentLevel_;
      [[maybe_unused]] int level_;
      int blocksAcross_, blocksDown_;
      std::vector<bool> computed_;
    };

    CMipMapper() = default;
    CMipMapper(const CMipMapper&) = delete;
    CMipMapper& operator=(const CMipMapper&) = delete;

    void SetImage(const CKWImage* image);
    // The source for 0, else level n with all its blocks; null without a source.
    const CKWImage* GetLevel(int n);
    // Halves matrix, anchor and region until the largest coefficient is within the limit; returns
    // the level's image and that coefficient.
    const CKWImage* SelectLevel(int32_t matrix[4], TPoint& anchor, TPoint corner1, TPoint corner2, int32_t limit,
                                int32_t& coefficient);
    void Clear() { levels_.clear(); }
    void Invalidate();
    int LevelCount() const { return static_cast<int>(levels_.size()); }
    CMipMap* Level(int index) { return levels_[static_cast<size_t>(index)].get(); }

  private:
    // Level n (1-based) for the region, made or completed.
    CMipMap* Reach(int n, TPoint corner1, TPoint corner2);

    std::vector<std::unique_ptr<CMipMap>> levels_;
    const CKWImage* source_ = nullptr;
    int width_ = 0, height_ = 0;
  };

  CKWImageTransform() = default;
  CKWImageTransform(const CKWImageTransform&) = delete;
  CKWImageTransform& operator=(const CKWImageTransform&) = delete;

  // The image to sample, not owned; the pyramid follows it.
  void SetSource(const CKWImage* source);
  const CKWImage* Source() const { return source_; }
  void SetAnchors(TPoint image, TPoint window) {
    imageAnchor_ = image;
    windowAnchor_ = window;
  }
  TPoint ImageAnchor() const { return imageAnchor_; }
  TPoint WindowAnchor() const { return windowAnchor_; }
  void SetMatrix(int32_t m0, int32_t m1, int32_t m2, int32_t m3) {
    m_[0] = m0;
    m_[1] = m1;
    m_[2] = m2;
    m_[3] = m3;
  }
  const int32_t* Matrix() const { return m_; }
  void SetNormalization(int mode) { mode_ = mode; }

  // tr0 maps to p0 and tr1 to p1; only the x length of tr0 -> tr1 counts. ERange when it is 0.
  void SetFromPoints(TPoint tr0, TPoint p0, TPoint p1, TPoint tr1);
  TPoint MapPoint(TPoint window) const;
  void Scale(int32_t factor);
  void Rotate(int32_t angle);

  // Samples the target's window from the level whose step is within the limit; returns whether any
  // sample fell outside, the level's coefficient through the out argument.
  bool Sample(CKWImage& target, int32_t limit, int32_t& coefficient);
  // The blended patch, and in modes 1 and 2 its statistics.
  void Transform(CKWImage& target);

  float Mean() const { return mean_; }
  float LowerMean() const { return lowerMean_; }
  float UpperMean() const { return upperMean_; }
  CMipMapper& MipMapper() { return mipMapper_; }

private:
  int32_t m_[4] = {65536, 0, 0, 65536};
  const CKWImage* source_ = nullptr;
  CKWImage work1_, work2_;
  TPoint imageAnchor_, windowAnchor_;
  CMipMapper mipMapper_;
  int mode_ = 0;
  float mean_ = 0.0f, upperMean_ = 0.0f, lowerMean_ = 0.0f;
};

} // namespace NBase
