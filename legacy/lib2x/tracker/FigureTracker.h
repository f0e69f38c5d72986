#pragma once
// The live figure tracker: each frame its background handler segments the luminance into
// foreground primitives, which go to the nearest figure that follows them or start new figures;
// figures without primitives are hidden and forgotten 4 s later, and the tracking rules decide
// which count as tracked. Every configuration and day/night switch starts a 14 s reset while
// the background is learnt; frames are refused before configuration and while disabled.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/osd/Osd.h"
#include "legacy/lib2x/tracker/AssignPrimitivesByMotion.h"
#include "legacy/lib2x/tracker/BackgroundHandler.h"
#include "legacy/lib2x/tracker/Categorisation.h"
#include "legacy/lib2x/tracker/Filters.h"
#include "legacy/lib2x/tracker/PrimitiveColors.h"
#include "legacy/lib2x/tracker/Proximity.h"
#include "legacy/lib2x/tracker/TrackedRules.h"
#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq {
class CCalibrator3D;
}

namespace ynq::tracker {

// "Other", "Human", "Vehicle", "SmallObject" for 1 to 4, else an empty text.
const char* FigureTypeName(int type);
// How far x's outline area is from the nearest area among s's absorbed figures (0 exact, 1024
// and more far off); 0 without snapshots, for a nearest snapshot of ID 0 and for an outline of
// no area.
int AreaMismatch(const CFigure& x, const CFigure& s);

class CFigureTracker : public CTrackerInterface, public COsdable, public CCategorisationSource {
public:
  enum TEnvironment { kIndoor = 0, kOutdoor = 1, kTraffic = 2 };

  explicit CFigureTracker(CCalibrator3D* calibrator);
  ~CFigureTracker() override;

  // `light_mode` 1 is night, anything else day; `environment` -1 keeps the mode trees as given.
  void Configure(int width, int height, const CRefData& configuration, int environment, int light_mode);
  void SetDayMode(int light_mode);
  // The direction line of the night car recogniser from the first polygon of the tree's "Masks".
  void SetDirectionLine(const CRefData& tree);
  // One frame: luminance and the two colour planes, frame time in ms.
  void Track(const TCImageView<TTGray>& plane0, const TCImageView<TTGray>& plane1,
             const TCImageView<TTGray>& plane2, int64_t time);

  CRefData GetConfiguration() override;
  bool IsConfigured() const override { return configured_; }
  int GetTrackerKind() const override { return 1; }
  bool IsInReset() const override;
  bool IsEnabled() const override;
  int64_t GetTimestamp() const override;
  TFigureMap& GetFigures() override { return figures_; }
  int GetStatus() const override;
  int GetGoodness() const override { return 1024; }
  int GetConfigurationCount() const { return configuration_count_; }

  // What the categorisation reads.
  const CMutex& Mutex() const override { return *this; }
  bool CategorisationEnabled() const override { return categorisation_enabled_; }
  const CCalibrator2D* Calibrator() const override;
  const CMetadataFigure* FindFigure(int64_t id) const override;
  bool InSecondMap(int64_t) const override { return false; }

  // Read by tests and the metadata writer.
  bool DayMode() const { return day_mode_; }
  int Environment() const { return environment_; }
  const CRefData& Configuration() const { return configuration_; }
  const CBackgroundHandler& Background() const { return background_handler_; }
  int RevivalWindowMs() const { return revival_window_ms_; }
  int LargestFigureArea() const { return largest_figure_area_; }
  int ShadowLevel() const { return shadow_level_; }
  float FilledAreaRatioLimit() const { return filled_area_ratio_limit_; }
  int LightChangeThreshold() const { return light_change_threshold_; }
  bool ResetOnLightChange() const { return reset_on_light_change_; }
  int64_t ResetTimerMs() const { return reset_timer_ms_; }
  int64_t FrameCounter() const { return frame_counter_; }
  const CFigureProximity& Proximity() const { return proximity_; }
  const CPolygonList& MaskPolygons() const { return mask_polygons_; }
  // The assignment's clock budget per frame (ticks); tests lower it to see it expire.
  uint64_t assignment_budget_ = 10000000;
  // The colour step's budget (ticks); past it the remaining figures keep last frame's colours.
  uint64_t colors_budget_ = 6000000;

protected:
  void ApplyModeSettings();
  void SetUpRuleSet();
  void SetStatus(int status);
  void SetBackgroundType(int type);
  void ResetTracker(const char* reason, int64_t reset_ms);
  bool CalibratorConfigured() const;
  // The frame's drawing: outlines, primitives before and after filtering, figure texts and
  // tracks with their change events.
  void DrawOsd();

