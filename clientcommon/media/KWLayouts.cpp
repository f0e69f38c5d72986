#include "clientcommon/media/KWLayouts.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <queue>
#include <utility>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWList.h"

namespace kw {

namespace {

// Layout coordinates closer than this are the same coordinate (edges, area bounds, overlaps).
constexpr float KWLayoutTolerance = 0.001f;
constexpr double KWDefaultLayoutAspect = 4.0 / 3.0;
// Below this per-item bandwidth (kB/s) a layout of several items is not usable.
constexpr double KWMinItemBandwidthInKBps = 30;

// A stored double as a 32-bit float; values beyond the float range become infinite (a plain cast
// of those is undefined).
float ToSingle(double AValue) {
    if (AValue > FLT_MAX) return INFINITY;
    if (AValue < -FLT_MAX) return -INFINITY;
    return static_cast<float>(AValue);
}

[[noreturn]] void RaiseLayout(const char* ARoutine, const std::string& AText) {
    throw EKWLayoutException(std::string("TKWLayout.") + ARoutine + "(). " + AText);
}

bool InsideUnitSquare(const TKWDisplayPanelRect& R) {
    const float lo = -KWLayoutTolerance, hi = 1 + KWLayoutTolerance;
    // Written so that NaN fails every comparison.
    return R.Left >= lo && R.Top >= lo && R.Right <= hi && R.Bottom <= hi && R.Right >= R.Left && R.Bottom >= R.Top;
}

// Raises unless every panel lies inside the unit square and no two panels share more than the
// tolerance. Sweeps the panels by left edge, keeping those that span the sweep position ordered by
// top edge: those are apart from each other, so a new panel can only overlap its neighbours there.
void CheckPanelRects(const std::vector<TKWDisplayPanelRect>& ARects, const char* ARoutine) {
    std::vector<int32_t> order;
    for (size_t i = 0; i < ARects.size(); ++i) {
        const TKWDisplayPanelRect& r = ARects[i];
        if (!InsideUnitSquare(r)) RaiseLayout(ARoutine, "Item " + IntToStr(int64_t(i)) + " lies outside the layout area.");
        // A panel without area covers nothing.
        if (r.Right - r.Left > KWLayoutTolerance && r.Bottom - r.Top > KWLayoutTolerance)
            order.push_back(static_cast<int32_t>(i));
    }
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return ARects[a].Left < ARects[b].Left; });

    using TActive = std::multimap<float, int32_t>;  // by top edge
    TActive active;
    using TLeaving = std::pair<float, TActive::iterator>;  // by right edge, smallest first
    auto later = [](const TLeaving& a, const TLeaving& b) { return a.first > b.first; };
    std::priority_queue<TLeaving, std::vector<TLeaving>, decltype(later)> leaving(later);
    auto overlap = [&](int32_t a, int32_t b) {
        RaiseLayout(ARoutine, "Items " + IntToStr(std::min(a, b)) + " and " + IntToStr(std::max(a, b)) + " overlap.");
    };
    for (int32_t i : order) {
        const TKWDisplayPanelRect& r = ARects[i];
        while (!leaving.empty() && leaving.top().first <= r.Left + KWLayoutTolerance) {
            active.erase(leaving.top().second);
            leaving.pop();
        }
        auto next = active.lower_bound(r.Top);
        if (next != active.end() && next->first < r.Bottom - KWLayoutTolerance) overlap(i, next->second);
        if (next != active.begin()) {
            auto prev = std::prev(next);
            if (ARects[prev->second].Bottom > r.Top + KWLayoutTolerance) overlap(i, prev->second);
        }
        leaving.push({r.Right, active.emplace(r.Top, i)});
    }
}

std::vector<TKWDisplayPanelRect> RectsOf(const std::vector<std::unique_ptr<TKWLayoutItem>>& AItems) {
    std::vector<TKWDisplayPanelRect> rects;
    rects.reserve(AItems.size());
    for (const auto& item : AItems) rects.push_back(item->GetRect());
    return rects;
}

