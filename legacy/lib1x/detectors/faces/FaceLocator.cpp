/*
 * Slides the filter window over the pyramid levels of a frame, turns each hit into a candidate in
 * full-resolution coordinates, then refines and judges the candidates one after another.
 * LoadParameters and LoadNetworks may come in either order, but both must succeed before
 * LocateFaces runs; SuppressOverlaps is a separate step for the caller afterwards. The transform
 * a_ is shared working state: SetTransform places it on a candidate, SampleInputs reads through
 * it, and MapFinePoints reads the corrected placement back. Coordinates, network scores and
 * thresholds are 16.16 fixed point, with sums and products widened to 64 bits.
 */
#include "legacy/lib1x/detectors/faces/FaceLocator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

namespace {

using TPoint = CKWImageTransform::TPoint;

// Reads whole pixels into 16.16, so 3 becomes 196608. The shift is done unsigned because shifting
// a negative signed value left is not defined in older C++ standards; -1 still comes out as
// -65536.
TPoint Fixed(const CKWData& tree, const char* x, const char* y) {
  return TPoint{static_cast<int32_t>(static_cast<uint32_t>(tree.ReadInteger(x, 0)) << 16),
                static_cast<int32_t>(static_cast<uint32_t>(tree.ReadInteger(y, 0)) << 16)};
}

// The key holds tenths of a degree and the result is radians in 16.16: 300 is 30 degrees, about
// 0.5236 radians, which gives 34313.
int32_t Radians(const CKWData& tree, const char* key) {
  const double v = tree.ReadInteger(key, 0);
  return static_cast<int32_t>(std::trunc(v * 65536.0 / 10 * static_cast<double>(3.1415f) / 180));
}

// Window pixels to 16.16, so -4.0 becomes -262144. The clamp comes first because converting a
// double outside the int32 range is undefined.
int32_t Shift(const CKWData& tree, const char* key) {
  const double v = std::clamp(tree.ReadDouble(key, 0.0) * 65536, -2147483648.0, 2147483647.0);
  return static_cast<int32_t>(std::trunc(v));
}

// The window's network from "<name>.net" and its description from "<name>.pas"; the .pas tree
// through pas for the stage keys. False when an entry or "dbheader" is missing.
bool LoadWindow(TNetWindow& w, const CKWData& data, const std::string& name, bool withImage, const CKWData** pas) {
  const int net = data.IndexOf((name + ".net").c_str());
  const int desc = data.IndexOf((name + ".pas").c_str());
  // Both entries and the header are checked before w is touched, so a missing one leaves the
  // window as it was.
  if (net < 0 || desc < 0) return false;
  const CKWData& header = data.GetKWDataAt(desc);
  if (header.IndexOf("dbheader") < 0) return false;
  if (!w.network) w.network = std::make_unique<CNeuralNet>();
  w.network->Load(data.GetKWDataAt(net));
  const CKWData& db = header.ReadKWData("dbheader");
  // A missing size reads as 0, which Fits() refuses later; loading itself still goes on.
  w.resx = db.ReadInteger("resx", 0);
  w.resy = db.ReadInteger("resy", 0);
  w.tr0 = Fixed(db, "tr0_x", "tr0_y");
  w.tr1 = Fixed(db, "tr1_x", "tr1_y");
  w.normalization = db.ReadInteger("normalization", 1);
  // The filter asks for no image because the scan copies its pixels straight from a pyramid level.
  if (withImage) {
    // A window of hostile size gets no image; Fits() refuses it.
    if (w.resx > 0 && w.resy > 0 && static_cast<int64_t>(w.resx) * w.resy <= CNeuralNet::kMaxNeurons)
      w.sample.CreateBySizeInPixels(1, w.resx, w.resy);
    else
      w.sample.FreeImage();
  }
  // This points into the caller's tree rather than to a copy, so it must be used while data is
  // alive.
  if (pas) *pas = &header.ReadKWData("pcparams");
  return true;
}

// Length in pixels of a 16.16 vector. It takes 64-bit differences because subtracting two int32
// coordinates can overflow.
float Length(int64_t dx, int64_t dy) {
  const float x = static_cast<float>(dx) / 65536.0f, y = static_cast<float>(dy) / 65536.0f;
  return std::sqrt(x * x + y * y);
}

} // namespace