  void TrackingStep(int64_t time);
  bool BeginFrame(int64_t time);
  bool ResetStep();
  bool ProcessStep();
  bool MainLoop();
  // The night model's step: lamps given to figures by predicted motion, each frame anew.
  bool TrackNightMode();
  void TrackFiguresByNewPrimitives(TPrimitiveList& unassigned, const TPrimitiveList& primitives);
  void AllPrimitiveLetBeFigure(const TPrimitiveList& primitives);
  CFigure* FindRecentFigureNear(const CPolygon& primitive);
  void DestroyUnwantedFigures();
  // Figures whose outlines come close: one absorbs the other (or only hides it when together
  // they would be too large).
  bool CollusionDetection();
  bool CheckCollision(CFigure& p, CFigure& q);
  // A figure whose primitives fell apart into groups that stay apart is split in two; the part
  // that moves like a figure it absorbed earlier takes that figure's ID back.
  void DivisionDetection();
  bool CheckDivision(int64_t id);
  struct TAbsorbedMatch {
    int64_t id = 0;
    int64_t score = 0;
    bool tracked = false;
  };
  // The absorbed figure whose half-second movement best fits each part's movement from s's
  // previous centroid.
  void MatchAbsorbed(const CFigure& g, const CFigure& s, TAbsorbedMatch& forG, TAbsorbedMatch& forS) const;
  bool RekeyFigure(int64_t from, int64_t to);
  void ExchangePrimitives(int64_t a, int64_t b);
  // Hidden when it has no centroid, went more than `presenceLimit` updates without primitives,
  // is refused by the rules without primitives, or lost them at a mask edge or the border.
  void HideIfUnwanted(CFigure& figure, int presenceLimit);
  bool TouchesMaskOrBorder(const CFigure& figure) const;
  void CommitFigures();
  // With the running-variance model: every visible figure's colours (and shadow class) from the
  // foreground pixels of its primitives that do not look like the background.
  int ProcessColors();
  int32_t FollowingLimit() const;

  CCalibrator3D* calibrator_;
  CBackgroundHandler background_handler_;
  TFigureMap figures_{4000};
  CRefData configuration_;
  int configuration_count_ = 0;
  int environment_ = -1;
  bool day_mode_ = true;
  bool configured_ = false;
  bool disabled_ = true;
  bool categorisation_enabled_ = false;
  bool color_planes_present_ = false;
  int shadow_level_ = 0;
  CPolygonList mask_polygons_;
  CFigureProximity proximity_;
  CTrackedRuleSet rule_set_;
  int largest_figure_area_ = 0;
  int max_frames_without_primitives_ = 15;
  int revival_window_ms_ = 1000;

  int64_t timestamp_ms_ = 0;
  int64_t frame_delta_ms_ = 0;
  int64_t frame_counter_ = 0;

  bool first_frame_pending_ = false;
  int64_t reset_timer_ms_ = 0;
  int64_t last_reset_time_ms_ = 0;
  TCAvgFilter<int> reset_interval_filter_{11};
  int status_ = 0;

  float filled_area_ratio_limit_ = 0.5f;
  int64_t filled_area_hold_ms_ = 500;
  int64_t last_too_big_time_ms_ = 0;

  bool reset_on_light_change_ = false;
  int light_change_threshold_ = 0;
  int brightness_previous_ = -1;
  int brightness_current_ = -1;

  TCImageView<TTGray> planes_[3];

  uint64_t step_count_ = 0;
  uint64_t step_clocks_total_ = 0;
  uint64_t step_clocks_max_ = 0;

  // The frame's primitives: a copy of the handler's, which the figures point into until the
  // next frame.
  CPolygonList frame_primitives_;
  std::vector<int32_t> distances_;
  std::vector<bool> matches_;
  std::vector<int64_t> candidate_ids_;
  CMotionAssignment motion_assignment_;
  std::vector<CFigure*> collision_figures_;
  TCImageView<TTGray> color_foreground_;
  TCImageView<TTGray> color_background_;
  TCArray<TPtrPoint, 1> color_fill_;
};

} // namespace ynq::tracker
