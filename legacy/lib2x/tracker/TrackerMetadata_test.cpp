/*
 * Checks the figure record from three sides: an outside Python script decodes the raw blocks, the
 * module's own reader restores a figure, and a virtual tracker replays what a live tracker wrote
 * frame by frame. SampleFigure supplies the known values for the first two, while Header starts
 * the hand-made metadata for the tolerance test. Keys go through the shared token table, so the
 * tests look items up by the same names the writer uses.
 */
#include "legacy/lib2x/tracker/TrackerMetadata.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/FigureTracker.h"
#include "legacy/lib2x/tracker/SyntheticClip_test.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"
#include "legacy/lib2x/tracker/VirtualTracker.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

void AppendRaw(const CRefData& tree, const char* key, std::vector<unsigned char>& out) {
  const CRefDataItem* item = FindItem(tree, Token(key));
  // A failed ASSERT returns from this helper alone: nothing is appended and the calling test
  // carries on.
  ASSERT_NE(item, nullptr) << key;
  ASSERT_EQ(item->type, unsigned(rdtMem)) << key;
  const CKWMem& m = *item->Mem();
  out.insert(out.end(), m.GetPtr(), m.GetPtr() + m.GetSize());
}

// A figure with every recorded field set to something recognisable, negatives included.
CFigure SampleFigure(int64_t id) {
  // The width is the scale for the box when written; 320 must match the width later passed to
  // ReadFigureMetadata for the pixels to come back.
  CFigure f(320);
  f.id_ = id;
  f.tracked_ = true;
  f.tracked_since_ = 1000;
  f.hidden_since_ = -5;
  // Needs more than 32 bits, so a truncated item would show.
  f.born_ = 123456789012345LL;
  f.primitive_area_ = 777;
  f.presence_ = 3;
  f.outline_.SetRect(10, 20, 60, 100);
  f.outline_.UpdateGeometry();
  f.last_time_ = 2000;
  TFigureHistoryItem item;
  item.left = 10, item.top = 20, item.right = 60, item.bottom = 100;
  item.area = 4000, item.primitiveArea = 3900, item.width16 = 17, item.height16 = 29;
  item.ground = {-160, 320};
  item.smoothedGround = {-150, 300};
  item.cx = 35, item.cy = 60, item.sx = -2, item.sy = 61, item.groupCount = 2;
  item.change = 3, item.category = 2, item.type = 2, item.groundComputed = true, item.groundValid = true;
  item.shadowClass = 1, item.shadowLevel = 200;
  item.time = 2000;
  f.history_.push_back(item);
  return f;
}

// Python's struct reads the raw items as the figure's own fields.
TEST(Lib2xTrackerMetadata, PythonStructDecodesTheRawItemsAsTheFigures) {
  std::vector<CFigure> figures = {SampleFigure(1), SampleFigure(9000000000LL)};
  figures[1].hidden_ = true;
  // -300 is stored as D4 FE, so both bytes and the sign matter; the hidden flag of this figure
  // also differs from the first one's.
  figures[1].history_.back().cx = -300;
  std::vector<unsigned char> bytes;
  std::ostringstream expected;
  for (const CFigure& f : figures) {
    CRefData record;
    WriteFigureRecord(f, record);
    // The blocks are appended in the order of the expected fields: 24 + 12 + 32 + 10 + 8 = 86
    // bytes per figure, 172 in the file.
    AppendRaw(record, "P8", bytes);
    AppendRaw(record, "P4", bytes);
    const CRefData last = record->GetRefData(Token("LastItem"));
    for (const char* key : {"G4", "G2", "G1"})
      AppendRaw(last, key, bytes);
    const TFigureHistoryItem& h = f.history_.back();
    // One line per figure, in block order. The literal 1 1 0 stands for groundComputed,
    // groundValid and smoothedGroundValid, the last left unset by SampleFigure.
    expected << f.tracked_since_ << " " << f.hidden_since_ << " " << f.born_ << " " << f.primitive_area_ << " "
             << int(f.hidden_) << " " << f.presence_ << " " << h.area << " " << h.primitiveArea << " " << h.width16
             << " " << h.height16 << " " << h.ground.x << " " << h.ground.y << " " << h.smoothedGround.x << " "
             << h.smoothedGround.y << " " << h.cx << " " << h.cy << " " << h.sx << " " << h.sy << " " << h.groupCount
             << " " << h.change << " " << h.category << " " << h.type << " 1 1 0 " << h.shadowClass << " "
             << h.shadowLevel << "\n";
  }
  const std::string path = ynq::test::TempPath("records.bin");
  ynq::test::WriteFile(path, bytes.data(), bytes.size());
  std::string output;
  ASSERT_TRUE(ynq::test::RunPythonCheck("metadata_records.py", path, output)) << output;
  // A failed run returns at the assertion above, so the file is deleted only after a successful
  // one.
  std::remove(path.c_str());
  EXPECT_EQ(output, expected.str());
}

