#pragma once
// The figure tracker's background models behind one selector: every configuration configures
// all of them, and each frame the selected one runs and its primitives pass the primitives
// filter. Mode 0 "SimpleBackground", 1 "RunningVarBackground", 2
// "NightModeThresholdingBackground" (the night recogniser's vehicle rectangles; its fill ratio
// is always 0).
#include <cstdint>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/osd/Osd.h"
#include "legacy/lib2x/tracker/NightCarRecogniser.h"
#include "legacy/lib2x/tracker/PrimitivesFilter.h"
#include "legacy/lib2x/tracker/SimpleBackground.h"
#include "legacy/lib2x/tracker/VarBackground.h"

namespace ynq {

class CCalibrator2D;

class CBackgroundHandler : public COsdable {
public:
  enum TMode { kSimple = 0, kRunningVar = 1, kNight = 2 };

  CBackgroundHandler();
  ~CBackgroundHandler() override;

  // `mode` is the tracker's day or night mode tree, `highway` its "HighwaySettings", `masks` its
  // "Masks"; the calibrator may be null.
  void Configure(const CRefData& mode, const CRefData& highway, const CRefData& masks, int width, int height,
                 const CCalibrator2D* calibrator);
  void Process(const TCImageView<TTGray>& gray, int64_t time);
  float GetFilledAreaRatio() const;

  int Mode() const { return mode_; }
  int RunningVarThreshold() const { return running_var_threshold_; }
  const CPrimitivesFilter& Filter() const { return filter_; }
  const CPolygonList& Primitives() const { return filter_.output_; }
  const CSimpleBackground& Simple() const { return simple_; }
  const CVarBackground& RunningVar() const { return var_; }
  const CNightCarRecogniser& Night() const { return night_; }

private:
  int mode_ = kSimple;
  CPrimitivesFilter filter_;
  int running_var_threshold_ = 20;
  CSimpleBackground simple_;
  CVarBackground var_;
  CNightCarRecogniser night_;
  TCImageView<TTGray> quarter_;
  CPolygonList none_;
};

} // namespace ynq