// The order matters: Loaded() guards the network pointer, and the sign tests keep two negative
// sizes from multiplying to a plausible count. A 10 x 10 window needs 103 inputs.
bool TNetWindow::Fits() const {
  return Loaded() && resx > 0 && resy > 0 && static_cast<int64_t>(resx) * resy + 3 == network->InputCount();
}

// The maps start as small placeholders because LocateFaces fetches the map of a level even with
// the motion filter off, and CreateMotionMap compares sizes with the existing image.
CFaceLocator::CFaceLocator()
    : a_(std::make_unique<CKWImageTransform>()), b_(std::make_unique<CKWImageTransform>()),
      frameA_(std::make_unique<CKWImage>()), frameB_(std::make_unique<CKWImage>()) {
  for (CKWImage& m : motionMaps_) m.CreateBySizeInPixels(1, 10, 10);
}

bool CFaceLocator::LoadParameters(const CKWData& p) {
  for (int i = 0; i < 3; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "PosCycle%d", i);
    stages_[i].posCycle = p.ReadInteger(key, 0);
  }
  // The raw values are kept for the range check below, since the capped members would hide a level
  // of 11. The cap matches the highest index of motionMaps_.
  const int32_t start = p.ReadInteger("DecLevel_Start", 0), end = p.ReadInteger("DecLevel_End", 0);
  decLevelStart_ = std::min(start, 10);
  decLevelEnd_ = std::min(end, 10);
  filterTreshold_ = p.ReadInteger("FilterTreshold", 0);
  verifyTreshold_ = p.ReadInteger("VerifyTreshold", 0);
  genderTreshold_ = p.ReadInteger("GenderTreshold", 0);
  filterStepX_ = p.ReadInteger("FilterStep_x", 0);
  filterStepY_ = p.ReadInteger("FilterStep_y", 0);
  enableMotionFilter_ = p.ReadBoolean("EnableMotionFilter", false);
  // Only the low byte is kept, so 300 becomes 44.
  motionFilterTreshold_ = static_cast<uint8_t>(p.ReadInteger("MotionFilterTreshold", 0) & 0xff);
  paramsError_ = nullptr;
  // A step below 1 would keep the scan loops from advancing.
  if (filterStepX_ < 1 || filterStepY_ < 1) paramsError_ = "FilterStep_x and FilterStep_y must be at least 1";
  else if (start < 0 || start > 10 || end < 0 || end > 10) paramsError_ = "DecLevel_Start and DecLevel_End must lie in 0..10";
  return paramsError_ == nullptr;
}

// The error is set before anything loads and cleared after the last window, so an early return or
// an exception midway leaves the locator refusing to run. An entry that exists but holds an empty
// network does not stop loading; NetworkProblem decides whether that is acceptable.
bool CFaceLocator::LoadNetworks(const CKWData& data) {
  networksError_ = "a network window is missing";
  const CKWData* pas = nullptr;
  if (!LoadWindow(filter_, data, "fil", false, nullptr)) return false;
  if (!LoadWindow(verify_, data, "ver", true, nullptr)) return false;
  // The second verifier has no window description of its own because it runs on the inputs sampled
  // for the first.
  const int ver2 = data.IndexOf("ver2.net");
  if (ver2 < 0) return false;
  ver2_.Load(data.GetKWDataAt(ver2));
  for (int i = 1; i <= 3; ++i) {
    TFacePositionStage& s = stages_[i - 1];
    const std::string n = std::to_string(i);
    if (!LoadWindow(s.size, data, "siz" + n, true, &pas)) return false;
    s.sizeMulMin = pas->ReadInteger("sizemulmin", 0);
    s.sizeMulMax = pas->ReadInteger("sizemulmax", 0);
    s.sizePivot = Fixed(*pas, "permrefx", "permrefy");
    if (!LoadWindow(s.rotation, data, "rot" + n, true, &pas)) return false;
    s.rotationMin = Radians(*pas, "rotationmin");
    s.rotationMax = Radians(*pas, "rotationmax");
    s.rotationPivot = Fixed(*pas, "permrefx", "permrefy");
    if (!LoadWindow(s.shiftX, data, "movx" + n, true, &pas)) return false;
    s.shiftXMin = Shift(*pas, "shiftxmin");
    s.shiftXMax = Shift(*pas, "shiftxmax");
    if (!LoadWindow(s.shiftY, data, "movy" + n, true, &pas)) return false;
    s.shiftYMin = Shift(*pas, "shiftymin");
    s.shiftYMax = Shift(*pas, "shiftymax");
  }
  if (!LoadWindow(gender_, data, "gender", true, nullptr)) return false;
  if (!LoadWindow(age_, data, "age", true, nullptr)) return false;
  networksError_ = nullptr;
  return NetworkProblem() == nullptr;
}

