/*
 * Runs the detector through its states on the timestamps the caller passes in. ConfigureStep first
 * derives thresholds, mask and background, then on later calls updates the background and fills
 * the four edge slots; once slot 0 is filled, the state becomes working. From then on Detect
 * compares the newest slot with the oldest, groups differing pixels into blobs and reports them,
 * while memory_ keeps the old magnitudes under reported blobs. Both paths share the elapsed-time
 * counters, and the working images use coordinates of the watched rectangle, not of the frame.
 * Calling ConfigureStep while working starts over.
 */
#include "legacy/lib1x/detectors/appear/AppearDetector.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"

using namespace NBase;

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

AppearDetector::AppearDetector() : clock_(SteadyMs) {}
AppearDetector::~AppearDetector() = default;

// With the state at 0, Detect returns false and the next ConfigureStep configures afresh.
void AppearDetector::Reset() {
  state_ = kNotConfigured;
  areas_.Clear();
}

void AppearDetector::GetConfig(CKWData& out) const {
  out.AddInteger("Area", area_);
  out.AddInteger("Time", time_);
  out.AddInteger("Sensitivity", sensitivity_);
  out.AddKWData("Areas", &areas_);
}

bool AppearDetector::Configure(const CKWData& config, const CKWImage& frame) {
  area_ = config.ReadInteger("Area", 10);
  sensitivity_ = config.ReadInteger("Sensitivity", 50);
  time_ = config.ReadInteger("Time", 1);
  imageWidth_ = config.ReadInteger("Image_width", 0);
  background_ = std::make_unique<CColorBackground>(150, 5, 5);
  backgroundInterval_ = kBackgroundInterval;
  edgeInterval_ = kEdgeInterval;
  const CKWImageImplBase& impl = frame.Checked(626);
  frameWidth_ = impl.GetDxInPixels();
  frameHeight_ = impl.GetDyInPixels();
  areas_.Clear();
  areas_.Assign(&config.ReadKWData("Areas"));
  areaMask_.BuildFromVirtualAreas(frameHeight_, frameWidth_, areas_);
  // Added after the mask is built, so it only shows in GetConfig and the results. The test is for
  // a missing key: an "Areas" that is present but empty gets no addition.
  if (config.IndexOf("Areas") < 0)
    AppendWholeFrameArea(areas_, frameWidth_, frameHeight_);
  // Sensitivity 50 gives 15 and 30, 100 gives 0 and 0, and 0 gives 30 and 60.
  pixelThreshold_ = Saturate(15 * int64_t{100 - int64_t{sensitivity_}} / 50);
  motionThreshold_ = Saturate(15 * int64_t{100 - int64_t{sensitivity_}} / 25);
  // "Area" is the side in percent of the width. The blobs are measured in pixels of the frame this
  // detector sees, which the wrapper takes at a reduced size while "Image_width" is the full one:
  // the minimum is taken in the frame's pixels, or a box of the configured side would need twice
  // that side (at level 1) to count. Without "Image_width" the frame's width is the width.
  const int64_t a = area_, iw = frameWidth_;
  // In 64 bits, saturated: a hostile "Area" or width cannot wrap the minimum around.
  int64_t product = 0;
  // Area 10 at width 352 gives 100 * 123904 / 10000 = 1239.
  minimumArea_ = __builtin_mul_overflow(a * a, iw * iw, &product) ? INT32_MAX : Saturate(product / 10000);
  LogF("min area to detect: %i = (%i*%i/100)^2\n", minimumArea_, frameWidth_, area_);
  LogF("pixel threshold %i, md_pix_thresh %i\n", pixelThreshold_, motionThreshold_);
  // ConfigureStep takes a filled slot 0 as the end of learning, so slots from an earlier run must
  // be emptied.
  for (auto& edges : edges_)
    edges.Resize(0, 0);
  rect_ = areaMask_.GetBoundingRect();
  const int w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
  // Nothing watched inside the frame: nothing to learn.
  if (w < 1 || h < 1)
    return false;
  state_ = kLearning;
  mask_.Resize(w, h);
  for (int y = 0; y < h; ++y)
    std::memset(mask_.Row(y), 0, static_cast<size_t>(w));
  // The mask is 255 in the watched areas and 0 elsewhere, shifted to the rectangle's origin like
  // the crop.
  areaMask_.PaintCropped(mask_.Row(0), mask_.Stride(), w, h, 255, TKWPoint{0, 0});
  // Sensitivity above 100 makes the threshold negative and a very low one takes it past 255; the
  // clamp keeps the byte from wrapping.
  motion_.Configure(static_cast<unsigned>(w), static_cast<unsigned>(h), 5.0,
                    static_cast<uint8_t>(std::clamp(motionThreshold_, 0, 255)));
  motionImage_.Resize(w, h);
  background_->Init(Crop(frame), w, h);
  nextEdge_ = kEdgeImages;
  sinceBackground_ = sinceEdges_ = 0;
  return true;
}

