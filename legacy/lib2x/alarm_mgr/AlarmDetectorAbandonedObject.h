#pragma once
// "AlarmDetectorAbandonedObject": signals when new static objects appear. Two blurred
// backgrounds are kept, a fast one that takes in a newly placed object within seconds and a slow
// one that still shows the scene without it; where their edge structure differs lastingly, a
// candidate rectangle is found, and a rectangle that holds still becomes a watched object: a
// stolen-object detector of its own whose learned reference is the fast background, that is the
// object. An object still there ViolationTimeMs after it was first watched is signalled (code
// 100, with its "Id" and "Rect"); when it leaves, its signal is restored and the slow background
// healed where it stood. Several objects can be watched and in alarm at once.
#include <cstdint>
#include <deque>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorStolenObject.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/FloodFill.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"
#include "legacy/lib2x/vca/SimpleBlurBck.h"

namespace ynq {

// (x, y, width, height) in pixels.
struct TRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int64_t Area() const { return width > 0 && height > 0 ? int64_t{width} * height : 0; }
  bool operator==(const TRect&) const = default;
};

// Whether candidate `a` matches history rectangle `b`: their intersection covers at least
// (1024 - ratio) / 1024 of the rectangle bounding both.
bool RectsMatch(const TRect& a, const TRect& b, int32_t ratio);

// One watched object: a stolen-object detector over the object's rectangle at the abandoned-object
// detector's working size.
class CStolenWrapper : public CAlarmDetectorStolenObject {
public:
  explicit CStolenWrapper(const TCSize& working);

  // The owner's cache, the owner's working size as the only one.
  void SetImageCache(CImageCache* cache, int width, int height) override;
  // The watched area in pixels of the working picture.
  TRect Rect() const;

  int64_t disabled_since_ = 0;
  int64_t created_at_ = 0;
  bool reported_ = false;
  int64_t id_ = 0;

private:
  TCSize working_;
};

class CAlarmDetectorAbandonedObject : public CAlarmDetectorVideo {
public:
  static constexpr const char* kClassName = "AlarmDetectorAbandonedObject";
  static constexpr const char* kDescription = "Signals when new static objects appear.";
  static constexpr int32_t kEventAbandoned = 100;

  // The settings after their derivation; sizes in pixels of the working width.
  struct TSettings {
    float sensitivity = 50, min_detail_amount = 50;
    int32_t min_size = 0, max_size = 0, separation = 0;
    int32_t min_size_virtual = 1024, max_size_virtual = 4096, separation_virtual = 0;
    int32_t lo_edge = 0, hi_edge = 0;
    float rect_error_percent = 30;
    int32_t ratio = 307;
    float fast_weight = 0.02f, slow_weight = 0.001f;
    int64_t exclude_after_restore_ms = 5000, init_time_ms = 3000;
    int32_t min_diff_needed = 20;
    float min_diff_ratio_needed = 0.05f;
    int32_t max_objects = 5, max_extra_objects_to_reset = 10;
    int64_t reset_interval_ms = 5000, history_time_ms = 1000;
    int lower_bound = 0, upper_bound = 0;
  };

  CAlarmDetectorAbandonedObject(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);
  ~CAlarmDetectorAbandonedObject() override;

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  CRefData GetConfig() const override;
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return false; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  CRefData Process(bool& auxChanged, int64_t time) override;
  CRefData ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image) override;
  void SetImageCache(CImageCache* cache, int width, int height) override;

  // The steps of a processed frame, in their order.
  void UpdateBackgrounds(const TCImageView<TTGray>& frame, int64_t time, bool initialising);
  void FlagEdgeChanges();
  void RemoveNoise();
  void AccumulateInTime(int64_t dt);
  void FindChangeRects(const std::vector<TRect>& watched, int64_t time);
  void FindStableRects(int64_t time);

  const TSettings& Settings() const { return settings_; }
  const std::vector<TRect>& Candidates() const { return candidates_; }
  const std::vector<TRect>& Stable() const { return stable_; }
  int64_t ResetSince() const { return reset_since_; }
  // The objects watched now (given-up ones, which still block their area, not counted).
  int WatchedCount() const;
  // The change (255 where the edge structure differs), cleaned change, persistence and lasting
  // change images, for inspection.
  TCImageView<TTGray>& ChangeImage() { return diff_noisy_; }
  TCImageView<TTGray>& CleanedImage() { return diff_; }
  TCImageView<TTGray>& PersistenceImage() { return tdiff_; }
  TCImageView<TTGray>& LastingImage() { return tdiff_bin_; }
  // Appends a candidate list to the history at `time` as FindStableRects does.
  void AddHistory(const std::vector<TRect>& rects, int64_t time) { history_.push_back({rects, time}); }

private:
  struct THistory {
    std::vector<TRect> rects;
    int64_t time;
  };
  CRefData FrameStep(const TCImageView<TTGray>& frame, int64_t time);
  void CreateWatched(int64_t time);
  CRefData UpdateWatched(const TCImageView<TTGray>& frame, int64_t time, float& largest);
  void Heal(const TRect& rect);
  CRefData RectTree(const TRect& rect) const;
  int32_t Virtual(int32_t pixel) const;
  bool Matches(const TTEdge& a, const TTEdge& b) const;

  TSettings settings_;
  std::vector<TCRefPtr<CStolenWrapper>> watched_;
  int64_t next_id_ = 0;
  int64_t current_time_ = 0;
  int64_t first_frame_time_ = -1;
  int64_t last_frame_time_ = -1;
  CVCASimpleBlurBck fast_bck_, slow_bck_;
  TCImageView<TTGray> fast_, slow_;
  TCImageView<TTEdge> fast_edge_, slow_edge_;
  TCImageView<TTGray> diff_noisy_, diff_, tdiff_;
  // The lasting change view inside a buffer SeparationDistance + 1 pixels wider on every side.
  TCImageView<TTGray> tdiff_buffer_, tdiff_bin_;
  CMask mask_;
  TCArray<TPtrPoint, 1> fill_queue_;
  std::vector<TRect> candidates_, stable_;
  std::deque<THistory> history_;
  int64_t reset_since_ = -1;
  CDrawScriptLayer* new_rects_ = nullptr;
  CDrawScriptLayer* stolens_ = nullptr;
  CDrawScriptLayer* texts_ = nullptr;
  int text_y_ = 0;
  void Text(const char* format, int64_t value);
  template <class T>
  void DrawImage(const char* layer, const TCImageView<T>& image, int parameter);
};

} // namespace ynq