TEST(Lib2xTrackerMetadata, ARecordReadsBackAsTheFigure) {
  const CFigure f = SampleFigure(42);
  CRefData record;
  WriteFigureRecord(f, record);
  EXPECT_EQ(record->GetString(Token("Type"), "?").c_str(), std::string("Human")); // tracked 1 s, category 2
  CFigure young = f;
  young.tracked_since_ = 1600; // tracked less than 500 ms: no type yet
  young.type_dirty_ = true;
  WriteFigureRecord(young, record);
  EXPECT_EQ(record->GetString(Token("Type"), "?").c_str(), std::string(""));
  // The writer clears the record first, so nothing of the young figure remains to be read back.
  WriteFigureRecord(f, record);
  CFigure back(0);
  // 2040 differs from the recorded 2000, which shows that the history item takes the time passed
  // in.
  ReadFigureMetadata(back, record, 320, 2040);
  EXPECT_EQ(back.id_, 42);
  EXPECT_TRUE(back.tracked_);
  EXPECT_EQ(back.born_, f.born_);
  EXPECT_EQ(back.hidden_since_, -5);
  EXPECT_EQ(back.primitive_area_, 777);
  EXPECT_EQ(back.outline_.Points(), f.outline_.Points());
  ASSERT_EQ(back.history_.size(), 1u);
  const TFigureHistoryItem& h = back.history_.back();
  EXPECT_EQ((std::vector<int>{h.left, h.top, h.right, h.bottom}), (std::vector<int>{10, 20, 60, 100}));
  EXPECT_EQ(h.time, 2040);
  EXPECT_EQ(h.cx, 35);
  EXPECT_EQ(h.shadowLevel, 200);
  EXPECT_EQ(back.category_, 2);
  EXPECT_FLOAT_EQ(back.width_m_, 17 * 0.0625f);
}

TEST(Lib2xTrackerMetadata, VirtualUnitsOfAHalfFrameBox) {
  // These units fall on whole pixels at width 320, so the trip is exact; 1 unit would round to
  // pixel 0 and come back as 0.
  for (int v : {0, 16384, 8192})
    EXPECT_EQ(ToVirtual(FromVirtual(v, 320), 320), v);
  EXPECT_EQ(FromVirtual(16384, 320), 320);
  EXPECT_EQ(FromVirtual(8192, 320), 160);
  // A width of 0 yields 0 instead of a division by zero.
  EXPECT_EQ(ToVirtual(5, 0), 0);
}

// A minimal enabled frame header with a fixed time of 5000, which the test can tell from the 9999
// it passes to ProcessMetadata.
CRefData Header(int dx) {
  CRefData m;
  m->AddInt(Token("Version"), kTrackerMetadataVersion);
  CRefData h;
  h->AddInt64(Token("Timestamp"), 5000);
  h->AddBool(Token("InReset"), false);
  h->AddBool(Token("Enabled"), true);
  h->AddInt(Token("Status"), 2);
  h->AddInt(Token("Dx"), dx);
  m->AddRefData(Token("MetaData"), h);
  return m;
}

