/*
 * Decodes an event text from the data tree, breaks it into columns for the panel's height and
 * draws the newest columns that fit its width. The line count is taken once at construction, and
 * Layout uses it to choose the font. Layout only computes, so it can be called without a canvas;
 * Draw then measures its columns, picks the first one to show and paints from left to right. The
 * display detector supplies the font heights, while a plain Draw passes an empty set and gets a
 * single column.
 */
#include "sdk/visual/analytics/KWTCPEventReceiverInfo.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"

namespace kw::visual {

namespace {

// Colours are ARGB. An alpha of A0 is 160 of 255, so a little over a third of the picture shows
// through the box; the border and text are opaque.
constexpr uint32_t KBoxColor = 0xA0202020;
constexpr uint32_t KBoxBorder = 0xFF606060;
constexpr uint32_t KTextColor = 0xFFFFFFFF;

// The lines of a text broken at CR LF (a lone LF breaks too); a final break adds no line.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        // A last line without a break ends at the text's end; start then moves past the size and
        // the loop stops. Empty lines between breaks are kept, so "a\n\nb" gives three.
        if (end == std::string::npos) end = AText.size();
        std::string line = AText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

TKWTCPEventReceiverInfoData::TKWTCPEventReceiverInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    const IKWDataPtr overlay = FindKWData(AData, "Overlay");
    if (!overlay) return;
    FUseFixedFont = overlay->ReadBoolean("FixedFont", false);
    // the tree reads 8-bit text in the system code page; UTF-8 text is its bytes as they came
    const std::string text = overlay->ReadString("Text");
    // Reading has already converted each byte from the code page, so UTF-8 text arrives encoded
    // twice. Converting back to the code page restores the sent bytes, which are the UTF-8 wanted
    // here.
    FOverlayText = overlay->ReadBoolean("UTF8", false) ? Utf8ToAnsi(text) : text;
}

TKWTCPEventReceiverInfo::TKWTCPEventReceiverInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame),
      FData(std::make_unique<TKWTCPEventReceiverInfoData>(FindKWData(AData, "Data"))) {
    // Counted with the same split Layout uses, so the two agree; the text does not change after
    // construction.
    FLineCount = int32_t(SplitLines(FData->FOverlayText).size());
}

TKWTCPTextLayout TKWTCPEventReceiverInfo::Layout(float APanelHeight, const TKWTCPFontSet& AFontSet) const {
    TKWTCPTextLayout layout;
    const std::vector<std::string> lines = SplitLines(FData->FOverlayText);
    if (lines.empty()) return layout;
    auto join = [&](size_t AFrom, size_t ATo) {
        std::string column;
        for (size_t i = AFrom; i < ATo; ++i) column += (i > AFrom ? "\r\n" : "") + lines[i];
        return column;
    };
    // Without a normal font there is no line height to divide the panel by, so the whole text
    // becomes one column and FontHeight stays 0.
    if (AFontSet.NormalFont <= 0) {
        layout.LinesPerColumn = int32_t(lines.size());
        layout.Columns.push_back(join(0, lines.size()));
        return layout;
    }
    const auto usable = int32_t(APanelHeight - 66);
    // The small font is taken as soon as the lines at 22 pixels would fill the usable height. At
    // 480 that height is 414: 18 lines need 396 and stay normal, 19 need 418 and turn small. Text
    // in the normal font thus fits one column, and further columns arise with the small font.
    const bool small = int64_t(FLineCount) * NormalLineHeight >= int64_t(APanelHeight) - 66;
    const int32_t lineHeight = small ? SmallLineHeight : NormalLineHeight;
    if (FData->FUseFixedFont)
        layout.FontHeight = small ? AFontSet.SmallFixedFont : AFontSet.NormalFixedFont;
    else
        layout.FontHeight = small ? AFontSet.SmallFont : AFontSet.NormalFont;
    // The floor of 2 also keeps the loop below moving: a panel 20 high leaves -46 usable, and -46
    // / 14 = -3 could not serve as a step.
    layout.LinesPerColumn = std::max(2, usable / lineHeight);
    for (size_t i = 0; i < lines.size(); i += size_t(layout.LinesPerColumn))
        layout.Columns.push_back(join(i, std::min(lines.size(), i + size_t(layout.LinesPerColumn))));
    return layout;
}

void TKWTCPEventReceiverInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    Draw(ADirectX, ARenderData, TKWTCPFontSet{});
}

void TKWTCPEventReceiverInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                   const TKWTCPFontSet& AFontSet) {
    if (!CanShow() || FData->FOverlayText.empty()) return;
    const TKWDXRect& panel = ARenderData.FPanel;
    const TKWTCPTextLayout layout = Layout(panel.Height(), AFontSet);
    if (layout.Columns.empty()) return;
    std::vector<TKWDXRect> extents;
    // One extent per column, in the same order, measured at the height used for drawing; the loops
    // below index both lists together.
    for (const std::string& column : layout.Columns) extents.push_back(ADirectX.GetTextRectSized(column, panel, 0, layout.FontHeight));
    // the newest columns that fit, the last one always
    size_t first = 0;
    float room = panel.Width();
    for (size_t i = layout.Columns.size(); i-- > 0;) {
        room -= extents[i].Width() + 6;
        if (room < 0) {
            // Column i did not fit, so drawing starts at the one after it. If i is the last
            // column, i + 1 would be past the end, and the minimum brings it back so that the
            // newest text is shown even when too wide.
            first = std::min(i + 1, layout.Columns.size() - 1);
            break;
        }
    }
    const TKWAnalyticsBlendScope blend(ADirectX);
    float left = panel.Left();
    for (size_t i = first; i < layout.Columns.size(); ++i) {
        const float w = extents[i].Width(), h = extents[i].Height();
        // The 5 extra pixels leave 2 before the text and 3 after it. The next box starts 6 on, one
        // pixel clear of this border, which is the same 6 the fitting loop subtracts.
        const TKWDXRect box{left, panel.Top(), left + w + 5, panel.Top() + h};
        ADirectX.FillRect(box, KBoxColor);
        const auto l = int32_t(box.Left()), t = int32_t(box.Top()), r = int32_t(box.Right()), b = int32_t(box.Bottom());
        ADirectX.RenderPolygon({{l, t}, {r, t}, {r, b}, {l, b}}, KBoxBorder);
        ADirectX.RenderTextColor(layout.Columns[i], TRect{l + 2, t, int32_t(panel.Right()), int32_t(panel.Bottom())}, 0, KTextColor,
                                 layout.FontHeight);
        left += w + 6;
    }
}

void TKWTCPEventReceiverDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                              TKWBaseDisplayDetectorSettings*) {
    if (!FMotionInfo) return;
    // The font set can only be passed through the receiver's own interface; motion info without it
    // is drawn in its general way.
    if (const IPtr<IKWTCPEventReceiverInfo> info = FMotionInfo.Query<IKWTCPEventReceiverInfo>())
        info->Draw(ADirectX, ARenderData, FontSet);
    else
        FMotionInfo->Draw(ADirectX, ARenderData);
}

void RegisterTCPEventReceiver() {
    RegisterMotionInfoClass<TKWTCPEventReceiverInfo>();
    // The same name as GetMotionInfoClassName returns, written out again here, so the two have to
    // be changed together.
    RegisterDisplayClasses<TKWTCPEventReceiverDisplayDetector, TKWTCPEventReceiverDisplayDetectorSettings>(
        "AlarmDetectorTCPEventReceiver");
}

}  // namespace kw::visual
