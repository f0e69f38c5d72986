/*
 * Turns the face data of one frame into drawable figures and keeps statistics per gender over many
 * frames. TKWFaceTrackerInfo owns the parsed data and its figures; each figure draws its own
 * outline, label and arrow. The display detector takes a frame's info through UpDate, which
 * remembers track IDs so that a face is counted once and not once per frame. Its Draw hands the
 * customisation and the render options to the info before drawing, because the figures read both
 * while they draw. Geometry stays in virtual units until Outline converts it for a panel.
 */
#include "sdk/visual/analytics/KWFaceTrackerInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"

namespace kw::visual {

namespace {

struct TGenderColors {
    uint32_t Fill, Border;
};

TGenderColors ColorsOf(TIFTGender AGender) {
    switch (AGender) {
        case TIFTGender::IFT_GENDER_MALE: return {0x400000FF, 0xFF0000FF};
        case TIFTGender::IFT_GENDER_FEMALE: return {0x40FF0000, 0xFFFF0000};
        default: return {0x4000FF00, 0xFF00FF00};
    }
}

// Unknown names are the first value: camera text never indexes past the tables.
TIFTGender ParseGender(const std::string& AName) {
    if (AName == "IFT_GENDER_MALE") return TIFTGender::IFT_GENDER_MALE;
    if (AName == "IFT_GENDER_FEMALE") return TIFTGender::IFT_GENDER_FEMALE;
    return TIFTGender::IFT_GENDER_UNIDENTIFIED;
}

TIFTGlassesPresent ParseGlasses(const std::string& AName) {
    if (AName == "IFT_GLASS_NOTPRESENT") return TIFTGlassesPresent::IFT_GLASS_NOTPRESENT;
    if (AName == "IFT_GLASS_PRESENT") return TIFTGlassesPresent::IFT_GLASS_PRESENT;
    return TIFTGlassesPresent::IFT_GLASS_UNKNOWN;
}

// A non-negative index into a list of ACount entries; 0 for an empty list (callers check it).
size_t IndexOf(int64_t AID, size_t ACount) {
    if (ACount == 0) return 0;
    // The remainder takes the sign of AID, so a negative ID needs the shift: with 3 entries, 7
    // gives 1, and -1 gives -1, then 2. One ID keeps its entry as long as the list length stays
    // the same.
    const int64_t m = AID % int64_t(ACount);
    return size_t(m < 0 ? m + int64_t(ACount) : m);
}

}  // namespace

std::string FormatFaceTime(int64_t AMilliseconds) {
    const int64_t ms = std::max<int64_t>(AMilliseconds, 0);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

// The base constructor gets null because a virtual call made there runs the base's own
// LoadFromKWData, not this override. With null that returns at once, and the face is parsed here,
// once the members of this class exist.
TKWFaceFigure::TKWFaceFigure(const IKWDataPtr& AData) : TKWFigure(nullptr, "TrackID") { LoadFromKWData(AData); }

void TKWFaceFigure::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    if (const IKWDataPtr face = FindKWData(AData, "Face"))
        for (int32_t i = 0; i < 4; ++i)
            FFacePoly[size_t(i)] = {face->ReadInteger("X" + std::to_string(i + 1), 0), face->ReadInteger("Y" + std::to_string(i + 1), 0)};
    FID = AData->ReadInteger("TrackID", 0);
    FAge = AData->ReadInteger("Age", 0);
    FAgeValid = GetAgeGroupFromKWData(FAge, AData, FAgeGroup);
    FRot = AData->ReadInteger("RotationDeg", 0);
    FGender = ParseGender(AData->ReadString("Gender"));
    FTracked = AData->ReadBoolean("Tracked", false);
    FIsFrontal = AData->ReadBoolean("IsFrontal", false);
    FTotalTime = AData->ReadInt64("TotalTime", 0);
    FFrontalTime = AData->ReadInt64("FrontalTime", 0);
    FGlassesPresent = ParseGlasses(AData->ReadString("GlassesPresent"));
    // The bounding box starts at corner 0 rather than at zero, which would pull the origin into
    // every box. The base class uses FRect for its hit tests.
    int32_t l = FFacePoly[0].X, t = FFacePoly[0].Y, r = l, b = t;
    for (const TPoint& p : FFacePoly) l = std::min(l, p.X), t = std::min(t, p.Y), r = std::max(r, p.X), b = std::max(b, p.Y);
    FRect = {l, t, r, b};
    FColor = ColorsOf(FGender).Border;
}

std::string TKWFaceFigure::LabelText() const {
    const std::string lineBreak = "\n\r";
    std::string text;
    if (FIsCustomize && !FCustomInfo.CustomTextList.empty()) {
        text = FCustomInfo.CustomTextList[IndexOf(FID, FCustomInfo.CustomTextList.size())];
        if (FAgeValid && !FCustomInfo.HideAge) text += " (" + std::to_string(FAgeGroup.Lo) + "-" + std::to_string(FAgeGroup.Hi) + ")";
        return text;
    }
    text = GetGenderName(FGender);
    if (FAgeValid || FIsFrontal) {
        text += "(";
        if (FIsFrontal) text += "Frontal";
        if (FIsFrontal && FAgeValid) text += ", ";
        if (FAgeValid) text += std::to_string(FAgeGroup.Lo) + "-" + std::to_string(FAgeGroup.Hi);
        text += ")";
    }
    if (FRenderOptions.Contains(TKWRenderFigureOption::rfoAdvancedInfo))
        text += lineBreak + "Total: " + FormatFaceTime(FTotalTime) + lineBreak + "Frontal: " + FormatFaceTime(FFrontalTime);
    if (FRenderOptions.Contains(TKWRenderFigureOption::rfoGlassTip) && FGlassesPresent == TIFTGlassesPresent::IFT_GLASS_PRESENT)
        text += lineBreak + "Glasses: Yes";
    return text;
}

std::array<D3DXVECTOR2, 4> TKWFaceFigure::Outline(const TKWMotionInfoRenderingData& ARenderData) const {
    std::array<D3DXVECTOR2, 4> p;
    for (size_t i = 0; i < 4; ++i) {
        const TPoint s = MagnifyVirtualPoint(FFacePoly[i], ARenderData);
        p[i] = {float(s.X), float(s.Y)};
    }
    float w = 0, h = 0;
    // The margins rely on the corner order top left, top right, bottom right, bottom left. A face
    // 100 pixels wide and high gets w = h = 15, which adds 15 on each side, 45 above and 16.5
    // below.
    if (FIsCustomize && FCustomInfo.ScaleForHead) w = 0.15f * (p[1].x - p[0].x), h = 0.15f * (p[3].y - p[0].y);
    return {D3DXVECTOR2{p[0].x - w, p[0].y - 3 * h}, D3DXVECTOR2{p[1].x + w, p[1].y - 3 * h}, D3DXVECTOR2{p[2].x + w, p[2].y + 1.1f * h},
            D3DXVECTOR2{p[3].x - w, p[3].y + 1.1f * h}};
}

void TKWFaceFigure::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    const auto v = Outline(ARenderData);
    // Stored before the early return, so FaceCenter() is up to date for a hidden face too. The
    // label code below also needs it to tell which side of the edge is outside.
    FFaceCenter = (v[0] + v[1] + v[2] + v[3]) / 4;
    if (FIsCustomize && FCustomInfo.DoNotShowFace) return;
    const TGenderColors colors = ColorsOf(FGender);
    auto point = [](D3DXVECTOR2 A) { return TPoint{int32_t(std::lround(A.x)), int32_t(std::lround(A.y))}; };
    const std::vector<TPoint> outline{point(v[0]), point(v[1]), point(v[2]), point(v[3])};
    // The translucent fill and label background depend on blending. It is switched on after the
    // last early return, so the matching call at the end is always reached from here.
    ADirectX.SetAlphaBlend(true);
    ADirectX.RenderFilledPolygon(outline, colors.Fill);
    ADirectX.RenderPolygon(outline, colors.Border);

