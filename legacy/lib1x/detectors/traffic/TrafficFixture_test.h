#pragma once
// What the traffic tests drive the detector with: a ground calibrator that maps virtual points to
// metres linearly, a tracker that holds scripted figures with everything an image tracker measures
// (area polygons, tracking quality, emptiness counters, foreground and background images), and a
// scene that renders a road with its vehicles into the frame and the tracker's images.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/geometry/LinearCalibrator_test.h"
#include "legacy/lib1x/image/KWImage1x.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace NTrafficTesting {

using NBase::TKWPoint;
using NBase::TKWRect;

// metresPerPixel on both axes for a frame of that width; the whole frame is calibrated.
inline void MakeLinearCalibrator(NBase::CGroundCalibrator& calibrator, int frameWidth, double metresPerPixel) {
  const double virtualPerMetre = 16384.0 / frameWidth / metresPerPixel;
  calibrator.SetCalibrators(std::make_shared<kwtest::CLinearCalibrator>(true, 0.0, virtualPerMetre),
                            std::make_shared<kwtest::CLinearCalibrator>(false, 0.0, virtualPerMetre));
  calibrator.SetArea(NBase::CPolygon({{-100000, -100000}, {200000, -100000}, {200000, 200000}, {-100000, 200000}}));
  calibrator.SetCalibrated(true);
}

class CFakeTrafficTracker : public NBase::NTracker::CTrackerInterface {
public:
  CFakeTrafficTracker(int width, int height) : width_(width), height_(height) {
    foreground.CreateBySizeInPixels(NBase::pfGray, width, height);
    background.CreateBySizeInPixels(NBase::pfYUV, width, height);
  }

  int64_t GetLastTime() override { return now; }
  void GetFigures(std::vector<NBase::NTracker::CFigure>& out, bool onlyTracked) override {
    for (auto& [id, f] : figures.values)
      if (!onlyTracked || f.tracked)
        out.push_back(f);
  }
  NBase::NTracker::TFigureMap& GetFigureList() override { return figures; }
  bool HasFigure(int64_t id) override { return figures.Contains(static_cast<uint64_t>(id)); }
  bool GetMotionVectorEx(int32_t& dx, int32_t& dy, int64_t id, int64_t span, int32_t minimumLength) override {
    if (!HasFigure(id))
      return false;
    const auto& f = figures.Get(static_cast<uint64_t>(id));
    if (f.history.empty())
      return false;
    TKWPoint start = f.history.back().center;
    for (size_t i = f.history.size(); i-- > 0 && f.lastUpdate - f.history[i].time < span;)
      start = f.history[i].center;
    dx = f.history.back().center.x - start.x;
    dy = f.history.back().center.y - start.y;
    if (dx * dx + dy * dy < minimumLength * minimumLength)
      dx = dy = 0;
    return true;
  }
  bool IsDisabled() override { return disabled; }
  int32_t GetFrameWidth() override { return width_; }
  int32_t GetFrameHeight() override { return height_; }
  NBase::CGroundCalibrator* GetCalibrator() override { return calibrator; }
  int32_t GetStatus() override { return status; }
  const NBase::TPolygonList& GetAreas() override { return areas; }
  int32_t GetTrackingQuality() override { return quality; }
  const NBase::CKWImage* GetForegroundImage() override { return &foreground; }
  int32_t GetForegroundThreshold() override { return 128; }
  const NBase::CKWImage* GetBackgroundImage() override { return &background; }
  double GetCentroidMeasure(int64_t, int64_t) override { return centroidMeasure; }