IKWDataPtr CloneOrNil(const IKWDataPtr& AData) { return AData ? AData->Clone() : nullptr; }

}  // namespace

// ---------------------------------------------------------------- edges

void TKWLayoutEdge::Init(float AStartX, float AStartY, float AEndX, float AEndY) {
    StartX = AStartX;
    StartY = AStartY;
    EndX = AEndX;
    EndY = AEndY;
}

bool operator==(const TKWLayoutEdge& AEdge1, const TKWLayoutEdge& AEdge2) {
    auto same = [](float a, float b) { return std::fabs(a - b) < KWLayoutTolerance; };
    return same(AEdge1.StartX, AEdge2.StartX) && same(AEdge1.StartY, AEdge2.StartY) && same(AEdge1.EndX, AEdge2.EndX) &&
           same(AEdge1.EndY, AEdge2.EndY);
}

TKWLayoutEdge GetRectEdge(const TKWDisplayPanelRect& ARect, int32_t ASide) {
    TKWLayoutEdge edge;
    switch (ASide) {
        case 0: edge.Init(ARect.Left, ARect.Top, ARect.Right, ARect.Top); break;
        case 1: edge.Init(ARect.Right, ARect.Top, ARect.Right, ARect.Bottom); break;
        case 2: edge.Init(ARect.Left, ARect.Bottom, ARect.Right, ARect.Bottom); break;
        case 3: edge.Init(ARect.Left, ARect.Top, ARect.Left, ARect.Bottom); break;
        default: break;
    }
    return edge;
}

// ---------------------------------------------------------------- layout item

TKWLayoutItem::TKWLayoutItem(TKWLayout* ALayout, const IKWDataPtr& AData, int32_t APanelIndex) {
    LoadFromKWData(AData);
    FLayout = ALayout;
    FPanelIndex = APanelIndex;
}

IKWDataPtr TKWLayoutItem::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("SiteID", FSiteID);
    data->WriteGUID("CameraID", FCameraID);
    data->WriteDouble("Left", FRect.Left);
    data->WriteDouble("Top", FRect.Top);
    data->WriteDouble("Right", FRect.Right);
    data->WriteDouble("Bottom", FRect.Bottom);
    data->WriteBoolean("Empty", FEmpty);
    if (FInfo) data->WriteKWData("AdditionalInfo", FInfo->Clone());
    data->WriteBoolean("Spot", FSpotData.Spot);
    data->WriteInteger("SpotShow", FSpotData.SpotShow);
    data->WriteBoolean("SpotEnabled", FSpotData.SpotEnable);
    data->WriteInteger("SpotPrevPanelIndex", FSpotData.SpotPrevPanelIndex);
    data->WriteInteger("ExtensionPanelIndex", FExtensionPanelIndex);
    return data;
}

void TKWLayoutItem::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    FSiteID = AData->ReadGUID("SiteID");
    FCameraID = AData->ReadGUID("CameraID");
    FRect.Left = ToSingle(AData->ReadDouble("Left"));
    FRect.Top = ToSingle(AData->ReadDouble("Top"));
    FRect.Right = ToSingle(AData->ReadDouble("Right"));
    FRect.Bottom = ToSingle(AData->ReadDouble("Bottom"));
    FEmpty = AData->ReadBoolean("Empty");
    // A copy: the item must not change with the tree it came from.
    FInfo = CloneOrNil(FindSubTree(AData, "AdditionalInfo"));
    FSpotData.Spot = AData->ReadBoolean("Spot");
    FSpotData.SpotShow = AData->ReadInteger("SpotShow", -1);
    FSpotData.SpotEnable = AData->ReadBoolean("SpotEnabled");
    FSpotData.SpotPrevPanelIndex = AData->ReadInteger("SpotPrevPanelIndex", -1);
    FExtensionPanelIndex = AData->ReadInteger("ExtensionPanelIndex", -1);
}