    // the label under the lower edge, turned with it
    const std::string text = LabelText();
    const TKWDXRect measured = ADirectX.GetTextRect(text, TKWDXRect{0, 0, 4096, 4096}, DT_CENTER | DT_NOCLIP);
    const float boxW = measured.Width() + 10, boxH = measured.Height();
    // The lower edge, from corner 2 to corner 3. Its length is a divisor below, so a face with
    // both corners on one point gets no label and no arrow.
    const D3DXVECTOR2 e = v[3] - v[2];
    const float len = D3DXVec2Length(e);
    if (len > 0 && std::isfinite(len)) {
        const D3DXVECTOR2 m = v[2] + e / 2, a = e * (boxW / 2 / len);
        // the normal away from the face (the face lies above its lower edge)
        D3DXVECTOR2 n{-e.y / len, e.x / len};
        // For lower corners (140,140) and (40,140) with the centre at (90,90), n starts as (0,-1).
        // The point m + n is 49 from the centre and m - n is 51, so n turns to (0,1), down the
        // screen. The comparison makes this work for either winding order of the corners.
        if (D3DXVec2Length(m + n - FFaceCenter) < D3DXVec2Length(m - n - FFaceCenter)) n = -n;
        uint32_t textColor = 0xFFFFFFFF, back = LabelBackColor, border = LabelBorderColor;
        if (FIsCustomize) {
            // The shorter list sets the count, so one index is valid in both; if either is empty,
            // the fixed colours are used. The index follows the track ID, so a face keeps its
            // colours from frame to frame.
            const size_t count = std::min(FCustomInfo.CustomBackColors.size(), FCustomInfo.CustomTextColors.size());
            if (FCustomInfo.RandomSelectColor && count > 0) {
                const size_t i = IndexOf(FID, count);
                textColor = FCustomInfo.CustomTextColors[i], back = FCustomInfo.CustomBackColors[i];
            } else {
                textColor = FCustomInfo.TextColor, back = FCustomInfo.TextBackColor;
            }
            if (FCustomInfo.HideTextBorder) border = back;
        }
        const std::vector<TPoint> box{point(m + a), point(m - a), point(m - a + n * boxH), point(m + a + n * boxH)};
        ADirectX.RenderFilledPolygon(box, back);
        ADirectX.RenderPolygon(box, border);
        const D3DXVECTOR2 c = m + n * (boxH / 2);
        ADirectX.RenderTextColor(text, TRect{int32_t(c.x - boxW / 2), int32_t(c.y - boxH / 2), int32_t(c.x + boxW / 2), int32_t(c.y + boxH / 2)},
                                 DT_CENTER | DT_NOCLIP, textColor, 0);
        if (FRenderOptions.Contains(TKWRenderFigureOption::rfoDirection)) {
            const D3DXVECTOR2 from = m + n * boxH;
            // 0 degrees points straight down the screen, as y grows downwards, and 90 points
            // right: sine goes to x and cosine to y, for an arrow 25 pixels long.
            const double r = FRot * 3.14159265358979323846 / 180;
            ADirectX.RenderLine(from, from + D3DXVECTOR2{float(25 * std::sin(r)), float(25 * std::cos(r))}, 0xFFFFFF00, 4);
        }
    }
    ADirectX.SetAlphaBlend(false);
}