  NBase::NTracker::CFigure& AddFigure(int64_t id) {
    NBase::NTracker::CFigure f(id);
    f.id = id;
    f.signedCounter = -1;
    figures.Add(static_cast<uint64_t>(id), f);
    return figures.Get(static_cast<uint64_t>(id));
  }
  void RemoveFigure(int64_t id) { figures.Remove(static_cast<uint64_t>(id)); }
  // The figure's box at this time: outline, a history entry (weight 1, no restart), and one more
  // frame seen in a row.
  void Step(int64_t id, const TKWRect& box, int64_t time, bool tracked = true) {
    if (!HasFigure(id))
      AddFigure(id);
    auto& f = figures.Get(static_cast<uint64_t>(id));
    f.outline.points = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1}, {box.x0, box.y1}};
    f.outline.Invalidate();
    f.outline.UpdateBounds();
    f.tracked = tracked;
    f.lastUpdate = time;
    f.signedCounter = f.signedCounter < 1 ? f.signedCounter - 1 : 0;
    NBase::NTracker::TTrackPoint p;
    p.center = p.reference = box.GetCenter();
    p.box = box;
    p.area = (box.x1 - box.x0) * (box.y1 - box.y0);
    p.time = time;
    p.tracked = tracked;
    f.AddTrackPoint(p);
  }

  int64_t now = 0;
  int32_t status = 2;
  int32_t quality = 1024;
  bool disabled = false;
  double centroidMeasure = 0;
  NBase::CGroundCalibrator* calibrator = nullptr;
  NBase::TPolygonList areas;
  NBase::NTracker::TFigureMap figures;
  NBase::CKWImage foreground; // gray
  NBase::CKWImage background; // YUV, the frame's layout

private:
  int width_, height_;
};

// One vehicle of a scene: where its box is at a time (empty box: not in the picture).
struct TSceneVehicle {
  int64_t id = 0;
  std::function<TKWRect(int64_t)> box;
  // Luma of the body (textured in 2-pixel squares, 60 darker on every other square); a shadow is
  // flat and darker than the road.
  uint8_t luma = 220;
  bool shadow = false;
  bool tracked = true;
};

// A road of luma 100 with its vehicles, rendered into a YUV frame of the tracker's size and into
// the tracker's foreground (255 on vehicles) and background (the empty road).
class CTrafficScene {
public:
  static constexpr uint8_t kRoad = 100;

  explicit CTrafficScene(CFakeTrafficTracker& tracker) : tracker_(tracker) {}

  std::vector<TSceneVehicle> vehicles;

  // Steps the tracker to time t and renders the frame; vehicles whose box is empty leave the
  // tracker after `dropAfter` ms without update.
  void Render(int64_t t, NBase::CKWImage& frame, int scale = 1, int64_t dropAfter = 0) {
    const int w = tracker_.GetFrameWidth(), h = tracker_.GetFrameHeight();
    tracker_.now = t;
    Fill(tracker_.background, kRoad);
    Fill(tracker_.foreground, 0);
    frame.CreateBySizeInPixels(NBase::pfYUV, w * scale, h * scale);
    Fill(frame, kRoad);
    for (const TSceneVehicle& v : vehicles) {
      const TKWRect box = v.box(t);
      if (box.x1 <= box.x0 || box.y1 <= box.y0) {
        if (tracker_.HasFigure(v.id) && t - tracker_.figures.Get(static_cast<uint64_t>(v.id)).lastUpdate > dropAfter)
          tracker_.RemoveFigure(v.id);
        continue;
      }
      tracker_.Step(v.id, box, t, v.tracked);
      for (int y = std::max(box.y0, 0); y < std::min(box.y1, h); ++y)
        for (int x = std::max(box.x0, 0); x < std::min(box.x1, w); ++x) {
          *tracker_.foreground.GetPtrAs(x, y) = 255;
          const uint8_t value = v.shadow ? 30 : ((x / 2 + y / 2) % 2 ? v.luma : static_cast<uint8_t>(v.luma - 60));
          for (int sy = 0; sy < scale; ++sy)
            for (int sx = 0; sx < scale; ++sx)
              *frame.GetPtrAs(x * scale + sx, y * scale + sy) = value;
        }
    }
  }

  static void Fill(NBase::CKWImage& image, uint8_t luma) {
    const auto& impl = image.Checked();
    const int bytes = impl.GetSampleSize();
    for (int y = 0; y < impl.GetDyInSamples(); ++y)
      for (int x = 0; x < impl.GetDxInSamples(); ++x) {
        uint8_t* p = impl.GetPtr(x, y);
        p[0] = luma;
        for (int b = 1; b < bytes; ++b)
          p[b] = b == 3 ? 0 : 128;
      }
  }

private:
  CFakeTrafficTracker& tracker_;
};

