/*
 * Parses the results of two plate readers and draws their masks and the plate box. A motion info
 * reads its tree once, in its constructor, and hands out the result through GetResult. The
 * detector's UpDate copies each valid result into FShown, and Draw paints from that copy, so a
 * plate outlives the frame that brought it. Draw also passes the mask settings to the motion info
 * before letting it draw, because the motion info itself knows no settings. Both readers share
 * this detector; the second one changes only the information line and the hold time.
 */
#include "sdk/visual/analytics/KWPlateRecogInfo.h"

#include <cmath>

#include "common/KWDebugOutput.h"
#include "platform/WinClock.h"
#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

// The names are compared exactly, including letter case; a missing or unknown one counts as
// undefined.
TKWPlateMovingDirection ParseDirection(const std::string& AName) {
    if (AName == "lmdApproach") return TKWPlateMovingDirection::lmdApproach;
    if (AName == "lmdAway") return TKWPlateMovingDirection::lmdAway;
    return TKWPlateMovingDirection::lmdUndefined;
}

// A missing tree gives an empty rectangle, which NotEmpty then turns into a cleared "has mask"
// flag.
TRect ReadX1Rect(const IKWDataPtr& AData) { return AData ? LoadRect(AData) : TRect{}; }

// Zero width or height and swapped edges all count as empty.
bool NotEmpty(const TRect& R) { return R.Right > R.Left && R.Bottom > R.Top; }

// The presence of "PlateColors" alone sets HasColorData. A colour missing inside it falls back to
// black text or a white background.
void ReadColors(const IKWDataPtr& AData, TKWPlateResult& AResult) {
    const IKWDataPtr colors = FindKWData(AData, "PlateColors");
    AResult.HasColorData = bool(colors);
    if (!colors) return;
    if (const IKWDataPtr font = FindKWData(colors, "FontColor")) AResult.PlateTextColor = uint32_t(font->ReadInteger("ColorNameRGB", 0));
    if (const IKWDataPtr back = FindKWData(colors, "BackColor")) AResult.PlateBackColor = uint32_t(back->ReadInteger("ColorNameRGB", 0xFFFFFF));
}

// 0x00BBGGRR to ARGB with that alpha.
uint32_t FromBGR(uint32_t ABGR, uint32_t AAlpha) {
    // Swaps the red and blue bytes and drops the input's top byte: 0x00102030 with alpha 0xFF
    // becomes 0xFF302010.
    return AAlpha << 24 | (ABGR & 0xFF) << 16 | (ABGR & 0xFF00) | ((ABGR >> 16) & 0xFF);
}

void Outline(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& R, uint32_t AColor) {
    const auto l = int32_t(std::lround(R.Left())), t = int32_t(std::lround(R.Top())), r = int32_t(std::lround(R.Right())),
               b = int32_t(std::lround(R.Bottom()));
    ADirectX.RenderPolygon({{l, t}, {r, t}, {r, b}, {l, b}}, AColor);
}

}  // namespace

// Without a payload everything keeps its default, so Valid stays false and the detector ignores
// the result.
TKWPlateRecogInfoData::TKWPlateRecogInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData) return;
    TKWPlateResult& r = FResult;
    r.Plate = AData->ReadString("Plate");
    r.Valid = AData->ReadBoolean("Valid", false);
    r.ProcTime = AData->ReadInteger("ProcTime", 0);
    // The delay is never below the processing time: ProcTime 40 without "ProcDelay" gives 40.
    // InfoLine prints a delay only when the two differ, so nothing is repeated there.
    r.Delay = std::max(AData->ReadInteger("ProcDelay", 0), r.ProcTime);
    r.CharSize = AData->ReadInteger("CharSize", 0);
    // The plate mask counts as present when its tree has entries, whatever its size, while the
    // pre-filter masks below are judged by their area.
    if (const IKWDataPtr mask = FindKWData(AData, "Mask"); mask && mask->GetCount() > 0) {
        FPlateMask = {mask->ReadInteger("Left", 0), mask->ReadInteger("Top", 0), mask->ReadInteger("Right", 0), mask->ReadInteger("Bottom", 0)};
        FHasPlateMask = true;
    }
    const std::string type = AData->ReadString("PlateType");
    FPlateType = type == "plStandart" ? TKWPlateLanguage::plStandart : type == "plArabic" ? TKWPlateLanguage::plArabic : TKWPlateLanguage::plUnknow;
    r.Direction = ParseDirection(AData->ReadString("Direction"));
    r.PlateFrame = LoadAreaFromKWData(FindKWData(AData, "PlateFrame"));
    r.Confidence = AData->ReadInteger("Confidence", 0);
    ReadColors(AData, r);
    FPreFilterMask = ReadX1Rect(FindKWData(AData, "PreFilterMask"));
    FPreFilterMMRMask = ReadX1Rect(FindKWData(AData, "PreFilterMMRMask"));
    FHasPreFiltereMask = NotEmpty(FPreFilterMask);
    FHasPreFiltereMMRMask = NotEmpty(FPreFilterMMRMask);
    // The group data is read from the payload itself, not from a subtree.
    r.GroupDatas.LoadFromKWData(AData);
    if (const IKWDataPtr mmr = FindKWData(AData, "MMRData")) {
        TKWLPREventInfoData parsed;
        parsed.ParseMMRData(mmr);
        r.MMRData = parsed.MMRInfo;
        // Set after the assignment, which overwrites the whole record. UpDate relies on this flag
        // to choose between the new data and the data it already holds.
        r.MMRData.Valid = true;
    }
    // The brackets are added here because Draw shows the text as it stands; an empty format leaves
    // the box with one line.
    if (FPlateType == TKWPlateLanguage::plArabic)
        if (const std::string f = GetArabianStandardPlateFormatFromCustomData(FindKWData(AData, "CustomData")); !f.empty())
            r.StandardPlateFormat = "(" + f + ")";
}