TKWFaceTrackerInfoData::TKWFaceTrackerInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    const IKWDataPtr info = FindKWData(AData, "FaceTrackerInfo");
    if (!info) return;
    FOSD = info->ReadString("OSD");
    FStatus = info->ReadString("Status", "Disabled");
    FAreas = LoadMaskFromKWData(FindKWData(info, "Areas"));
    if (const IKWDataPtr faces = FindKWData(info, "Faces"))
        for (int32_t i = 0; i < faces->GetCount(); ++i)
            if (const IKWDataPtr f = KWDataAt(faces, i)) {
                // Null entries are skipped, so an index into FFaces can differ from the index in
                // the data. Unidentified faces go into neither counter, so the two may add up to
                // less than the face count.
                FFaces.push_back(std::make_unique<TKWFaceFigure>(f));
                FMaleCount += FFaces.back()->Gender() == TIFTGender::IFT_GENDER_MALE;
                FFemaleCount += FFaces.back()->Gender() == TIFTGender::IFT_GENDER_FEMALE;
            }
}

TKWFaceTrackerInfo::TKWFaceTrackerInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWFaceTrackerInfoData>(FindKWData(AData, "Data"))) {
    FFigureRenderOptions.Include(TKWRenderFigureOption::rfoGlassTip);
    FFigureRenderOptions.Include(TKWRenderFigureOption::rfoDirection);
}

int32_t TKWFaceTrackerInfo::GetFaceIndexByID(int64_t AID) {
    for (size_t i = 0; i < FData->FFaces.size(); ++i)
        if (FData->FFaces[i]->ID() == AID) return int32_t(i);
    return -1;
}

void TKWFaceTrackerInfo::SetCustomizeInfo(const TKWFaceTrackerCustomizeInfo& AInfo) {
    // Each figure takes its own copy, so this reaches only the faces of this info; the next
    // frame's info has to be given it again.
    for (const auto& f : FData->FFaces) f->SetCustomizeInfo(AInfo);
}

void TKWFaceTrackerInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    if (FShowOSD && !FData->FOSD.empty()) ADirectX.RenderText(FData->FOSD, TRect(ARenderData.FPanel), 0, true);
    if (!ARenderData.FMaskOnly) RenderFigures(FigurePointers(FData->FFaces), ADirectX, ARenderData, FFigureRenderOptions, true);
}