void TKWLayoutItem::Assign(const TKWLayoutItem* ASource) {
    if (ASource && ASource != this) LoadFromKWData(ASource->SaveToKWData());
}

void TKWLayoutItem::SetSpot(bool AValue) {
    FSpotData.Spot = AValue;
    if (!FLayout) return;
    if (AValue)
        FLayout->AddSpot(FPanelIndex);
    else
        FLayout->RemoveSpot(FPanelIndex);
}

// ---------------------------------------------------------------- enumerator

bool TKWLayoutEnumerator::MoveNext() {
    if (FIndex >= FLayout->GetItemCount() - 1) return false;
    ++FIndex;
    return true;
}

TKWLayoutItem* TKWLayoutEnumerator::GetCurrent() const { return FLayout->GetItem(FIndex); }

// ---------------------------------------------------------------- layout

TKWLayout::TKWLayout() = default;

TKWLayout::TKWLayout(const IKWDataPtr& AData) { LoadFromKWData(AData); }

TKWLayout::TKWLayout(const TKWLayout* ALayout) { Assign(ALayout); }

TKWLayout::TKWLayout(float AAspect, bool AVertical) : FID(TGUID::NewGuid()), FAspect(AAspect), FVertical(AVertical) {}

TKWLayout::~TKWLayout() = default;

std::unique_ptr<TKWLayout> TKWLayout::CreateFromBitmap(const IKWImagePtr& ABitmap) {
    const int32_t width = ABitmap ? ABitmap->Width() : 0, height = ABitmap ? ABitmap->Height() : 0;
    if (width < 1 || height < 1) RaiseLayout("CreateFromBitmap", "The bitmap is empty.");
    // White is the same colour in every format; read it from 32-bit B, G, R, A pixels.
    IKWImagePtr pixels = ABitmap;
    if (ABitmap->PixelFormat() != TKWPixelFormat::pfRGB) {
        pixels = Create<TKWImage, IKWImage>(ABitmap, TKWPixelFormat::pfRGB);
        if (pixels->Width() != width || pixels->Height() != height)
            RaiseLayout("CreateFromBitmap", "The bitmap cannot be read.");
    }
    auto layout = std::make_unique<TKWLayout>(static_cast<float>(width) / static_cast<float>(height), false);
    const float d = 1.0f / static_cast<float>(width);
    const float e = 0.75f * d;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* p = pixels->GetPtrOfPixelRow(y) + 4 * x;
            if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) continue;
            if (layout->GetItemCount() >= KWDataMaxCount) RaiseLayout("CreateFromBitmap", "The bitmap has too many panels.");
            auto item = std::make_unique<TKWLayoutItem>(layout.get(), nullptr, layout->GetItemCount());
            item->FEmpty = true;
            item->FSpotData = {false, -1, true, -1};
            item->FRect.Left = static_cast<float>(x) * d;
            item->FRect.Right = static_cast<float>(x + 1) * d;
            item->FRect.Top = static_cast<float>(y) * e;
            item->FRect.Bottom = static_cast<float>(y + 1) * e;
            layout->AddItem(std::move(item));
        }
    CheckPanelRects(RectsOf(layout->FItems), "CreateFromBitmap");
    return layout;
}

IKWDataPtr TKWLayout::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ID", FID);
    data->WriteInteger("CurrentSpot", FCurrentSpot);
    data->WriteString("Name", FName);
    IKWDataPtr params = data->WriteKWData("Params");
    params->WriteBoolean("Vertical", FVertical);
    params->WriteDouble("Aspect", FAspect);
    IKWDataPtr items = data->WriteKWData("Items");
    for (const auto& item : FItems) items->AddKWData(item->SaveToKWData());
    data->WriteBoolean("HasPreviusLayout", FHasPreviousLayout);
    if (FHasPreviousLayout && FPreviousLayout) data->WriteKWData("PreviusLayout", FPreviousLayout->SaveToKWData());
    return data;
}

