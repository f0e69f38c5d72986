// The background handler configured from any mode, "HighwaySettings" and "Masks" trees, then fed
// frames of random sizes. Its models may refuse a frame with their own exceptions (the motion
// detector's picture-size texts); anything else, or a crash, is a fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/BackgroundHandler.h"

namespace {

struct TReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Gives 0 once the input is used up, so even an empty input builds a full configuration and a
  // started frame is filled to its end.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int16_t Short() { return static_cast<int16_t>(Byte() | Byte() << 8); }
  // Steps of 1/64 from -512 to just under 512, so negative and fractional settings both occur: a
  // short of 96 gives 1.5.
  double Value() { return (Short() / 64.0); }
};

int Token(const char* name) { return ynq::CTokenContainer::Instance().FindOrAddToken(name); }

// Up to three polygons of up to 11 shorts, all under the same unnamed key. Empty arrays and odd
// counts, which leave a coordinate without its partner, are produced as well.
ynq::CRefData Masks(TReader& r) {
  ynq::CRefData masks;
  const int polygons = r.Byte() % 4;
  for (int p = 0; p < polygons; ++p) {
    ynq::TCArray<short, 1> points;
    const int n = r.Byte() % 12;
    points.SetSize(n);
    for (int i = 0; i < n; ++i)
      points[i] = r.Short();
    masks->AddShortArray(ynq::kKeyUnnamed, points);
  }
  return masks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReader r{data, size};
  // The last name differs from the second only in its case.
  static const char* const kTypes[] = {"SimpleBackground", "RunningVarBackground", "NightModeThresholdingBackground",
                                       "runningvarbackground"};
  ynq::CRefData mode, running, filter, highway, line;
  mode->AddString(Token("DefaultBackgroundType"), kTypes[r.Byte() % 4]);
  // The low bit of one byte decides whether a key is present, and its value is read only then;
  // absent keys leave the handler to its own defaults.
  if (r.Byte() & 1)
    mode->AddDouble(Token("Sensitivity"), r.Value());
  static const char* const kRunningKeys[] = {"RunningMeanWeight", "SlowRunningMeanWeight", "RunningVarWeight",
                                             "VarThresholdFactor", "FilterWeight", "FilterThreshold",
                                             "DistanceBetweenOfPointsInPrimitives"};
  for (const char* key : kRunningKeys)
    if (r.Byte() & 1)
      running->AddDouble(Token(key), r.Value());
  for (const char* key : {"MaxRadius", "MaxNumberOfPointsInPrimitives", "MaxBufferCountForVarFiltering"})
    if (r.Byte() & 1)
      running->AddInt(Token(key), r.Short());
  if (r.Byte() & 1)
    running->AddInt64(Token("UpdateFreqMsec"), r.Short());
  running->AddBool(Token("CalcUVColorPlanes"), r.Byte() & 1);
  mode->AddRefData(Token("RunningVarBackground"), running);
  for (const char* key : {"Threshold", "BackgroundSensitivity", "SlowingTime", "FastWeight", "SlowWeight", "UpdateFreqMsec"})
    if (r.Byte() & 1)
      mode->AddInt(Token(key), r.Short());
  filter->AddDouble(Token("MinWidthOfPrimitivePercent"), r.Value());
  filter->AddDouble(Token("MaxWidthOfPrimitivePercent"), r.Value());
  filter->AddBool(Token("UseConvexHulls"), r.Byte() & 1);
  mode->AddRefData(Token("PrimitiveFilter"), filter);
  for (const char* key : {"X0", "Y0", "X1", "Y1"})
    line->AddInt(Token(key), r.Short());
  highway->AddRefData(Token("DirectionLineVirtual"), line);
  const ynq::CRefData masks = Masks(r);

  // The added 1 keeps both sizes above zero: widths 1 to 96, heights 1 to 72.
  const int width = 1 + r.Byte() % 96, height = 1 + r.Byte() % 72;
  // A flat ground (of a scale the input picks) or none, so that the night model runs as well.
  const ynq::test::CFlatGroundCalibrator ground(float(64 + r.Byte() * 8));
  const bool calibrated = r.Byte() & 1;
  // Declared after the ground, the handler is destroyed before it, so the pointer passed to
  // Configure stays valid for the handler's whole life.
  ynq::CBackgroundHandler handler;
  handler.Configure(mode, highway, masks, width, height, calibrated ? &ground : nullptr);
  int64_t time = r.Short();
  for (int frame = 0; frame < 6 && r.at < size; ++frame) {
    // About half of the byte values give a frame of another size than the configured one.
    const bool same = r.Byte() & 1;
    const int w = same ? width : 1 + r.Byte() % 96, h = same ? height : 1 + r.Byte() % 72;
    ynq::TCImageView<ynq::TTGray> image;
    image.Create(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        image.At(x, y).y = r.Byte();
    // Time advances by 0 to 2550, so equal times occur but time never runs backwards.
    time += r.Byte() * 10;
    try {
      // After a refused frame the same handler goes on with the next one, so a throw must leave it
      // usable, including for the ratio read below.
      handler.Process(image, time);
    } catch (const ynq::CException&) {
    }
    (void)handler.GetFilledAreaRatio();
  }
  return 0;
}