// The data object is created even when "Data" is missing, so GetResult and Draw can dereference it
// unchecked. This FData hides the base class member of the same name, which holds the raw tree.
TKWPlateRecogInfo::TKWPlateRecogInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWPlateRecogInfoData>(FindKWData(AData, "Data"))) {}

void TKWPlateRecogInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    const TKWPlateRecogInfoData& d = *FData;
    const bool mask = FShowMask && d.FHasPlateMask, pre = FShowPreFilterMask && (d.FHasPreFiltereMask || d.FHasPreFiltereMMRMask);
    if (!mask && !pre) return;
    // Declared before the painting so that it is still in force when Paint runs at the end.
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    // Converts a rectangle from virtual units to the screen and only collects it; the canvas is
    // not touched before Paint.
    auto add = [&](const TRect& AVirtual, uint32_t AColor, uint32_t ABorder) {
        const TRect s = MagnifyVirtualRect(AVirtual, ARenderData);
        paper.AddPolygon({{s.Left, s.Top}, {s.Right, s.Top}, {s.Right, s.Bottom}, {s.Left, s.Bottom}}, AColor, ABorder);
    };
    if (mask) add(d.FPlateMask, 0, 0);
    if (FShowPreFilterMask && d.FHasPreFiltereMask) add(d.FPreFilterMask, 0x8000FF00, 0xFFC8C800);
    if (FShowPreFilterMask && d.FHasPreFiltereMMRMask) add(d.FPreFilterMMRMask, 0x80C8C800, 0xFFC8C800);
    paper.Paint(ADirectX);
}

// Every early return leaves the result invalid. The masks are loaded before the plates are looked
// at, so a frame without a plate can still show them.
TKWANPRv20Info::TKWANPRv20Info(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWQuillonMotionInfo(AData, ASourceVideoFrame) {
    const IKWDataPtr data = FindKWData(AData, "Data");
    if (!data) return;
    FMasks = LoadMaskFromArrayKWData(FindKWData(data, "Masks"));
    const IKWDataPtr plates = FindKWData(data, "PlateData");
    const IKWDataPtr first = plates ? KWDataAt(plates, 0) : nullptr;
    if (!first) return;
    FResult.Plate = first->ReadString("Text");
    // No validity key is read for this reader: having text is what makes the plate valid.
    FResult.Valid = !FResult.Plate.empty();
    FResult.Direction = ParseDirection(first->ReadString("Direction"));
    // The outline: the first array of 16-bit values (x0, y0, x1, y1 ...), virtual units.
    const TKWMask outline = LoadMaskFromArrayKWData(FindKWData(first, "PlateFrame"));
    if (!outline.empty()) FResult.PlateFrame = outline.front();
    // Colours belong to the single plate entry here, not to the payload as in the first reader.
    ReadColors(first, FResult);
}

void TKWANPRv20Info::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!FShowMask || FMasks.empty()) return;
    const TKWAnalyticsBlendScope blend(ADirectX);
    TKWZonePaper paper(ARenderData.FPanel);
    DrawMask(FMasks, ARenderData, ADirectX, &paper);
    paper.Paint(ADirectX);
}