void TKWLayout::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    // Everything is read and checked before the layout changes, so a refused tree leaves it whole.
    const TGUID id = AData->Exists("ID") ? AData->ReadGUID("ID") : TGUID::NewGuid();
    bool vertical = false;
    double aspect = KWDefaultLayoutAspect;
    if (IKWDataPtr params = FindSubTree(AData, "Params")) {
        vertical = params->ReadBoolean("Vertical");
        aspect = params->ReadDouble("Aspect", KWDefaultLayoutAspect);
    }
    std::vector<std::unique_ptr<TKWLayoutItem>> items;
    for (const IKWDataPtr& tree : NestedTrees(FindSubTree(AData, "Items")))
        items.push_back(std::make_unique<TKWLayoutItem>(this, tree, static_cast<int32_t>(items.size())));
    CheckPanelRects(RectsOf(items), "LoadFromKWData");
    const bool hasPrevious = AData->ReadBoolean("HasPreviusLayout");
    std::unique_ptr<TKWLayout> previous;
    if (hasPrevious) {
        previous = std::make_unique<TKWLayout>();
        IKWDataPtr tree = FindSubTree(AData, "PreviusLayout");
        previous->LoadFromKWData(tree ? tree : CreateKWData());
    }

    Clear();
    FID = id;
    FCurrentSpot = AData->ReadInteger("CurrentSpot", -1);
    FName = AData->ReadString("Name");
    FVertical = vertical;
    FAspect = ToSingle(aspect);
    for (auto& item : items) AddItem(std::move(item));
    FHasPreviousLayout = hasPrevious;
    FPreviousLayout = std::move(previous);
    Changed();
}

void TKWLayout::Assign(const TKWLayout* ASource) {
    if (ASource && ASource != this) LoadFromKWData(ASource->SaveToKWData());
}

void TKWLayout::Clear() {
    FName.clear();
    FSpots.clear();
    FItems.clear();
}

void TKWLayout::SetPreviuseLayout(const TKWLayout* APrevousLayout) {
    if (!APrevousLayout) {
        FHasPreviousLayout = false;
        FPreviousLayout.reset();
        return;
    }
    FHasPreviousLayout = true;
    if (!FPreviousLayout) FPreviousLayout = std::make_unique<TKWLayout>();
    FPreviousLayout->Assign(APrevousLayout);
}

void TKWLayout::CreateNewID() { FID = TGUID::NewGuid(); }

TKWLayoutItem* TKWLayout::GetItem(int32_t AItemIndex) const {
    return AItemIndex >= 0 && AItemIndex < GetItemCount() ? FItems[AItemIndex].get() : nullptr;
}

TKWLayoutItem* TKWLayout::GetSpotItem(int32_t ASpotIndex) const {
    return ASpotIndex >= 0 && ASpotIndex < GetSpotCount() ? GetItem(FSpots[ASpotIndex]) : nullptr;
}

bool TKWLayout::GetEmpty() const {
    return std::all_of(FItems.begin(), FItems.end(), [](const auto& item) { return item->FEmpty; });
}

int32_t TKWLayout::GetNextSpot() {
    const int32_t count = GetSpotCount();
    auto enabled = [&](int32_t ASpot) {
        TKWLayoutItem* item = GetSpotItem(ASpot);
        return item && item->GetSpotEnable() ? item : nullptr;
    };
    bool anyEnabled = false;
    for (int32_t i = 0; i < count; ++i)
        if (TKWLayoutItem* item = enabled(i)) {
            anyEnabled = true;
            if (item->FEmpty) return FCurrentSpot = i;
        }
    if (!anyEnabled) return -1;
    for (int32_t i = 0; i < count; ++i)
        if (TKWLayoutItem* item = enabled(i); item && item->GetSpotPrevPanelIndex() == -1) return FCurrentSpot = i;
    // Round robin from the current spot (which a tree may have set to anything).
    int32_t spot = FCurrentSpot;
    for (int32_t n = 0; n < count; ++n) {
        spot = spot < 0 || spot >= count - 1 ? 0 : spot + 1;
        if (enabled(spot)) break;
    }
    return FCurrentSpot = spot;
}

