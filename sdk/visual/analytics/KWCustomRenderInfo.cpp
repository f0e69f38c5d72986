/*
 * Parses and draws layers of text commands sent with a frame, along with named text blocks. The
 * layer constructor cuts the text into commands once; Render and RenderTexts read the parameters
 * anew on each draw, scaling frame coordinates to the panel. Render must run first, because it
 * stores the frame size that RenderTexts needs. The motion info draws the shapes of all shown
 * layers, then their texts, then the text blocks. Its display detector first adds new names to the
 * settings and hands over which ones to show; the form at the end edits such a list of names.
 */
#include "sdk/visual/analytics/KWCustomRenderInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/KWDebugOutput.h"
#include "platform/WinText.h"
#include "sdk/visual/analytics/KWAnalyticsCanvas.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWZonePaper.h"

namespace kw::visual {

namespace {

constexpr uint32_t KPictureFrame = 0xFF808080;

// Thrown when a command has fewer parameters than it needs and caught around that single command,
// so the rest of the layer goes on.
struct TTooFewParameters {};

// A command's parameters split at single spaces; a missing one ends the command.
class TParameters {
public:
    // Two spaces in a row give an empty item: "1  2" becomes "1", "" and "2". ReadText relies on
    // this to rebuild the spacing of a text.
    explicit TParameters(const std::string& AText) {
        size_t start = 0;
        while (true) {
            const size_t space = AText.find(' ', start);
            FItems.push_back(AText.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
    }
    size_t Count() const { return FItems.size(); }
    const std::string& Text(size_t AIndex) const {
        if (AIndex >= FItems.size()) throw TTooFewParameters{};
        return FItems[AIndex];
    }
    // Not a number: ADefault.
    int32_t Int(size_t AIndex, int32_t ADefault = 0) const {
        // A missing parameter throws in Text, so ADefault covers only one that is present but
        // unusable: empty, followed by other characters as in "12a", or too large for 32 bits.
        const std::string& s = Text(AIndex);
        int32_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? v : ADefault;
    }
    // The command lists red, green, blue, alpha, while the result has alpha on top: "255 0 0 128"
    // gives 0x80FF0000.
    uint32_t Color(size_t AFirst) const {
        const auto r = uint32_t(Int(AFirst)), g = uint32_t(Int(AFirst + 1)), b = uint32_t(Int(AFirst + 2)), a = uint32_t(Int(AFirst + 3));
        return a * 0x1000000u + r * 0x10000u + g * 0x100u + b;
    }

private:
    std::vector<std::string> FItems;
};

// Scale and offset from frame to panel coordinates. With a panel 640 wide starting at 10 and a
// frame 320 wide, MX is 2 and x = 100 lands at 210.
struct TFrameSpace {
    float MX = 0, MY = 0, Left = 0, Top = 0;
    D3DXVECTOR2 Map(int32_t AX, int32_t AY) const { return {float(AX) * MX + Left, float(AY) * MY + Top}; }
    TPoint MapRounded(int32_t AX, int32_t AY) const {
        const D3DXVECTOR2 p = Map(AX, AY);
        // The clamp keeps the value inside the range of int32_t before the conversion, however far
        // out the sent point lies.
        return {int32_t(std::lround(std::clamp(p.x, -1e9f, 1e9f))), int32_t(std::lround(std::clamp(p.y, -1e9f, 1e9f)))};
    }
};

// The text of a "str" command and where it goes: from its point to the panel's right and bottom.
struct TTextCommand {
    uint32_t Color = 0, BackColor = 0;
    TRect Rect;
    int32_t FontHeight = 0;
    std::string Text;
};

// Parameters 0 to 3 are the text colour, 4 to 7 the background, 8 and 9 the point, 10 the font
// size, and the words start at 11. Render uses the result for the background and RenderTexts for
// the letters, so both agree on place and size.
TTextCommand ReadText(const TParameters& P, const TFrameSpace& M, const TKWDXRect& APanel) {
    TTextCommand t;
    t.Color = P.Color(0);
    t.BackColor = P.Color(4);
    const D3DXVECTOR2 at = M.Map(P.Int(8), P.Int(9));
    // A point beyond the right or bottom edge is pulled back to it, so the rectangle becomes empty
    // instead of turning inside out.
    t.Rect = {int32_t(std::lround(std::clamp(std::min(at.x, APanel.Right()), -1e9f, 1e9f))),
              int32_t(std::lround(std::clamp(std::min(at.y, APanel.Bottom()), -1e9f, 1e9f))), int32_t(APanel.Right()),
              int32_t(APanel.Bottom())};
    // The font scales with the frame's width: size 10 at MX = 2 becomes 20. The result is at least
    // 1, even for a size of zero or less.
    const float size = float(P.Int(10, 8)) * M.MX;
    t.FontHeight = std::clamp(int32_t(std::lround(std::clamp(size, 0.0f, 1e6f))), 1, TKWCustomRenderLayer::MaxFontHeight);
    // Puts back the spaces the split removed. Each word gets one in front, so the text also begins
    // with a space.
    for (size_t i = 11; i < P.Count(); ++i) t.Text += " " + P.Text(i);
    return t;
}

}  // namespace

// Newlines are dropped before the split, so a command may run over several lines and only ';' ends
// it. Commands are stored in the order sent, which is also the order Render works through them.
TKWCustomRenderLayer::TKWCustomRenderLayer(std::string AName, const IKWDataPtr& APictures, const std::string& ACommands)
    : FName(std::move(AName)) {
    std::string commands;
    for (char c : ACommands)
        if (c != '\n') commands += c;
    size_t start = 0;
    while (start <= commands.size()) {
        size_t end = commands.find(';', start);
        if (end == std::string::npos) end = commands.size();
        std::string piece = commands.substr(start, end - start);
        start = end + 1;
        // For a piece of spaces only, the search finds nothing and the whole piece is erased, so
        // it is skipped below like the empty one after a final ';'.
        piece.erase(0, piece.find_first_not_of(' '));
        if (piece.empty()) continue;
        const size_t space = piece.find(' ');
        TCommand cmd;
        cmd.Name = piece.substr(0, space);
        if (space != std::string::npos) cmd.Parameters = piece.substr(space + 1);
        else cmd.Name.clear();  // a piece without parameters is no command
        // Counts lines of any width, an upper bound that Render uses to reserve two vertices for
        // each.
        if (cmd.Name == "line") ++FLineCount;
        FLayerObjects.push_back(std::move(cmd));
    }
    if (!APictures) return;
    for (int32_t i = 0; i < APictures->GetCount(); ++i) {
        const IKWDataPtr item = KWDataAt(APictures, i);
        // A compressed item takes no place in FPictures, whereas one whose image is missing or
        // unreadable takes an empty place. "pic" commands address this list by position, so the
        // empty places keep the numbers after them right.
        if (!item || item->ReadBoolean("Compressed", false)) continue;
        IKWImagePtr image;
        if (item->Exists("ImageData") && item->GetDataTypeByName("ImageData") == dtRawData) {
            try {
                image = CreateKWImage(item->ReadKWMem("ImageData"));
            } catch (const std::exception&) {
                image = nullptr;
            }
            if (image && image->GetWidthInPixels() <= 0) image = nullptr;
        }
        FPictures.push_back(image);
    }
}

// Circles, outlines, pictures, wide lines and text backgrounds are drawn as their commands come
// up. Lines of width 1 and filled polygons are collected and drawn after the loop, so they do not
// keep their place in the command order.
void TKWCustomRenderLayer::Render(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& APanel, bool ARenderTexts, double AImageAspect) {
    std::vector<TKWScreenVertex> lines;
    lines.reserve(size_t(FLineCount) * 2);
    TKWZonePaper paper(APanel);
    const TKWAnalyticsBlendScope blend(ADirectX);
    bool ended = false;
    for (const TCommand& cmd : FLayerObjects) {
        if (cmd.Name.empty()) continue;
        const TParameters P(cmd.Parameters);
        // Each branch reads all its parameters before its first draw call, so a command that turns
        // out too short leaves nothing half drawn.
        try {
            if (cmd.Name == "frame_size_x") {
                const int32_t w = P.Int(0, -1);
                // a frame of no width has no scale
                if (w <= 0 || !(AImageAspect > 0)) continue;
                FFrameSizeX = w;
                // The height follows from the image's aspect: a width of 640 at 4:3 gives 480. It
                // is at least 1 because it is divided by below.
                FFrameSizeY = std::max(1, int32_t(std::lround(double(w) / AImageAspect)));
                continue;
            }
            static const char* const drawing[] = {"circle", "circlef", "line", "str", "poly", "polyf", "pic"};
            // Unknown names are passed over before the frame size is tested, so such a command
            // ahead of "frame_size_x" does not end the layer.
            if (std::find_if(std::begin(drawing), std::end(drawing), [&](const char* n) { return cmd.Name == n; }) ==
                std::end(drawing))
                continue;
            // Without a frame size there is no scale, so a drawing command ends the layer,
            // including anything after it. The size is a member, so one stored by an earlier
            // Render still counts.
            if (FFrameSizeX == -1) {
                ended = true;
                break;
            }
            const TFrameSpace M{APanel.Width() / float(FFrameSizeX), APanel.Height() / float(FFrameSizeY), APanel.Left(), APanel.Top()};
            if (cmd.Name == "circle" || cmd.Name == "circlef") {
                const uint32_t color = P.Color(0);
                const float radius = std::clamp(std::round(float(P.Int(4)) * M.MX), 0.0f, 1e6f);
                const TPoint centre = M.MapRounded(P.Int(5), P.Int(6));
                // About one segment per pixel of radius, but at least 16, so a circle of radius 5
                // still looks round.
                const auto points = CirclePolygon({float(centre.X), float(centre.Y)}, radius,
                                                  std::clamp(int32_t(radius), 16, TKWCustomRenderLayer::MaxCircleSegments));
                // A filled circle gets the outline in the same colour as well.
                if (cmd.Name == "circlef") ADirectX.RenderFilledPolygon(points, color);
                ADirectX.RenderPolygon(points, color);
            } else if (cmd.Name == "line") {
                const uint32_t color = P.Color(0);
                const int32_t width = P.Int(4, 1);
                const D3DXVECTOR2 a = M.Map(P.Int(5), P.Int(6)), b = M.Map(P.Int(7), P.Int(8));
                // Thin lines go into one list and one draw call. Others are drawn at once with
                // width - 1, so 3 passes 2, and zero or a negative width passes 0.
                if (width == 1) {
                    lines.push_back({a.x, a.y, 1, 1, color, 0, 0});
                    lines.push_back({b.x, b.y, 1, 1, color, 0, 0});
                } else {
                    ADirectX.RenderLine(a, b, color, float(std::clamp(width - 1, 0, 1000)));
                }
            } else if (cmd.Name == "str") {
                // Only the background is drawn here, sized to the measured text. The letters
                // follow in RenderTexts, after the shapes of all shown layers.
                if (!ARenderTexts) continue;
                const TTextCommand t = ReadText(P, M, APanel);
                const TKWDXRect r = ADirectX.GetTextRectSized(t.Text, TKWDXRect(t.Rect), 0, t.FontHeight);
                ADirectX.FillRect(r, t.BackColor);
            } else if (cmd.Name == "poly" || cmd.Name == "polyf") {
                const uint32_t color = P.Color(0);
                const int32_t n = P.Int(4);
                std::vector<TPoint> points;
                // the points the command carries, however many it claims
                for (int32_t i = 0; i < n && size_t(5 + 2 * i + 1) < P.Count() + 1; ++i)
                    points.push_back(M.MapRounded(P.Int(size_t(5 + 2 * i)), P.Int(size_t(6 + 2 * i))));
                // A polygon with fewer points than announced is dropped whole: n = 3 needs 11
                // parameters, four for the colour, the count and six coordinates.
                if (int32_t(points.size()) < n) throw TTooFewParameters{};
                if (cmd.Name == "poly")
                    ADirectX.RenderPolygon(points, color);
                else
                    paper.AddPolygon(points, color, color);
            } else if (cmd.Name == "pic") {
                const int32_t index = P.Int(0, -1), alpha = P.Int(1, 255);
                const D3DXVECTOR2 a = M.Map(P.Int(2), P.Int(3)), b = M.Map(P.Int(4), P.Int(5));
                // Skips a number outside the list as well as the empty place of a picture that
                // could not be read.
                if (index < 0 || index >= int32_t(FPictures.size()) || !FPictures[size_t(index)]) continue;
                const TKWDXRect r{a.x, a.y, b.x, b.y};
                // Alpha is clamped before it is narrowed to a byte; otherwise 300 would wrap to
                // 44.
                ADirectX.RenderImage(FPictures[size_t(index)], r, uint8_t(std::clamp(alpha, 0, 255)));
                // The frame is plain colour, so the picture's texture is taken off first. Blending
                // is then switched on again for the commands that follow.
                ADirectX.SetNoTexture();
                const TPoint p = M.MapRounded(P.Int(2), P.Int(3)), q = M.MapRounded(P.Int(4), P.Int(5));
                ADirectX.RenderPolygon({{p.X, p.Y}, {q.X, p.Y}, {q.X, q.Y}, {p.X, q.Y}}, KPictureFrame);
                ADirectX.SetAlphaBlend(true);
            }
        } catch (const TTooFewParameters&) {
            // camera text: the command is left out, the rest of the layer still draws
            DebugPrint("Custom render layer " + FName + ": too few parameters for " + cmd.Name);
        }
    }
    if (!ended && !lines.empty()) {
        ADirectX.SetNoTexture();
        ADirectX.RenderLineList(lines);
    }
    paper.Paint(ADirectX);
}

void TKWCustomRenderLayer::RenderTexts(TKWAnalyticsCanvas& ADirectX, const TKWDXRect& APanel) {
    // Stays zero or negative until Render has met a usable "frame_size_x", so texts without a
    // scale are not drawn. They use the last size Render stored.
    if (FFrameSizeX <= 0) return;
    const TFrameSpace M{APanel.Width() / float(FFrameSizeX), APanel.Height() / float(FFrameSizeY), APanel.Left(), APanel.Top()};
    for (const TCommand& cmd : FLayerObjects) {
        if (cmd.Name != "str") continue;
        // Render has already reported a command that is too short, so it is passed over silently
        // here.
        try {
            const TTextCommand t = ReadText(TParameters(cmd.Parameters), M, APanel);
            ADirectX.RenderTextColor(t.Text, t.Rect, 0, t.Color, t.FontHeight);
        } catch (const TTooFewParameters&) {
        }
    }
}

// Without data there are no layers and no text blocks, and drawing does nothing. Entries that are
// not text are skipped.
TKWCustomRenderInfoData::TKWCustomRenderInfoData(const IKWDataPtr& AData) : TKWMotionInfoData(AData) {
    if (!AData) return;
    FTimeStamp = AData->ReadUTCTime("FTimeStamp", 0);
    if (const IKWDataPtr osd = FindKWData(AData, "OSD"))
        for (int32_t i = 0; i < osd->GetCount(); ++i)
            if (osd->GetDataTypeByIndex(i) == dtString || osd->GetDataTypeByIndex(i) == dtText) FOSDs.emplace_back(osd->GetName(i), osd->ReadString(i));
    const IKWDataPtr pictures = FindKWData(AData, "Pictures");
    if (const IKWDataPtr layers = FindKWData(AData, "Layers"))
        for (int32_t i = 0; i < layers->GetCount(); ++i) {
            if (layers->GetDataTypeByIndex(i) != dtString && layers->GetDataTypeByIndex(i) != dtText) continue;
            const std::string name = layers->GetName(i);
            // A layer finds its pictures under its own name; without them it still draws, except
            // for its "pic" commands.
            FLayers.push_back(std::make_unique<TKWCustomRenderLayer>(name, pictures ? FindKWData(pictures, name) : nullptr,
                                                                     layers->ReadString(i)));
        }
}

TKWCustomRenderInfo::TKWCustomRenderInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame)
    : TKWMotionInfo(AData, ASourceVideoFrame), FData(std::make_unique<TKWCustomRenderInfoData>(FindKWData(AData, "Data"))) {}

std::vector<std::string> TKWCustomRenderInfo::GetOSDNames() {
    std::vector<std::string> out;
    for (const auto& [name, text] : FData->FOSDs) out.push_back(name);
    return out;
}

std::vector<std::string> TKWCustomRenderInfo::GetLayerNames() {
    std::vector<std::string> out;
    for (const auto& layer : FData->FLayers) out.push_back(layer->Name());
    return out;
}

namespace {
// A name without a state is shown, so everything appears when no settings were handed over. A
// listed name is shown only with state 1, and the first match decides.
bool Shown(const TKWNameStates& AStates, const std::string& AName) {
    for (const auto& [name, state] : AStates)
        if (name == AName) return state == 1;
    return true;
}
}  // namespace

void TKWCustomRenderInfo::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) {
    if (!CanShow()) return;
    std::string blocks;
    for (const auto& [name, text] : FData->FOSDs)
        if (Shown(FOSDStates, name)) blocks += name + ":\r\n" + text + "\r\n";
    const double aspect = ARenderData.GetImageAspect();
    for (const auto& layer : FData->FLayers)
        if (Shown(FLayerStates, layer->Name())) layer->Render(ADirectX, ARenderData.FPanel, FEnableRenderTexts, aspect);
    // A second pass over the layers, so that no layer's shapes cover the text of another.
    if (FEnableRenderTexts)
        for (const auto& layer : FData->FLayers)
            if (Shown(FLayerStates, layer->Name())) layer->RenderTexts(ADirectX, ARenderData.FPanel);
    if (!blocks.empty()) ADirectX.RenderText(blocks, TRect(ARenderData.FPanel), DT_WORDBREAK, true);
}

IKWDataPtr TKWCustomRenderDisplayDetectorSettings::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("RenderTexts", RenderTexts);
    IKWDataPtr osds = data->WriteKWData("OSDs");
    for (const auto& [name, state] : OSDStates) osds->WriteInteger(name, state);
    IKWDataPtr layers = data->WriteKWData("Layers");
    for (const auto& [name, state] : LayerStates) layers->WriteInteger(name, state);
    return data;
}