TEST(Lib2xVirtualTracker, RecordsWithoutVersionOrIdsAndShortItemsAreTolerated) {
  CVirtualTracker t;
  EXPECT_EQ(t.GetTrackerKind(), 2);
  t.ProcessMetadata(CRefData(), 777); // no "Version": a fixed working header, no figures
  EXPECT_EQ(t.GetTimestamp(), 777);
  EXPECT_TRUE(t.IsEnabled());
  EXPECT_EQ(t.GetStatus(), 2);
  EXPECT_EQ(t.GetGoodness(), 1024);
  EXPECT_EQ(t.GetFigures().Size(), 0u);

  CRefData m = Header(320);
  CRefData list;
  CRefData upper; // "ID": lands under it
  upper->AddInt64(Token("ID"), 55);
  list->AppendRefData(upper);
  CRefData none; // neither: lands under 0, with a 9-byte "G2" and a box in virtual units
  CRefData box;
  // Y2 is scaled by the width: 8192 of 16384 is half of 320, giving 160 whatever the frame height.
  box->AddInt(Token("X1"), 0), box->AddInt(Token("Y1"), 0), box->AddInt(Token("X2"), 16384),
      box->AddInt(Token("Y2"), 8192);
  none->AddRefData(Token("BoundingBox"), box);
  CRefData last;
  // Five int16 need 10 bytes. With 9 the whole block is skipped, so cx stays 0 instead of reading
  // the leading 1.
  unsigned char nine[9] = {1, 0, 2, 0, 3, 0, 4, 0, 5};
  CKWMem g2(9);
  g2.CopyFrom(nine, 9);
  last->AddMem(Token("G2"), g2);
  none->AddRefData(Token("LastItem"), last);
  CKWMem p4(11); // short: ignored
  none->AddMem(Token("P4"), p4);
  list->AppendRefData(none);
  list->AddInt(Token("Huge"), 1 << 30); // not a record
  m->AddRefData(Token("Figures"), list);
  t.ProcessMetadata(m, 9999);
  EXPECT_EQ(t.GetTimestamp(), 5000);
  ASSERT_EQ(t.GetFigures().Size(), 2u);
  ASSERT_TRUE(t.GetFigures().Contains(55));
  // The key table does not tell "ID" from "Id": the record's id is read as well.
  EXPECT_EQ(t.GetFigures().Get(55).id_, 55);
  ASSERT_TRUE(t.GetFigures().Contains(0));
  const CFigure& f = t.GetFigures().Get(0);
  // "LastItem" holds just the short "G2", yet it is not empty, so a history item is still added.
  ASSERT_EQ(f.history_.size(), 1u);
  const TFigureHistoryItem& h = f.history_.back();
  EXPECT_EQ((std::vector<int>{h.left, h.top, h.right, h.bottom, h.cx}), (std::vector<int>{0, 0, 320, 160, 0}));

  // Next frame lists only one: the other goes.
  CRefData m2 = Header(320);
  CRefData list2;
  list2->AppendRefData(upper);
  m2->AddRefData(Token("Figures"), list2);
  t.ProcessMetadata(m2, 10039);
  EXPECT_EQ(t.GetFigures().Size(), 1u);
  EXPECT_TRUE(t.GetFigures().Contains(55));
}

