#include "platform/WinBitmap.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kw {

namespace {

struct TBitmapTable {
    std::mutex Lock;
    HBITMAP Next = 0;
    std::map<HBITMAP, std::shared_ptr<TDIBPixels>> Items;
};

TBitmapTable& Table() {
    static TBitmapTable* table = new TBitmapTable;  // lives to the end of the process
    return *table;
}

std::shared_ptr<TDIBPixels> Find(HBITMAP ABitmap) {
    TBitmapTable& t = Table();
    std::lock_guard lock(t.Lock);
    auto it = t.Items.find(ABitmap);
    return it == t.Items.end() ? nullptr : it->second;
}

void PutLE(std::vector<uint8_t>& AOut, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

}  // namespace

HBITMAP CreateDIBitmap32(int32_t AWidth, int32_t AHeight) {
    // The file form holds the size in 32 bits.
    if (AWidth < 1 || AHeight < 1 || int64_t{AWidth} * AHeight > (int64_t{1} << 28)) return 0;
    auto bitmap = std::make_shared<TDIBPixels>();
    bitmap->Width = AWidth;
    bitmap->Height = AHeight;
    bitmap->Pixels.assign(size_t(AWidth) * size_t(AHeight) * 4, 0);
    TBitmapTable& t = Table();
    std::lock_guard lock(t.Lock);
    do ++t.Next;
    while (t.Next == 0 || t.Items.count(t.Next));
    t.Items.emplace(t.Next, std::move(bitmap));
    return t.Next;
}

uint8_t* BitmapScanLine(HBITMAP ABitmap, int32_t ARow) {
    std::shared_ptr<TDIBPixels> b = Find(ABitmap);
    if (!b || ARow < 0 || ARow >= b->Height) return nullptr;
    return b->Pixels.data() + size_t(ARow) * size_t(b->Width) * 4;
}

bool GetBitmapSize(HBITMAP ABitmap, int32_t& AWidth, int32_t& AHeight) {
    std::shared_ptr<TDIBPixels> b = Find(ABitmap);
    if (!b) return false;
    AWidth = b->Width;
    AHeight = b->Height;
    return true;
}

bool SaveBitmapToFile(HBITMAP ABitmap, const std::string& AFileName) {
    std::shared_ptr<TDIBPixels> b = Find(ABitmap);
    if (!b) return false;
    const uint32_t imageSize = static_cast<uint32_t>(b->Pixels.size());
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    PutLE(header, 54 + imageSize, 4);
    PutLE(header, 0, 4);
    PutLE(header, 54, 4);
    PutLE(header, 40, 4);  // BITMAPINFOHEADER
    PutLE(header, static_cast<uint32_t>(b->Width), 4);
    PutLE(header, static_cast<uint32_t>(b->Height), 4);  // positive: bottom row first
    PutLE(header, 1, 2);
    PutLE(header, 32, 2);
    PutLE(header, 0, 4);  // BI_RGB
    PutLE(header, imageSize, 4);
    PutLE(header, 2835, 4);
    PutLE(header, 2835, 4);
    PutLE(header, 0, 4);
    PutLE(header, 0, 4);
    std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    const size_t rowBytes = size_t(b->Width) * 4;
    for (int32_t row = b->Height - 1; row >= 0; --row)
        out.write(reinterpret_cast<const char*>(b->Pixels.data() + size_t(row) * rowBytes), std::streamsize(rowBytes));
    return bool(out.flush());
}

std::shared_ptr<TDIBPixels> BitmapPixels(HBITMAP ABitmap) { return Find(ABitmap); }

bool DeleteObject(HBITMAP ABitmap) {
    std::shared_ptr<TDIBPixels> released;
    TBitmapTable& t = Table();
    std::lock_guard lock(t.Lock);
    auto it = t.Items.find(ABitmap);
    if (it == t.Items.end()) return false;
    released = std::move(it->second);
    t.Items.erase(it);
    return true;
}

}  // namespace kw