IKWDataPtr TKWFaceTrackerDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowOSD", ShowOSD), data->WriteBoolean("ShowPaths", ShowPaths);
    data->WriteBoolean("ShowGlassTip", ShowGlassTip), data->WriteBoolean("ShowGenderType", ShowGenderType);
    data->WriteBoolean("ShowAdvancedInfo", ShowAdvancedInfo), data->WriteBoolean("ShowFaceDirection", ShowFaceDirection);
    return data;
}

void TKWFaceTrackerDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    // An empty tree stands in for null, so loading from nothing sets each option to its default
    // here, on for glasses and gender and off for the rest.
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowOSD = d->ReadBoolean("ShowOSD", false), ShowPaths = d->ReadBoolean("ShowPaths", false);
    ShowGlassTip = d->ReadBoolean("ShowGlassTip", true), ShowGenderType = d->ReadBoolean("ShowGenderType", true);
    ShowAdvancedInfo = d->ReadBoolean("ShowAdvancedInfo", false), ShowFaceDirection = d->ReadBoolean("ShowFaceDirection", false);
}

void TKWFaceTrackerDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    // Counts updates even when they bring no face info, so the age of a track runs on through such
    // gaps.
    ++FUpdates;
    const IPtr<IKWFaceTrackerInfo> info = AMotionInfo ? AMotionInfo.Query<IKWFaceTrackerInfo>() : nullptr;
    if (!info) return;
    for (int32_t i = 0; i < info->GetFaceCount(); ++i) {
        const TKWFaceFigure* face = info->GetFaceByIndex(i);
        const auto gender = size_t(face->Gender());
        auto track = std::find_if(FTracks.begin(), FTracks.end(), [&](const TTrack& t) { return t.ID == face->ID(); });
        if (track == FTracks.end()) {
            // A new track is counted once, and its age enters the average only here: later ages
            // and a change of gender leave the averages as they are.
            FTracks.push_back({face->ID(), face->Gender(), FUpdates});
            ++FGenderStat[gender];
            FAgeAvgStat[gender].Add(face->Age());
            continue;
        }
        if (track->Gender != face->Gender()) {
            --FGenderStat[size_t(track->Gender)];
            ++FGenderStat[gender];
            track->Gender = face->Gender();
        }
        track->LastSeen = FUpdates;
    }
    // A track last seen at update 10 is kept through 310 and can be dropped from 311 on. Its
    // counts stay, and if the ID returns after that it counts as a new track.
    std::erase_if(FTracks, [&](const TTrack& t) { return FUpdates - t.LastSeen > TrackGraceUpdates; });
}

void TKWFaceTrackerDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                         TKWBaseDisplayDetectorSettings* ASettings) {
    const IPtr<IKWFaceTrackerInfo> info = FMotionInfo ? FMotionInfo.Query<IKWFaceTrackerInfo>() : nullptr;
    if (!info) return;
    // The cast gives null for missing settings or those of another type, and then the fallbacks
    // apply: glasses, arrow and gender type on, OSD and advanced info off.
    const auto* s = dynamic_cast<TKWFaceTrackerDisplayDetectorSettings*>(ASettings);
    info->SetShowOSDState(s ? s->ShowOSD : false);
    if (FIsCustomize) info->SetCustomizeInfo(FCustomInfo);
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoGlassTip, s ? s->ShowGlassTip : true);
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoAdvancedInfo, s ? s->ShowAdvancedInfo : false);
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoDirection, s ? s->ShowFaceDirection : true);
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoObjectType, s ? s->ShowGenderType : true);
    info->Draw(ADirectX, ARenderData);
}

int32_t TKWFaceTrackerDisplayDetector::GetAgeStat(TIFTGender AGender) const {
    // A value outside the gender slots reads as 0 instead of running past the array; 0 also means
    // that no age was recorded.
    const auto i = size_t(AGender);
    return i < FAgeAvgStat.size() ? FAgeAvgStat[i].AvgInt() : 0;
}

int32_t TKWFaceTrackerDisplayDetector::GetGenderStat(TIFTGender AGender) const {
    const auto i = size_t(AGender);
    return i < FGenderStat.size() ? FGenderStat[i] : 0;
}

void RegisterFaceTracker() {
    RegisterMotionInfoClass<TKWFaceTrackerInfo>();
    RegisterDisplayClasses<TKWFaceTrackerDisplayDetector, TKWFaceTrackerDisplayDetectorSettings>("AlaramDetectorFaceTracker");
}

}  // namespace kw::visual