int32_t TKWLayout::GetEnabledSpotCount() const {
    int32_t result = 0;
    for (int32_t i = 0; i < GetSpotCount(); ++i)
        if (TKWLayoutItem* item = GetSpotItem(i); item && item->GetSpot() && item->GetSpotEnable()) ++result;
    return result;
}

int32_t TKWLayout::FindEmptyItem() const {
    for (int32_t i = 0; i < GetItemCount(); ++i)
        if (FItems[i]->FEmpty) return i;
    return -1;
}

int32_t TKWLayout::GetEmptyItemCount() const {
    return static_cast<int32_t>(std::count_if(FItems.begin(), FItems.end(), [](const auto& item) { return item->FEmpty; }));
}

double TKWLayout::GetBigestEmptyItemArea(int32_t& AItemIndex) const {
    AItemIndex = -1;
    double best = 0;
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        const TKWLayoutItem& item = *FItems[i];
        if (!item.FEmpty) continue;
        const double area = (double(item.FRect.Right) - item.FRect.Left) * (double(item.FRect.Bottom) - item.FRect.Top);
        if (area > 1.05 * best) {
            best = area;
            AItemIndex = i;
        }
    }
    return best;
}

bool TKWLayout::IsCameraInSpot(const TGUID& ACameraID) const {
    for (int32_t i = 0; i < GetSpotCount(); ++i)
        if (TKWLayoutItem* item = GetSpotItem(i); item && item->GetSpot() && !item->FEmpty && item->FCameraID == ACameraID)
            return true;
    return false;
}

bool TKWLayout::IsCameraOnLayout(const TGUID& ACameraID) const { return !GetPanelIndicesByCamera(ACameraID).empty(); }

std::vector<int32_t> TKWLayout::GetPanelIndicesByCamera(const TGUID& ACameraID) const {
    std::vector<int32_t> result;
    for (int32_t i = 0; i < GetItemCount(); ++i)
        if (!FItems[i]->FEmpty && FItems[i]->FCameraID == ACameraID) result.push_back(i);
    return result;
}

TKWLayoutItem* TKWLayout::FindItemByEdge(int32_t ASourceItem, const TKWLayoutEdge& AEdge, int32_t& AIndex) const {
    AIndex = -1;
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        if (i == ASourceItem) continue;
        for (int32_t side = 0; side < 4; ++side)
            if (GetRectEdge(FItems[i]->FRect, side) == AEdge) {
                AIndex = i;
                return FItems[i].get();
            }
    }
    return nullptr;
}

TKWLayoutItem* TKWLayout::AddItem(std::unique_ptr<TKWLayoutItem> ALayoutItem) {
    TKWLayoutItem* item = ALayoutItem.get();
    if (!item) return nullptr;
    // The item's spot changes must reach the layout that owns it.
    item->FLayout = this;
    FItems.push_back(std::move(ALayoutItem));
    if (item->GetSpot()) FSpots.push_back(item->FPanelIndex);
    return item;
}

void TKWLayout::CheckItemIndex(int32_t AItemIndex) const {
    if (!GetItem(AItemIndex)) detail::ListIndexError(AItemIndex);
}

void TKWLayout::DeleteItem(int32_t AItemIndex) {
    CheckItemIndex(AItemIndex);
    FItems.erase(FItems.begin() + AItemIndex);
}