const char* CFaceLocator::ConfigError() const {
  const char* problem = ConfigProblem();
  return problem ? problem : "";
}

const char* CFaceLocator::ConfigProblem() const { return paramsError_ ? paramsError_ : NetworkProblem(); }

// The filter is required, while an empty verification network is allowed and switches off the
// whole verification step, so ver2, gender and age are then not checked. Positioning windows are
// optional one by one, and their ranges and reference points matter just where the stage has
// cycles to run.
const char* CFaceLocator::NetworkProblem() const {
  if (networksError_) return networksError_;
  if (!filter_.Fits()) return "the filter network is missing or does not fit its window";
  if (verify_.Loaded()) {
    if (!verify_.Fits()) return "the verification network does not fit its window";
    if (ver2_.IsEmpty() || ver2_.InputCount() != verify_.network->InputCount())
      return "the second verification network is missing or does not fit the verification window";
    if (!gender_.Fits() || !age_.Fits()) return "the gender or age network is missing or does not fit its window";
  }
  for (const TFacePositionStage& s : stages_) {
    for (const TNetWindow* w : {&s.size, &s.rotation, &s.shiftX, &s.shiftY})
      if (w->Loaded() && !w->Fits()) return "a positioning network does not fit its window";
    if (s.size.Loaded() && s.posCycle > 0 && (s.sizeMulMin <= 0 || s.sizeMulMax <= 0))
      return "size factors must be above 0 percent";
    // The two points must differ in x; a difference in y alone is not enough.
    for (const TNetWindow* w : {&s.size, &s.rotation, &s.shiftX, &s.shiftY})
      if (w->Loaded() && s.posCycle > 0 && w->tr1.x == w->tr0.x) return "a window's reference points have no length";
  }
  if (verify_.Loaded() && verify_.tr1.x == verify_.tr0.x) return "a window's reference points have no length";
  return nullptr;
}