// Replaces the current states rather than adding to them. Without data both lists end up empty and
// texts are on; entries that are not integers are ignored.
void TKWCustomRenderDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr& AData) {
    OSDStates.clear();
    LayerStates.clear();
    RenderTexts = AData ? AData->ReadBoolean("RenderTexts", true) : true;
    auto load = [&](const char* AName, TKWNameStates& AStates) {
        if (const IKWDataPtr list = FindKWData(AData, AName))
            for (int32_t i = 0; i < list->GetCount(); ++i)
                if (list->GetDataTypeByIndex(i) == dtInteger) AStates.emplace_back(list->GetName(i), list->ReadInteger(i));
    };
    if (!AData) return;
    load("OSDs", OSDStates);
    load("Layers", LayerStates);
}

// Settings that are null or of another type leave the motion info's states as they are, and it is
// still drawn.
void TKWCustomRenderDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                          TKWBaseDisplayDetectorSettings* ASettings) {
    if (!FMotionInfo) return;
    const IPtr<IKWCustomRenderInfo> info = FMotionInfo.Query<IKWCustomRenderInfo>();
    auto* settings = dynamic_cast<TKWCustomRenderDisplayDetectorSettings*>(ASettings);
    if (info && settings) {
        // Adds names seen for the first time to the caller's settings with state 0, so they can be
        // listed but stay hidden until chosen. States {A: 1} and layers A and B give {A: 1, B: 0}.
        auto learn = [](TKWNameStates& AStates, const std::vector<std::string>& ANames) {
            for (const std::string& name : ANames)
                if (std::none_of(AStates.begin(), AStates.end(), [&](const auto& s) { return s.first == name; }))
                    AStates.emplace_back(name, 0);
        };
        learn(settings->LayerStates, info->GetLayerNames());
        learn(settings->OSDStates, info->GetOSDNames());
        info->SetOSDStates(settings->OSDStates);
        info->SetLayerStates(settings->LayerStates);
        info->SetRenderingText(settings->RenderTexts);
    }
    FMotionInfo->Draw(ADirectX, ARenderData);
}