void TKWLayout::DivideItem(int32_t AItemIndex, int32_t ADivideCountX, int32_t ADivideCountY) {
    CheckItemIndex(AItemIndex);
    if (ADivideCountX < 1 || ADivideCountY < 1) RaiseLayout("DivideItem", "The divide counts must be at least 1.");
    // The layout must stay storable as a tree.
    if (int64_t(GetItemCount()) - 1 + int64_t(ADivideCountX) * ADivideCountY > KWDataMaxCount)
        RaiseLayout("DivideItem", "Too many items.");
    TKWLayoutItem* item = FItems[AItemIndex].get();
    item->SetSpot(false);
    const TKWDisplayPanelRect rect = item->FRect;
    const double width = (double(rect.Right) - rect.Left) / ADivideCountX;
    const double height = (double(rect.Bottom) - rect.Top) / ADivideCountY;
    for (int32_t i = 0; i < ADivideCountX; ++i)
        for (int32_t j = 0; j < ADivideCountY; ++j) {
            const double left = rect.Left + i * width, top = rect.Top + j * height;
            const TKWDisplayPanelRect cell{float(top), float(left), float(top + height), float(left + width)};
            if (i == 0 && j == 0) {
                item->FRect = cell;
                continue;
            }
            auto copy = std::make_unique<TKWLayoutItem>(this, item->SaveToKWData(), GetItemCount());
            copy->FRect = cell;
            AddItem(std::move(copy));
        }
}

void TKWLayout::CollapseItem(int32_t AItemIndex) {
    TKWLayoutItem* item = GetItem(AItemIndex);
    if (!item) return;
    int32_t r, b, br;
    TKWLayoutItem* right = FindItemByEdge(AItemIndex, GetRectEdge(item->FRect, 1), r);
    if (!right) return;
    TKWLayoutItem* below = FindItemByEdge(AItemIndex, GetRectEdge(item->FRect, 2), b);
    if (!below) return;
    TKWLayoutItem* corner = FindItemByEdge(b, GetRectEdge(below->FRect, 1), br);
    if (!corner) return;
    // Only a true 2 x 2 block of four distinct cells may be joined: otherwise the joined item would
    // cover part of another item or leave a gap.
    if (br == AItemIndex || br == r || r == b || std::fabs(right->FRect.Right - corner->FRect.Right) >= KWLayoutTolerance)
        return;
    item->FRect.Bottom = corner->FRect.Bottom;
    item->FRect.Right = corner->FRect.Right;
    std::array<int32_t, 3> positions{r, b, br};
    std::sort(positions.begin(), positions.end());
    for (int32_t k = 0; k < 3; ++k) DeleteItem(positions[k] - k);
}

void TKWLayout::SwapItems(int32_t ASourceIndex, int32_t ADestIndex) {
    CheckItemIndex(ASourceIndex);
    CheckItemIndex(ADestIndex);
    std::swap(FItems[ASourceIndex], FItems[ADestIndex]);
}

bool TKWLayout::RemoveCameraFromLayout(const TGUID& ACameraID) {
    bool result = false;
    for (const auto& item : FItems)
        if (!item->FEmpty && item->FCameraID == ACameraID) {
            item->FEmpty = true;
            item->FSiteID = GUID_NULL;
            item->FCameraID = GUID_NULL;
            result = true;
        }
    return result;
}

void TKWLayout::SetAllItemToEmpty() {
    for (const auto& item : FItems) {
        item->FEmpty = true;
        item->FSiteID = GUID_NULL;
        item->FCameraID = GUID_NULL;
    }
}

bool TKWLayout::SetItemIDs(int32_t AItemIndex, bool AEmpty, const TGUID& ASiteID, const TGUID& ACameraID) {
    TKWLayoutItem* item = GetItem(AItemIndex);
    if (!item) return false;
    item->FEmpty = AEmpty;
    item->FSiteID = ASiteID;
    item->FCameraID = ACameraID;
    Changed();
    return true;
}

bool TKWLayout::IsUsableAtBandwidth(int32_t ABandwidthInKBps) const {
    const int32_t count = GetItemCount();
    return count <= 1 || ABandwidthInKBps == -1 || double(ABandwidthInKBps) / count >= KWMinItemBandwidthInKBps;
}