void CFaceLocator::LocateFaces(const CKWImage& frame) {
  // Refused before any state changes, so the candidates of the previous frame survive the
  // exception.
  if (const char* problem = ConfigProblem()) throw ERange(TSourceLocation::At("FaceLocator", 100), problem);
  const CKWImageImplBase& f = frame.Checked(612);
  if (f.GetPixelFormat() != 1) throw EFormat(TSourceLocation::At("FaceLocator", 101));
  profiler_.Start("LocateFaces^total");
  profiler_.Start("LocateFaces^decimalas");
  // The last frame's pyramid moves to b_ for comparison and the older one is reused for the new
  // frame. Image and transform are swapped together because each transform's source is its partner
  // image.
  if (enableMotionFilter_) {
    std::swap(a_, b_);
    std::swap(frameA_, frameB_);
  }
  // The transform is given this copy, so the previous pixels are still there at the next call even
  // if the caller reuses its buffer.
  CKWImage::Copy(*frameA_, frame);
  a_->SetSource(frameA_.get());
  a_->MipMapper().GetLevel(decLevelStart_);
  profiler_.Stop("LocateFaces^decimalas");

  // Faces in regions without change are not found again by the scan, so accepted ones are carried
  // over and start from their last fine position. Rejected and suppressed ones are dropped. A
  // carried face can be joined by a new hit on the same spot, which SuppressOverlaps can thin out.
  if (enableMotionFilter_) {
    candidates_.erase(std::remove_if(candidates_.begin(), candidates_.end(), [](const TFaceCandidate& c) { return c.state != 0; }),
                      candidates_.end());
    for (TFaceCandidate& c : candidates_) {
      c.coarseP0x = c.fineP0x, c.coarseP0y = c.fineP0y, c.coarseP1x = c.fineP1x, c.coarseP1y = c.fineP1y;
    }
  } else {
    candidates_.clear();
  }

  profiler_.Start("LocateFaces^total net run");
  profiler_.Start("LocateFaces^filter");
  const int resx = filter_.resx, resy = filter_.resy;
  std::vector<uint8_t> window(static_cast<size_t>(resx) * static_cast<size_t>(resy));
  // Runs from the start level down to the end level, coarse to fine; a start below the end scans
  // nothing.
  for (int level = decLevelStart_; level >= decLevelEnd_; --level) {
    const CKWImage* img = a_->MipMapper().GetLevel(level);
    const CKWImageImplBase& L = img->Checked(613);
    const int W = L.GetDxInPixels(), H = L.GetDyInPixels();
    if (enableMotionFilter_) CreateMotionMap(level);
    const CKWImageImplBase& map = motionMaps_[static_cast<size_t>(level)].Checked(614);
    const int64_t s = int64_t{1} << level;
    // The bounds are strict, so a 22 x 16 level with a 10 x 10 window gives 12 x 6 positions. A
    // level no larger than the window gives none.
    for (int y = 0; y < H - resy; y += filterStepY_)
      for (int x = 0; x < W - resx; x += filterStepX_) {
        if (enableMotionFilter_ && *map.GetPtr(x, y) < motionFilterTreshold_) continue;
        // Packs the patch without gaps, because consecutive rows of the level lie further apart
        // than resx bytes.
        for (int r = 0; r < resy; ++r) std::memcpy(window.data() + static_cast<size_t>(r) * resx, L.GetPtr(x, y + r), static_cast<size_t>(resx));
        filter_.network->EvaluateWindow(window.data(), window.size());
        const int32_t score = filter_.network->Output(0);
        if (score < filterTreshold_) continue;
        TFaceCandidate c;
        c.filterScore = score;
        // Level pixels are scaled by 2^level: at level 2, x = 10 with a reference point at 5 gives
        // 40 + 20 = 60 full-resolution pixels.
        c.coarseP0x = static_cast<int32_t>(((s * x) << 16) + filter_.tr0.x * s);
        c.coarseP0y = static_cast<int32_t>(((s * y) << 16) + filter_.tr0.y * s);
        c.coarseP1x = static_cast<int32_t>(((s * x) << 16) + filter_.tr1.x * s);
        c.coarseP1y = static_cast<int32_t>(((s * y) << 16) + filter_.tr1.y * s);
        // Positioning starts from these points, and with no cycles they stay the final answer.
        c.fineP0x = c.coarseP0x, c.fineP0y = c.coarseP0y, c.fineP1x = c.coarseP1x, c.fineP1y = c.coarseP1y;
        if (candidates_.size() == candidates_.capacity()) candidates_.reserve(candidates_.size() + 100);
        candidates_.push_back(c);
      }
  }
  profiler_.Stop("LocateFaces^filter");
  profiler_.Start("LocateFaces^finepos");
  for (TFaceCandidate& c : candidates_)
    if (c.state == 0) FinePosition(c);
  profiler_.Stop("LocateFaces^finepos");
  profiler_.Start("LocateFaces^verify");
  // Without a verification network the candidates keep state 0 and count as accepted.
  if (verify_.Loaded())
    for (TFaceCandidate& c : candidates_) Verify(c);
  profiler_.Stop("LocateFaces^verify");
  profiler_.Stop("LocateFaces^total net run");
  profiler_.Stop("LocateFaces^total");
}