// A box of the given size whose top edge moves along y by speed (pixels per second) from y0 at t0.
inline std::function<TKWRect(int64_t)> MovingBox(int x0, int width, int length, double y0, int64_t t0,
                                                 double pixelsPerSecond, int64_t t1) {
  return [=](int64_t t) {
    if (t < t0 || t > t1)
      return TKWRect();
    const int y = static_cast<int>(std::floor(y0 + pixelsPerSecond * static_cast<double>(t - t0) / 1000.0));
    return TKWRect(x0, y, x0 + width, y + length);
  };
}


// The road every scenario uses: a 320 x 240 tracker frame at 0.2 m a pixel, one lane from row 30
// to row 230 (40 m) between columns 100 and 200, driven downwards; its measure line at row 150,
// the lane's cross line at row 130, and a shoulder from column 200 to 240.
struct TRoad {
  static constexpr int kWidth = 320, kHeight = 240;
  static constexpr double kMetresPerPixel = 0.2;

  static TKWPoint Virtual(int x, int y) { return NBase::GetVirtualPointByPixel({x, y}, kWidth); }
  static NBase::CKWData Polygons(const std::vector<std::vector<TKWPoint>>& polygons) {
    NBase::CKWData list;
    for (const auto& polygon : polygons) {
      NBase::CKWData points;
      for (const TKWPoint& p : polygon) {
        const TKWPoint v = Virtual(p.x, p.y);
        NBase::CKWData point;
        point.AddInteger("x", v.x);
        point.AddInteger("y", v.y);
        points.AppendKWData(&point);
      }
      list.AppendKWData(&points);
    }
    return list;
  }
  static NBase::CKWData Segment(int x0, int y0, int x1, int y1) {
    NBase::CKWData t;
    const TKWPoint a = Virtual(x0, y0), b = Virtual(x1, y1);
    t.AddInteger("X0Virtual", a.x);
    t.AddInteger("Y0Virtual", a.y);
    t.AddInteger("X1Virtual", b.x);
    t.AddInteger("Y1Virtual", b.y);
    return t;
  }
  static std::vector<TKWPoint> Lane() { return {{100, 30}, {200, 30}, {200, 230}, {100, 230}}; }
  // The calibrator of the road, which the tracker offers too, and the lane as the tracker's area.
  static void SetUp(NBase::CGroundCalibrator& calibrator, CFakeTrafficTracker& tracker) {
    MakeLinearCalibrator(calibrator, kWidth, kMetresPerPixel);
    tracker.calibrator = &calibrator;
    NBase::TKWPointList lane;
    for (const auto& p : Lane())
      lane.push_back(p);
    tracker.areas.push_back(NBase::CPolygon(lane));
  }
  // Categories A (5 m), B (10 m) and C1 (15 m) all begin 2 m into the lane.
  static NBase::CKWData Config(int timeWindowSeconds = 900) {
    NBase::CKWData c;
    const NBase::CKWData areas = Polygons({Lane()});
    c.AddKWData("Areas", &areas);
    c.AddInteger("TimeWindowInSec", timeWindowSeconds);
    const NBase::CKWData line = Segment(100, 150, 200, 150);
    c.AddKWData("SpeedMeasureLine", &line);
    const char* names[] = {"CategoryA", "CategoryB", "CategoryC1"};
    const int ends[] = {65, 90, 115};
    for (int i = 0; i < 3; ++i) {
      NBase::CKWData category;
      const NBase::CKWData l0 = Segment(100, 40, 200, 40), l1 = Segment(100, ends[i], 200, ends[i]);
      category.AddKWData("Line0", &l0);
      category.AddKWData("Line1", &l1);
      c.AddKWData(names[i], &category);
    }
    return c;
  }
  static void AddShoulder(NBase::CKWData& config, bool enabled) {
    NBase::CKWData shoulder;
    const NBase::CKWData areas = Polygons({{{200, 30}, {240, 30}, {240, 230}, {200, 230}}});
    shoulder.AddKWData("Areas", &areas);
    shoulder.AddBoolean("Enabled", enabled);
    config.AddKWData("Shoulder", &shoulder);
  }
};

} // namespace NTrafficTesting