void TKWLayout::RemoveSpot(int32_t APanelIndex) {
    auto it = std::find(FSpots.begin(), FSpots.end(), APanelIndex);
    if (it != FSpots.end()) FSpots.erase(it);
}

void TKWLayout::AddSpot(int32_t APanelIndex) {
    if (std::find(FSpots.begin(), FSpots.end(), APanelIndex) == FSpots.end()) FSpots.push_back(APanelIndex);
}

void TKWLayout::Changed() {
    if (FOnChange) FOnChange(this);
}

// ---------------------------------------------------------------- display view

TKWDisplayView::TKWDisplayView(bool AEnabled, const TKWLayout* ALayout, int32_t ATargetMonitor, bool ALoadable)
    : FLayout(std::make_unique<TKWLayout>(ALayout)), FEnabled(AEnabled), FLoadable(ALoadable), FTargetMonitor(ATargetMonitor) {}

TKWDisplayView::TKWDisplayView(const IKWDataPtr& AData) : FLayout(std::make_unique<TKWLayout>()) {
    if (!AData) return;
    FEnabled = AData->ReadBoolean("Enabled");
    FTargetMonitor = AData->ReadInteger("TargetMonitor");
    FLoadable = AData->ReadBoolean("Loadable", true);
    FLayout->LoadFromKWData(FindSubTree(AData, "Layout"));
}

IKWDataPtr TKWDisplayView::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("Enabled", FEnabled);
    data->WriteInteger("TargetMonitor", FTargetMonitor);
    data->WriteBoolean("Loadable", FLoadable);
    data->WriteKWData("Layout", FLayout->SaveToKWData());
    return data;
}

// ---------------------------------------------------------------- display view list

TKWDisplayViewList::TKWDisplayViewList(int32_t AMonitorCount, TKWViewType AViewType, const std::string& ADisplayname,
                                       const TGUID& ASiteID)
    : FSiteID(ASiteID), FViewID(TGUID::NewGuid()), FViewType(AViewType), FDisplayName(ADisplayname),
      FMonitorCount(AMonitorCount) {}

TKWDisplayViewList::TKWDisplayViewList(const IKWDataPtr& AData, const TGUID& ASiteID) { LoadFromKWData(AData, ASiteID); }

TKWDisplayView* TKWDisplayViewList::GetView(int32_t AIndex) {
    if (AIndex < 0 || AIndex >= GetViewCount()) detail::ListIndexError(AIndex);
    return FViewList[AIndex].get();
}

std::vector<bool> TKWDisplayViewList::GetLoadableList() {
    std::vector<bool> result;
    for (const auto& view : FViewList) result.push_back(view->GetLoadable());
    return result;
}

int32_t TKWDisplayViewList::GetLoadableCount() {
    return static_cast<int32_t>(std::count_if(FViewList.begin(), FViewList.end(), [](const auto& v) { return v->GetLoadable(); }));
}

bool TKWDisplayViewList::IsUsableAtBandwidth(int32_t ABandwidthInKBps, int32_t AMonitorCount,
                                             const std::vector<bool>& AEnabledMonitors) {
    const int32_t last = std::min({AMonitorCount, FMonitorCount, GetViewCount()});
    for (int32_t i = 0; i < last; ++i) {
        const TKWDisplayView& view = *FViewList[i];
        const int32_t monitor = view.GetTargetMonitor();
        const bool enabled = monitor >= 0 && size_t(monitor) < AEnabledMonitors.size() && AEnabledMonitors[monitor];
        if (enabled && !view.GetLayout()->IsUsableAtBandwidth(ABandwidthInKBps)) return false;
    }
    return true;
}

TKWDisplayView* TKWDisplayViewList::GetViewByTargetMonitor(int32_t AIndex) {
    for (const auto& view : FViewList)
        if (view->GetTargetMonitor() == AIndex) return view.get();
    return nullptr;
}