// lstat looks at the link itself, so a link, directory or device is turned down before writing. A
// path that does not exist yet goes through.
bool CFaceLocator::SaveProfile(const char* path) const {
  struct stat st {};
  if (path == nullptr || (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode))) return false;
  profiler_.SaveToFile(path);
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Builds the level's map of absolute differences from the previous frame, then spreads them by a
// running maximum along rows and then columns. With both steps at 1, the entry at a scan position
// ends as the largest change inside its window, so the scan needs a single lookup.
void CFaceLocator::CreateMotionMap(int level) {
  profiler_.Start("CreateMotionMap");
  // Stops the timer on each way out, including the early return and exceptions.
  struct TStop {
    CProfiler& p;
    ~TStop() { p.Stop("CreateMotionMap"); }
  } stop{profiler_};
  const CKWImageImplBase& cur = a_->MipMapper().GetLevel(level)->Checked(620);
  CKWImage& mapImage = motionMaps_[static_cast<size_t>(level)];
  const int W = cur.GetDxInPixels(), H = cur.GetDyInPixels();
  if (mapImage.Impl()->GetDxInPixels() != W || mapImage.Impl()->GetDyInPixels() != H) mapImage.CreateBySizeInPixels(1, W, H);
  const CKWImageImplBase& map = mapImage.Checked(621);
  const CKWImage* prevImage = b_->Source() ? b_->MipMapper().GetLevel(level) : nullptr;
  // With no comparable previous level, every entry becomes 255. The threshold is a byte and cannot
  // exceed that, so each window is scanned.
  if (prevImage == nullptr || !prevImage->IsAssigned() || prevImage->Impl()->GetDxInPixels() != W ||
      prevImage->Impl()->GetDyInPixels() != H) {
    for (int y = 0; y < H; ++y) std::memset(map.GetPtr(0, y), 255, static_cast<size_t>(W));
    return;
  }
  const CKWImageImplBase& prev = *prevImage->Impl();
  for (int y = 0; y < H; ++y) {
    const uint8_t* c = cur.GetPtr(0, y);
    const uint8_t* p = prev.GetPtr(0, y);
    uint8_t* m = map.GetPtr(0, y);
    for (int x = 0; x < W; ++x) m[x] = static_cast<uint8_t>(std::abs(c[x] - p[x]));
  }
  const int resx = filter_.resx, resy = filter_.resy;
  // Works in place because x ascends: each maximum reads entries at x and to its right, which are
  // not yet replaced. Differences 0 0 9 0 with resx 3 give 9 at x = 0. The column pass relies on
  // the same order in y.
  for (int y = 0; y < H; y += filterStepY_) {
    uint8_t* m = map.GetPtr(0, y);
    for (int x = 0; x < W - resx; x += filterStepX_) m[x] = *std::max_element(m + x, m + x + resx);
  }
  for (int y = 0; y < H - resy; y += filterStepY_)
    for (int x = 0; x < W - resx; x += filterStepX_) {
      uint8_t best = 0;
      for (int r = 0; r < resy; ++r) best = std::max(best, *map.GetPtr(x, y + r));
      *map.GetPtr(x, y) = best;
    }
}

// The arguments run window, image, image, window. All four have the same type, so a mix-up would
// still compile.
void CFaceLocator::SetTransform(const TNetWindow& w, const TFaceCandidate& c) {
  a_->SetFromPoints(w.tr0, TPoint{c.fineP0x, c.fineP0y}, TPoint{c.fineP1x, c.fineP1y}, w.tr1);
}

// Needs a_ placed beforehand. The target network is a parameter so that the caller chooses whose
// input layer is filled.
void CFaceLocator::SampleInputs(TNetWindow& w, CNeuralNet& net) {
  a_->SetNormalization(w.normalization);
  a_->Transform(w.sample);
  // Row by row: rows carry alignment bytes when resx is no multiple of 4.
  const CKWImageImplBase& s = w.sample.Checked(630);
  int32_t* in = net.Layer(0);
  for (int y = 0; y < w.resy; ++y) {
    const uint8_t* row = s.GetPtr(0, y);
    for (int x = 0; x < w.resx; ++x) *in++ = row[x];
  }
  // The pointer now stands just past the pixels, so these are the last three inputs, 100 to 102
  // for a 10 x 10 window. The statistics are read after Transform so that they belong to this
  // patch.
  in[0] = static_cast<int32_t>(a_->Mean());
  in[1] = static_cast<int32_t>(a_->LowerMean());
  in[2] = static_cast<int32_t>(a_->UpperMean());
}

int32_t CFaceLocator::EvaluateSample(TNetWindow& w, CNeuralNet& net) {
  SampleInputs(w, net);
  net.Evaluate();
  return net.Output(0);
}