// Only state 1 is ticked; Result writes 1 or 0 in the same order, so any other state comes back as
// 0.
TKWCustomRenderLayersForm::TKWCustomRenderLayersForm(std::string ACaption, const TKWNameStates& ALayers)
    : FCaption(std::move(ACaption)) {
    for (const auto& [name, state] : ALayers) FItems.emplace_back(name, state == 1);
}

void TKWCustomRenderLayersForm::SelectAll() {
    for (auto& item : FItems) item.second = true;
}

void TKWCustomRenderLayersForm::DeselectAll() {
    for (auto& item : FItems) item.second = false;
}

TKWNameStates TKWCustomRenderLayersForm::Result() const {
    TKWNameStates out;
    for (const auto& [name, checked] : FItems) out.emplace_back(name, checked ? 1 : 0);
    return out;
}

// ALayers changes only when AShowModal returns true. The form works on its own copy, so a
// cancelled dialog leaves the caller's states untouched, and an empty function counts as
// cancelled.
bool ExecuteCustomRenderLayersFrm(const std::string& ACaption, TKWNameStates& ALayers,
                                  const std::function<bool(TKWCustomRenderLayersForm&)>& AShowModal) {
    if (!AShowModal) return false;
    TKWCustomRenderLayersForm form(ACaption, ALayers);
    if (!AShowModal(form)) return false;
    ALayers = form.Result();
    return true;
}

void RegisterCustomRender() {
    RegisterMotionInfoClass<TKWCustomRenderInfo>();
    RegisterDisplayClasses<TKWCustomRenderDisplayDetector, TKWCustomRenderDisplayDetectorSettings>("FrameInfo");
}

}  // namespace kw::visual