IKWDataPtr TKWDisplayViewList::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ViewID", FViewID);
    if (FViewType == vtLocal)
        data->WriteString("ViewType", "Local");
    else if (FViewType == vtGlobal)
        data->WriteString("ViewType", "Global");
    data->WriteText("DisplayName", FDisplayName);
    data->WriteInteger("MonitorCount", GetViewCount());
    data->WriteInteger("Version", FVersion);
    IKWDataPtr monitors = data->WriteKWData("Monitors");
    for (const auto& view : FViewList) monitors->AddKWData(view->SaveToKWData());
    IKWDataPtr states = data->WriteKWData("AudioStates");
    for (const TKWAudioState& state : FAudioStates) {
        IKWDataPtr tree = states->AddKWData();
        tree->WriteGUID("AudioSourceID", state.AudioSourceID);
        tree->WriteInteger("Volume", state.Volume);
    }
    return data;
}

IKWDataPtr TKWDisplayViewList::SaveToKWDataAsGlobal() {
    IKWDataPtr data = SaveToKWData();
    data->WriteString("ViewType", "Global");
    return data;
}

void TKWDisplayViewList::LoadFromKWData(const IKWDataPtr& AData, const TGUID& ASiteID) {
    const IKWDataPtr data = AData ? AData : CreateKWData();
    // The views are built first: a refused layout leaves the list as it was.
    std::vector<std::unique_ptr<TKWDisplayView>> views;
    for (const IKWDataPtr& tree : NestedTrees(FindSubTree(data, "Monitors"))) views.push_back(std::make_unique<TKWDisplayView>(tree));
    TKWAudioStates states;
    if (IKWDataPtr list = FindSubTree(data, "AudioStates"))
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            TKWAudioState& state = states.emplace_back();
            if (list->GetDataTypeByIndex(i) != dtKWData) continue;
            IKWDataPtr tree = list->ReadKWData(i);
            state.AudioSourceID = tree->ReadGUID("AudioSourceID");
            state.Volume = tree->ReadInteger("Volume");
        }

    FSiteID = ASiteID;
    FViewID = data->ReadGUID("ViewID");
    FViewType = data->ReadString("ViewType") == "Local" ? vtLocal : vtGlobal;
    FDisplayName = data->ReadText("DisplayName");
    FMonitorCount = data->ReadInteger("MonitorCount");
    FVersion = data->ReadInteger("Version", 1);
    FViewList = std::move(views);
    FAudioStates = std::move(states);
    NormalizeTargetMonitors();
}

void TKWDisplayViewList::AddView(bool AEnabled, const TKWLayout* ALayout, int32_t ATargetMonitor, bool ALoadable) {
    FViewList.push_back(std::make_unique<TKWDisplayView>(AEnabled, ALayout, ATargetMonitor, ALoadable));
}

// Several views that claim the same monitor, or a monitor outside 0 to 7, come from an older or a
// damaged store: the views then take the monitors in list order. A single view keeps its monitor.
void TKWDisplayViewList::NormalizeTargetMonitors() {
    if (GetViewCount() < 2) return;
    std::array<int32_t, 8> counts{};
    bool renumber = false;
    for (const auto& view : FViewList) {
        const int32_t monitor = view->GetTargetMonitor();
        if (monitor < 0 || monitor >= int32_t(counts.size()) || ++counts[monitor] > 1) renumber = true;
    }
    if (!renumber) return;
    for (int32_t i = 0; i < GetViewCount(); ++i) FViewList[i]->SetTargetMonitor(i);
}

IKWDisplayViewListPtr CreateDisplayViewListFromKWData(const IKWDataPtr& AData, const TGUID& ASiteID) {
    return Create<TKWDisplayViewList, IKWDisplayViewList>(AData, ASiteID);
}

}  // namespace kw
