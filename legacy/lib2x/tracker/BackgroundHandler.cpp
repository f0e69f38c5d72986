/*
 * Runs one of three background models on each frame and passes its primitives through a common
 * filter. Configure prepares all three and picks the mode; Process then feeds only the chosen one,
 * and GetFilledAreaRatio reads the state it left.
 */
#include "legacy/lib2x/tracker/BackgroundHandler.h"

#include <cmath>
#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ScaleDown.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

CBackgroundHandler::CBackgroundHandler() : COsdable("") {
  // Hangs both models below this object's node, so one record collects their output. As members
  // they are destroyed before the COsdable base.
  night_.UseOsdOf(this, "night bck");
  var_.UseOsdOf(this, "var background");
}

CBackgroundHandler::~CBackgroundHandler() = default;

void CBackgroundHandler::Configure(const CRefData& mode, const CRefData& highway, const CRefData& masks, int width,
                                   int height, const CCalibrator2D* calibrator) {
  // A null mode becomes an empty tree, so the defaults apply.
  const CRefData tree = mode ? mode : CRefData();
  simple_.Configure(tree, width, height);

  CRefData running = tree->GetRefData(Token("RunningVarBackground"));
  float sensitivity = 39.0f;
  tree->GetFloat(Token("Sensitivity"), sensitivity, 39.0f);
  // A sensitivity beyond int's range (or not a number) would make the truncation undefined.
  const double s = std::isfinite(sensitivity) ? std::clamp<double>(sensitivity, -1e6, 1e6) : 39.0;
  // Higher sensitivity lowers the threshold: 39 gives 33 - 13 = 20, and 60 gives 13.
  running_var_threshold_ = 33 - static_cast<int>(s) / 3;
  if (masks)
    running->SetRefData(Token("Masks"), masks);
  // Set before var_ is configured, and replaces any Threshold already in the tree.
  running->SetDouble(Token("Threshold"), running_var_threshold_);
  var_.Configure(width, height, running);

  CRefData highwayNight = tree->GetRefData(Token("HighwayNightBackground"));
  if (masks)
    highwayNight->SetRefData(Token("Masks"), masks);
  night_.Configure(highwayNight, highway, width, height, calibrator);

  const std::string type = tree->GetString(Token("DefaultBackgroundType"), "SimpleBackground").c_str();
  // An unknown name selects the simple model.
  mode_ = type == "RunningVarBackground" ? kRunningVar : type == "NightModeThresholdingBackground" ? kNight : kSimple;
  filter_.Configure(calibrator, tree->GetRefData(Token("PrimitiveFilter")), width);
}

void CBackgroundHandler::Process(const TCImageView<TTGray>& gray, int64_t time) {
  // Returns before the filter runs, so Primitives() still holds the previous result.
  if (gray.ptr == nullptr || gray.dx <= 0 || gray.dy <= 0)
    return;
  switch (mode_) {
  case kRunningVar:
    var_.Process(gray, time);
    filter_.Run(var_.Primitives());
    return;
  case kNight:
    night_.Process(gray);
    filter_.Run(night_.Cars());
    return;
  default:
    // A side under 4 would shrink to 0 in the quarter image. The filter runs on an empty list
    // instead, so it does not keep the previous frame's input.
    if (gray.dx < 4 || gray.dy < 4) {
      filter_.Run(none_);
      return;
    }
    quarter_.Create(gray.dx / 4, gray.dy / 4);
    ScaleDownGray(quarter_, gray, 4);
    simple_.Process(quarter_, gray, time);
    filter_.Run(simple_.Polygons());
  }
}

float CBackgroundHandler::GetFilledAreaRatio() const {
  switch (mode_) {
  case kRunningVar:
    return var_.ForegroundFraction();
  case kNight:
    return 0.f;
  default:
    return simple_.FillRatio();
  }
}

} // namespace ynq