int32_t CFaceLocator::RunWindow(TNetWindow& w, const TFaceCandidate& c) {
  SetTransform(w, c);
  return EvaluateSample(w, *w.network);
}

// Reads back where the adjusted transform now puts the window's reference points. It must get the
// same window that SetTransform was given, or the points of another geometry would be stored.
void CFaceLocator::MapFinePoints(const TNetWindow& w, TFaceCandidate& c) const {
  const TPoint p0 = a_->MapPoint(w.tr0), p1 = a_->MapPoint(w.tr1);
  c.fineP0x = p0.x, c.fineP0y = p0.y, c.fineP1x = p1.x, c.fineP1y = p1.y;
}

// Each cycle corrects size, rotation, x and y in turn, and each step samples afresh at the points
// the previous one left. Half of the measured error is applied at a time, so further cycles close
// in on the position.
void CFaceLocator::FinePosition(TFaceCandidate& c) {
  for (int k = 0; k < 3; ++k) {
    TFacePositionStage& st = stages_[k];
    const int64_t s0x = c.fineP0x, s0y = c.fineP0y, s1x = c.fineP1x, s1y = c.fineP1y;
    for (int cycle = 0; cycle < st.posCycle; ++cycle) {
      // Anchors the transform at the pivot, so that the following Scale or Rotate turns about that
      // point. The pivot is mapped through the current placement first, which leaves the placement
      // itself unchanged.
      auto pivotRun = [&](TNetWindow& w, TPoint pivot) {
        SetTransform(w, c);
        a_->SetAnchors(a_->MapPoint(pivot), pivot);
        return EvaluateSample(w, *w.network);
      };
      if (st.size.Loaded()) {
        const int64_t out = pivotRun(st.size, st.sizePivot);
        // The output, with 65536 as 1.0, interpolates between the limits in percent: 50 to 200 at
        // 0.5 gives 125.
        const int64_t v = st.sizeMulMin + ((static_cast<int64_t>(st.sizeMulMax) - st.sizeMulMin) * out) / 65536;
        const float f = static_cast<float>(v) / 100.0f;
        // Guards the division below against a factor of zero or less.
        if (f > 0.0f) {
          // Averages the full correction 1/f with 1: a factor of 1.25 gives (0.8 + 1) / 2 = 0.9,
          // passed as 58982.
          a_->Scale(static_cast<int32_t>(std::trunc((1.0f / f + 1.0f) * 0.5 * 65536)));
          MapFinePoints(st.size, c);
        }
      }
      if (st.rotation.Loaded()) {
        const int64_t out = pivotRun(st.rotation, st.rotationPivot);
        const int64_t a = st.rotationMin + ((static_cast<int64_t>(st.rotationMax) - st.rotationMin) * out) / 65536;
        // Turns back by half the measured angle: 0.1 radians measured gives -0.05.
        a_->Rotate(static_cast<int32_t>(-(a / 2)));
        MapFinePoints(st.rotation, c);
      }
      for (int axis = 0; axis < 2; ++axis) {
        TNetWindow& w = axis == 0 ? st.shiftX : st.shiftY;
        if (!w.Loaded()) continue;
        const int64_t lo = axis == 0 ? st.shiftXMin : st.shiftYMin, hi = axis == 0 ? st.shiftXMax : st.shiftYMax;
        const int64_t out = RunWindow(w, c);
        // Half the measured shift in window pixels: a range of -4 to 8 at output 0.75 measures 5
        // and yields 2.5.
        const int64_t d = (lo + ((hi - lo) * out) / 65536) / 2;
        TPoint anchor = a_->WindowAnchor();
        (axis == 0 ? anchor.x : anchor.y) = static_cast<int32_t>((axis == 0 ? anchor.x : anchor.y) - d);
        // The image anchor stays while the window anchor moves by -d, so the reference points land
        // d window pixels further along that window axis.
        a_->SetAnchors(a_->ImageAnchor(), anchor);
        MapFinePoints(w, c);
      }
    }
    // Sums how far both points ended from where the stage began, not the path between: 8 pixels
    // each gives 16. SuppressOverlaps uses it as a sign of how settled the position is.
    c.stageMovement[k] = static_cast<int32_t>(std::trunc(
        (Length(c.fineP0x - s0x, c.fineP0y - s0y) + Length(c.fineP1x - s1x, c.fineP1y - s1y)) * 65536.0f));
  }
}