// The returned view points into crop_, so it lasts only until the next call. The size check comes
// first because rect_ was computed for the configured size.
TKWSampleArray AppearDetector::Crop(const CKWImage& frame) {
  const CKWImageImplBase& impl = frame.Checked(626);
  if (impl.GetDxInPixels() != frameWidth_ || impl.GetDyInPixels() != frameHeight_)
    throw ERange(TSourceLocation::At("AppearDetector", 120), "Wrong image sizes");
  CKWImage yuv;
  yuv.ConvertOrMap(pfYUV, frame);
  const TKWSampleArray all = yuv.Checked().View();
  const int w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
  crop_.Resize(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(crop_.Row(y), all.ptr + (static_cast<size_t>(rect_.top + y) * static_cast<size_t>(all.stride) + static_cast<size_t>(rect_.left)) * 4,
                static_cast<size_t>(w) * 4);
  return crop_.View();
}

void AppearDetector::UpdateBackground(const CKWImage& frame, int64_t timeMs) {
  const TKWSampleArray crop = Crop(frame);
  // Motion comes first, as the background update reads the motion image just made.
  motion_.Detect(motionImage_.View(), crop, static_cast<uint64_t>(timeMs));
  background_->Update(crop, motionImage_.View(), 3);
}

void AppearDetector::Edges(TCWorkImage<TEdgeSample>& out) {
  // The background is only read here.
  auto& image = const_cast<TCWorkImage<TTYUV>&>(background_->Image());
  LumaEdgeImage(image.View(), out, false);
}

bool AppearDetector::ConfigureStep(const CKWData& config, const CKWImage& frame, int64_t timeMs) {
  previousTime_ = lastTime_;
  lastTime_ = timeMs;
  if (state_ != kLearning) {
    state_ = kNotConfigured;
    // Errors while configuring become false, whereas those of a learning call below reach the
    // caller.
    try {
      return Configure(config, frame);
    } catch (const EException&) {
      state_ = kNotConfigured;
      return false;
    }
  }
  // The counters grow at the end of a call, so a refresh comes one call after the limit is passed.
  // At 200 ms a frame the counter is 1200 after t = 1200, and the first update runs at 1400.
  if (sinceBackground_ > backgroundInterval_) {
    UpdateBackground(frame, timeMs);
    sinceBackground_ = 0;
  }
  if (sinceEdges_ > edgeInterval_ && nextEdge_ > 0) {
    // Filled from slot 3 down to 0, so the highest slot is the oldest, as Detect expects.
    Edges(edges_[static_cast<size_t>(--nextEdge_)]);
    sinceEdges_ = 0;
  }
  if (!edges_[0].Empty()) {
    // A "Time" of 0 or less would make the intervals 0, and the working remainders divide by them.
    const int64_t factor = std::max(1, time_);
    // "Time" stretches the intervals only once learning is over: 3 gives 3000 and 30000 ms.
    backgroundInterval_ = kBackgroundInterval * factor;
    edgeInterval_ = kEdgeInterval * factor;
    state_ = kWorking;
    memory_.Resize(edges_[0].Width(), edges_[0].Height());
    for (int y = 0; y < memory_.Height(); ++y)
      std::memset(static_cast<void*>(memory_.Row(y)), 0, static_cast<size_t>(memory_.Width()) * sizeof(TTYUV));
    previous_.Clear();
  }
  sinceBackground_ += lastTime_ - previousTime_;
  sinceEdges_ += lastTime_ - previousTime_;
  return true;
}

void AppearDetector::Mark(const TBlob& blob, bool add) {
  // Blob edges are inclusive, hence the - 1.
  const int x0 = std::max(blob.left, 0), x1 = std::min(blob.right, memory_.Width() - 1);
  const int y0 = std::max(blob.top, 0), y1 = std::min(blob.bottom, memory_.Height() - 1);
  for (int y = y0; y <= y1; ++y) {
    TTYUV* row = memory_.Row(y);
    const TEdgeSample* old = edges_[3].Row(y);
    for (int x = x0; x <= x1; ++x) {
      TTYUV& m = row[x];
      if (!add) {
        if (m.u)
          --m.u;
        continue;
      }
      // The magnitude is taken only when the count leaves 0, so it stays that of the scene before
      // the blob.
      if (m.u == 0) {
        m.y = m.x = old[x].magnitude;
        m.v = 200;
      }
      // Stops at 255, since wrapping to 0 would drop the remembered magnitude.
      if (m.u < 255)
        ++m.u;
    }
  }
}

bool AppearDetector::Detect(CKWData& result, const CKWImage& frame, int64_t timeMs) {
  if (state_ != kWorking)
    return false;
  previousTime_ = lastTime_;
  lastTime_ = timeMs;
  if (sinceBackground_ > backgroundInterval_) {
    UpdateBackground(frame, lastTime_);
    // The remainder keeps the overshoot, so refreshes do not drift: 1200 leaves 200.
    sinceBackground_ %= backgroundInterval_;
  }
  if (sinceEdges_ > edgeInterval_) {
    // The oldest image's buffer moves round to slot 0, where Edges overwrites it.
    TCWorkImage<TEdgeSample> oldest = std::move(edges_[3]);
    edges_[3] = std::move(edges_[2]);
    edges_[2] = std::move(edges_[1]);
    edges_[1] = std::move(edges_[0]);
    edges_[0] = std::move(oldest);
    Edges(edges_[0]);
    sinceEdges_ %= edgeInterval_;
  }
  blobs_.BeginFrame();
  const int w = edges_[0].Width(), h = edges_[0].Height();
  const int32_t pt = pixelThreshold_;
  for (int y = 3; y <= h - 4; ++y) {
    const TEdgeSample *e0 = edges_[0].Row(y), *e3 = edges_[3].Row(y);
    const TTYUV* m = memory_.Row(y);
    const uint8_t* inside = mask_.Row(y);
    for (int x = 3; x <= w - 4; ++x) {
      if (!inside[x])
        continue;
      const int32_t n = e0[x].magnitude, o = e3[x].magnitude, s = m[x].y;
      // The memory keeps an object visible after it has entered all four slots. With pt 15, n = o
      // = 60 and s = 30, the first test sees 0, but 30 > 18 still adds the point.
      if (std::abs(n - o) > pt || (m[x].u != 0 && (std::abs(s - n) > pt + 3 || std::abs(s - o) > pt + 3)))
        blobs_.AddPoint(x, y, clock_());
    }
  }
  blobs_.EndFrame();
  const int64_t reportable = minimumArea_ / 10;
  const int64_t now = clock_();
  CKWData items;
  bool detected = false;
  const int64_t width = frameWidth_;
  if (width < 1)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 8));
  // The frame width maps to 16384 units, rounded: 150 of 352 gives 6982. Heights use the width
  // too, so both axes share one scale.
  const auto v = [&](int64_t p) { return Saturate((p * 16384 + width / 2) / width); };
  for (const TBlob& blob : blobs_.Blobs()) {
    if (blob.ExtentArea() < reportable)
      continue;
    Mark(blob, true);
    CKWData item;
    item.AddInteger("x1", v(blob.left + rect_.left));
    item.AddInteger("x2", v(blob.right + rect_.left));
    item.AddInteger("y1", v(blob.top + rect_.top));
    item.AddInteger("y2", v(blob.bottom + rect_.top));
    const bool big = blob.ExtentArea() > minimumArea_;
    item.AddBoolean("Detected", big);
    item.AddInteger("Time", Saturate(now - blob.created));
    items.AppendKWData(&item);
    detected = detected || big;
  }
  // The previous blobs are released after the current ones are added. A blob in both goes 1, 2, 1
  // and never touches 0, which would lose its magnitude.
  for (const TBlob& blob : previous_.Blobs())
    if (blob.ExtentArea() >= reportable)
      Mark(blob, false);
  previous_ = blobs_;
  result.AddKWData("Area", &items);
  result.AddKWData("Areas", &areas_);
  sinceBackground_ += lastTime_ - previousTime_;
  sinceEdges_ += lastTime_ - previousTime_;
  return detected;
}