// A live tracker's metadata replayed in a virtual tracker gives the same figures.
TEST(Lib2xVirtualTracker, ReplaysALiveTrackersMetadata) {
  ynq::test::CSyntheticClip clip(160, 120, 21);
  clip.SetNoise(3);
  ynq::test::TClipShape s;
  s.id = 1, s.x = 30, s.y = 40, s.width = 10, s.height = 24, s.vx = 1.5, s.y_value = 210;
  clip.AddShape(s);
  CFigureTracker live(nullptr);
  live.Configure(160, 120, CRefData(), CFigureTracker::kOutdoor, 0);
  CVirtualTracker replay;
  replay.SetFrameSize(160, 120);
  int compared = 0, tracked = 0;
  for (int i = 0; i < ynq::test::CSyntheticClip::ClipIndex(40); ++i) {
    const ynq::test::TClipFrame f = clip.Frame(i);
    live.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
    // WriteMetadata appends to the tree, so each frame needs a fresh one.
    CRefData m;
    live.WriteMetadata(m);
    replay.ProcessMetadata(m, f.time_ms);
    ASSERT_EQ(replay.GetTimestamp(), live.GetTimestamp());
    ASSERT_EQ(replay.IsInReset(), live.IsInReset());
    ASSERT_EQ(replay.GetStatus(), live.GetStatus());
    // Hidden figures are not written, so the replay must hold exactly as many figures as are
    // visible here; an extra one would mean an old figure was kept.
    size_t visible = 0;
    for (auto& [id, figure] : live.GetFigures()) {
      if (figure.hidden_)
        continue;
      ++visible;
      ASSERT_TRUE(replay.GetFigures().Contains(id)) << id;
      const CFigure& r = replay.GetFigures().Get(id);
      EXPECT_EQ(r.id_, figure.id_);
      EXPECT_EQ(r.tracked_, figure.tracked_);
      tracked += figure.tracked_;
      const TFigureHistoryItem& a = figure.history_.back();
      const TFigureHistoryItem& b = r.history_.back();
      // Boxes pass through virtual units: a pixel either way at most.
      EXPECT_NEAR(a.left, b.left, 1);
      EXPECT_NEAR(a.top, b.top, 1);
      EXPECT_NEAR(a.right, b.right, 1);
      EXPECT_NEAR(a.bottom, b.bottom, 1);
      EXPECT_EQ(r.outline_.Points(), figure.outline_.Points());
      ++compared;
    }
    EXPECT_EQ(replay.GetFigures().Size(), visible);
  }
  // Without these totals the test would pass even if the live tracker never found a figure.
  EXPECT_GT(compared, 20);
  EXPECT_GT(tracked, 0);
}

TEST(Lib2xTrackerMetadata, ADisabledTrackerWritesOnlyItsHeader) {
  CFigureTracker t(nullptr);
  CRefData c;
  c->AddBool(Token("Enabled"), false);
  t.Configure(160, 120, c, CFigureTracker::kOutdoor, 0);
  CRefData m;
  t.WriteMetadata(m);
  EXPECT_EQ(m->GetInt(Token("Version"), 0), kTrackerMetadataVersion);
  EXPECT_FALSE(m->HasKey(Token("Figures")));
  EXPECT_FALSE(m->HasKey(Token("Status")));
  // The fallback is the opposite of the expected value, so a missing key fails the check.
  EXPECT_FALSE(m->GetRefData(Token("MetaData"))->GetBool(Token("Enabled"), true));
  EXPECT_EQ(m->GetRefData(Token("MetaData"))->GetInt(Token("Dx"), 0), 160);
  CFigureTracker enabled(nullptr);
  enabled.Configure(160, 120, CRefData(), CFigureTracker::kOutdoor, 0);
  CRefData m2;
  enabled.WriteMetadata(m2);
  // Configured but not yet given a frame, the tracker reports status 1.
  EXPECT_EQ(m2->GetString(Token("Status"), "").c_str(), std::string("Initializing"));
  // Only the prefix is compared, since the clock figure varies from run to run.
  EXPECT_EQ(std::string(m2->GetString(Token("TrackTime"), "").c_str()).rfind("Tracking clock: ", 0), 0u);
}

} // namespace
} // namespace ynq::tracker