// A candidate must reach the same threshold in both verifiers. The stored score is that of the
// last one run, so an accepted face carries the second verifier's.
void CFaceLocator::Verify(TFaceCandidate& c) {
  SetTransform(verify_, c);
  profiler_.Start("LocateFaces^verify^Transform");
  SampleInputs(verify_, *verify_.network);
  profiler_.Stop("LocateFaces^verify^Transform");
  profiler_.Start("LocateFaces^verify^Evaluate");
  verify_.network->Evaluate();
  profiler_.Stop("LocateFaces^verify^Evaluate");
  c.verifyScore = verify_.network->Output(0);
  if (c.verifyScore < verifyTreshold_) c.state = 1;
  else {
    // ver2 reads the verification window's inputs as they stand.
    std::copy(verify_.network->Layer(0), verify_.network->Layer(0) + verify_.network->InputCount(), ver2_.Layer(0));
    ver2_.Evaluate();
    c.verifyScore = ver2_.Output(0);
    if (c.verifyScore < verifyTreshold_) c.state = 1;
  }
  if (c.state == 1) {
    // A candidate carried over from the previous frame may still hold that frame's answers, so
    // they are cleared on rejection.
    c.genderClass = c.genderScore = c.age = 0;
    return;
  }
  c.genderScore = RunWindow(gender_, c);
  c.genderClass = c.genderScore >= genderTreshold_ ? 2 : 1;
  // The output is a fraction of 100: 0.5 is 32768, and 32768 * 100 >> 16 gives 50. The product is
  // 64-bit because it can exceed int32.
  c.age = static_cast<int32_t>((static_cast<int64_t>(RunWindow(age_, c)) * 100) >> 16);
}

// Compares the accepted candidates pairwise and marks the loser of each overlap with state 2.
// Entries stay in the list, so readers of GetFaces() must check state.
void CFaceLocator::SuppressOverlaps() {
  auto overlap = [](const TFaceCandidate& a, const TFaceCandidate& b) {
    if (a.state != 0 || b.state != 0) return false;
    const float la = Length(static_cast<int64_t>(a.fineP1x) - a.fineP0x, static_cast<int64_t>(a.fineP1y) - a.fineP0y);
    const float lb = Length(static_cast<int64_t>(b.fineP1x) - b.fineP0x, static_cast<int64_t>(b.fineP1y) - b.fineP0y);
    const float lm = std::max(la, lb);
    // Sizes must be within a quarter of the longer axis: 64 against 40 differs by 24, more than
    // 16, so both stay.
    if (std::fabs(la - lb) > 0.25f * lm) return false;
    const int64_t ax = (static_cast<int64_t>(a.fineP0x) + a.fineP1x) / 2, ay = (static_cast<int64_t>(a.fineP0y) + a.fineP1y) / 2;
    const int64_t bx = (static_cast<int64_t>(b.fineP0x) + b.fineP1x) / 2, by = (static_cast<int64_t>(b.fineP0y) + b.fineP1y) / 2;
    // The same quarter limits the distance of the midpoints: with an axis of 64, centres under 16
    // pixels apart overlap.
    return Length(ax - bx, ay - by) < 0.25f * lm;
  };
  const size_t n = candidates_.size();
  // Written as i + 1 < n because n - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n && candidates_[i].state != 2; ++j) {
      TFaceCandidate& a = candidates_[i];
      TFaceCandidate& b = candidates_[j];
      if (!overlap(a, b)) continue;
      TFaceCandidate* loser = nullptr;
      // The last stage decides first, and the candidate that moved more there loses; earlier
      // stages count just on a tie. Movements 5, 2, 1 beat 1, 2, 3.
      for (int k = 2; k >= 0 && !loser; --k)
        if (a.stageMovement[k] != b.stageMovement[k]) loser = a.stageMovement[k] > b.stageMovement[k] ? &a : &b;
      // With equal scores as well, the later candidate in the list loses.
      if (!loser) loser = a.verifyScore < b.verifyScore ? &a : &b;
      loser->state = 2;
    }
}

} // namespace NBase