IKWDataPtr TKWLPRDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("ShowMask", ShowMask);
    data->WriteBoolean("ShowAdvancedInfo", ShowAdvancedInfo);
    data->WriteBoolean("ShowPreFilterMask", ShowPreFilterMask);
    return data;
}

void TKWLPRDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    // A null tree is read as an empty one, so loading sets all three options to false instead of
    // keeping earlier values.
    const IKWDataPtr d = AData ? AData : CreateKWData();
    ShowMask = d->ReadBoolean("ShowMask", false);
    ShowAdvancedInfo = d->ReadBoolean("ShowAdvancedInfo", false);
    ShowPreFilterMask = d->ReadBoolean("ShowPreFilterMask", false);
}

void TKWLPRDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    // The base class gets every update, including those the check below drops.
    TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    const IPtr<IKWPlateRecogInfo> info = AMotionInfo ? AMotionInfo.Query<IKWPlateRecogInfo>() : nullptr;
    if (!info || !info->GetResult().Valid) return;
    // Saved before FShown is overwritten: a valid result without "MMRData" keeps the vehicle data
    // shown so far.
    const TMMRInfoData older = FShown.MMRData;
    FShown = info->GetResult();
    if (!FShown.MMRData.Valid) FShown.MMRData = older;
    FPlateMsg = FShown.Plate;
    // Equal text and background colours would make the plate unreadable, so they count as no
    // colour data. This has to come before the two choices below, which depend on the flag.
    FShown.HasColorData = FShown.HasColorData && FShown.PlateBackColor != FShown.PlateTextColor;
    // The plate's own background is drawn translucent with opaque text; without colours it is
    // opaque white with translucent dark grey text.
    FPlateBackColor = FShown.HasColorData ? FromBGR(FShown.PlateBackColor, 0xA0) : 0xFFFFFFFF;
    FPlateTextColor = FShown.HasColorData ? FromBGR(FShown.PlateTextColor, 0xFF) : 0xA0202020;
}

std::string TKWANPRv20DisplayDetector::InfoLine(bool) const { return PlateDirectionText(Shown().Direction); }

// With confidence 87, character size 22, time 40 and delay 55, an approaching plate gives "
// (Approaching, Confidence: 87%, Character size: 22)" and, on the next line, "(Recognition time:
// 40 ms, Delay: 55 ms)".
std::string TKWLPRDisplayDetector::InfoLine(bool AAdvanced) const {
    // The advanced form needs at least one non-zero number; otherwise the short form is used even
    // when the setting is on.
    const bool advanced = AAdvanced && (FShown.Delay != 0 || FShown.CharSize != 0 || FShown.ProcTime != 0);
    const std::string c = advanced ? "Confidence: " : "";
    std::string line = " (";
    if (const std::string direction = PlateDirectionText(FShown.Direction); !direction.empty())
        line += direction + ", ";
    line += c + std::to_string(FShown.Confidence) + "%";
    if (advanced) {
        // Closes the first bracket and opens another on a new line; the final ")" below closes
        // whichever is open.
        line += ", Character size: " + std::to_string(FShown.CharSize) + ")\r\n(Recognition time: " + std::to_string(FShown.ProcTime) + " ms";
        if (FShown.ProcTime != FShown.Delay) line += ", Delay: " + std::to_string(FShown.Delay) + " ms";
    }
    line += ")";
    if (FShown.MMRData.Valid)
        line += "\r\n(" + FShown.MMRData.Category + ", " + FShown.MMRData.Color + ", " + FShown.MMRData.Make + " " + FShown.MMRData.Model + ")";
    return line;
}

void TKWLPRDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                 TKWBaseDisplayDetectorSettings* ASettings) {
    if (!FMotionInfo) return;
    // Null settings, or settings of another class, give null here, and every option then counts as
    // off.
    const auto* settings = dynamic_cast<TKWLPRDisplayDetectorSettings*>(ASettings);
    const IPtr<IKWPlateRecogInfo> info = FMotionInfo.Query<IKWPlateRecogInfo>();
    // Has to come before the motion info's Draw, which reads these flags.
    if (info) info->UpdateDrawStates(settings && settings->ShowMask, settings && settings->ShowPreFilterMask);
    FMotionInfo->Draw(ADirectX, ARenderData);
    const uint64_t now = GetTickCount64();
    if (info && info->GetResult().Valid) {
        // The time is renewed at each paint that finds a valid result, so the hold runs from the
        // last such paint and not from UpDate.
        FLastValidResult = now, FHasLastValid = true;
    } else if (FHasLastValid && now - FLastValidResult > Hold()) {
        // the plate goes a while after the last valid reading (unsigned: no wrap)
        FPlateMsg.clear();
        FShown.StandardPlateFormat.clear();
    }
    if (FPlateMsg.empty()) return;
    try {
        const TKWDXRect& P = ARenderData.FPanel;
        const bool grouped = FShown.GroupDatas.GroupColor >= 0;
        const TKWDXRect measured = ADirectX.GetTextRectSized(FPlateMsg, P, DT_CENTER, FontHeight);
        // A grouped plate starts 6 pixels lower to leave room for the six rings drawn outwards
        // around the box.
        const float cx = (P.Left() + P.Right()) / 2, top = P.Top() + (grouped ? 6.0f : 0.0f);
        TKWDXRect box{cx - measured.Width() / 2 - 1, top, cx + measured.Width() / 2 + 1, top + measured.Height()};
        const TKWDXRect message = box;
        TKWDXRect standard;
        if (!FShown.StandardPlateFormat.empty()) {
            standard = ADirectX.GetTextRectSized(FShown.StandardPlateFormat, TKWDXRect{P.Left(), message.Bottom(), P.Right(), P.Bottom()},
                                                 DT_CENTER, FontHeight);
            const float w = standard.Width();
            box = {std::min(box.Left(), cx - w / 2), box.Top(), std::max(box.Right(), cx + w / 2 + 1), box.Bottom() + standard.Height()};
        }
        const TKWAnalyticsBlendScope blend(ADirectX);
        ADirectX.FillRect(box, FPlateBackColor);
        Outline(ADirectX, box, FShown.HasColorData ? 0xFF000000 : 0xFF606060);
        ADirectX.RenderTextColor(FPlateMsg, TRect(message), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, FPlateTextColor, FontHeight);
        if (!FShown.StandardPlateFormat.empty())
            ADirectX.RenderTextColor(FShown.StandardPlateFormat,
                                     TRect{int32_t(P.Left()), int32_t(message.Bottom()), int32_t(P.Right()), int32_t(box.Bottom())},
                                     DT_CENTER | DT_VCENTER | DT_NOCLIP, FPlateTextColor, FontHeight);
        // Starts one pixel under the box, and 6 more for a grouped plate, to stay clear of the
        // rings.
        const TRect infoRect{int32_t(P.Left()), int32_t(box.Bottom()) + 1 + (grouped ? 6 : 0), int32_t(P.Right()), int32_t(P.Bottom())};
        if (const std::string line = InfoLine(settings && settings->ShowAdvancedInfo); !line.empty())
            ADirectX.RenderText(line, infoRect, DT_CENTER, true);
        if (grouped) {
            const uint32_t k = FromBGR(uint32_t(FShown.GroupDatas.GroupColor), 0xFF);
            TKWDXRect frame = box;
            // Each pass grows the frame by one pixel per side, so the six outlines form a solid
            // border without covering the box.
            for (int i = 0; i < 6; ++i) {
                frame = {frame.Left() - 1, frame.Top() - 1, frame.Right() + 1, frame.Bottom() + 1};
                Outline(ADirectX, frame, k);
            }
        }
        // Fewer than three corners enclose no area.
        if (FShown.PlateFrame.size() >= 3) DrawArea(FShown.PlateFrame, ARenderData, ADirectX);
    } catch (const std::exception& e) {
        // A failure while painting the box is logged and ends here; the motion info's own Draw
        // above is outside this try.
        DebugPrint(std::string("Plate display: ") + e.what());
    }
}

// The display names must equal the names the two motion info classes return, as these tie a
// detector to its data. Both displays use the same settings class.
void RegisterPlateRecog() {
    RegisterMotionInfoClass<TKWPlateRecogInfo>();
    RegisterMotionInfoClass<TKWANPRv20Info>();
    RegisterDisplayClasses<TKWLPRDisplayDetector, TKWLPRDisplayDetectorSettings>("AlarmDetectorLicensePlateRecognition");
    RegisterDisplayClasses<TKWANPRv20DisplayDetector, TKWLPRDisplayDetectorSettings>("AlarmDetectorANPRv20");
}

}  // namespace kw::visual
