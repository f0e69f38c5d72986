#include "main/lib/base/draw_script_layer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "main/lib/base/data_set.h"
#include "main/lib/base/draw_script_writer.h"

namespace kwlib {

class CDrawScriptLayer::CCommand : public CDrawCommand {
public:
    using CDrawCommand::CDrawCommand;
};

namespace {

std::size_t TextLength(const char* text) {
    const std::size_t n = text ? std::strlen(text) : 0;
    return std::min(n, CDrawScriptLayer::kMaxCount);
}

}  // namespace

CDrawScriptLayer::CDrawScriptLayer(int32_t frameSizeX) : m_frameSizeX(frameSizeX) {
    m_buffer.reserve(kReservedBytes);
}

CDrawScriptLayer::CDrawScriptLayer(const CDrawScriptLayer& other)
    : m_frameSizeX(other.m_frameSizeX),
      m_clearOnNewFrame(other.GetClearOnNewFrame()),
      m_active(other.IsActive()) {
    m_buffer.reserve(std::max(kReservedBytes, other.m_buffer.size()));
    m_buffer = other.m_buffer;
}

CDrawScriptLayer& CDrawScriptLayer::operator=(const CDrawScriptLayer& other) {
    CAutoLock lock(m_mutex);
    if (this != &other) {
        m_buffer.assign(other.m_buffer.begin(), other.m_buffer.end());
        m_frameSizeX = other.m_frameSizeX;
        m_clearOnNewFrame = other.GetClearOnNewFrame();
        m_active = other.IsActive();
    }
    return *this;
}

void CDrawScriptLayer::SetClearOnNewFrame(bool clear) {
    CAutoLock lock(m_mutex);
    m_clearOnNewFrame = clear;
}

void CDrawScriptLayer::SetFrameSizeX(int32_t width) {
    if (!IsActive()) return;
    CAutoLock lock(m_mutex);
    m_frameSizeX = width;
}

void CDrawScriptLayer::NewFrame() {
    if (GetClearOnNewFrame()) Clear();
}

void CDrawScriptLayer::Clear() {
    CAutoLock lock(m_mutex);
    m_buffer.clear();
}

template <class C>
void CDrawScriptLayer::AppendPointShape(uint16_t opcode, const CPoint& p, const int32_t* size, C colour) {
    if (!IsActive()) return;
    CAutoLock lock(m_mutex);
    CCommand command(m_buffer, 6 + (size ? 2 : 0) + sizeof(C));
    command.U16(opcode).Point(p);
    if (size) command.I16(*size);
    command.Colour(colour);
}

template <class C>
void CDrawScriptLayer::AppendTwoPointShape(uint16_t opcode, const CPoint& from, const CPoint& to, C colour) {
    if (!IsActive()) return;
    CAutoLock lock(m_mutex);
    CCommand(m_buffer, 10 + sizeof(C)).U16(opcode).Point(from).Point(to).Colour(colour);
}

template <class C>
void CDrawScriptLayer::AppendRect(uint16_t opcode, const CDrawRect& rect, C colour) {
    if (!IsActive()) return;
    CAutoLock lock(m_mutex);
    CCommand(m_buffer, 10 + sizeof(C)).U16(opcode).Rect(rect.left, rect.top, rect.width, rect.height).Colour(colour);
}

template <class C>
void CDrawScriptLayer::AppendText(uint16_t opcode, const CPoint& at, const char* text, C colour, C background,
                                  int32_t fontSize) {
    if (!IsActive()) return;
    const std::size_t n = TextLength(text);
    CAutoLock lock(m_mutex);
    CCommand(m_buffer, 10 + 2 * sizeof(C) + n)
        .U16(opcode)
        .Point(at)
        .Colour(colour)
        .Colour(background)
        .I16(fontSize)
        .U16(static_cast<uint32_t>(n))
        .Bytes(text, n);
}

template <class C>
void CDrawScriptLayer::AppendPolygon(uint16_t opcode, const std::vector<CPoint>& polygon, C colour) {
    if (!IsActive()) return;
    const std::size_t n = std::min(polygon.size(), kMaxCount);
    CAutoLock lock(m_mutex);
    CCommand command(m_buffer, 4 + sizeof(C) + 4 * n);
    command.U16(opcode).Colour(colour).U16(static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) command.Point(polygon[i]);
}

void CDrawScriptLayer::DrawPoint(const CPoint& p, uint8_t code) { AppendPointShape(kDrawPointCode, p, nullptr, code); }
void CDrawScriptLayer::DrawCircle(const CPoint& centre, int32_t radius, uint8_t code) {
    AppendPointShape(kDrawCircleCode, centre, &radius, code);
}
void CDrawScriptLayer::DrawX(const CPoint& centre, int32_t size, uint8_t code) {
    AppendPointShape(kDrawXCode, centre, &size, code);
}
void CDrawScriptLayer::DrawLine(const CPoint& from, const CPoint& to, uint8_t code) {
    AppendTwoPointShape(kDrawLineCode, from, to, code);
}
void CDrawScriptLayer::DrawArrow(const CPoint& from, const CPoint& to, uint8_t code) {
    AppendTwoPointShape(kDrawArrowCode, from, to, code);
}
void CDrawScriptLayer::DrawText(const CPoint& at, const std::string& text, uint8_t code, uint8_t background,
                                int32_t fontSize) {
    DrawText(at, text.c_str(), code, background, fontSize);
}
void CDrawScriptLayer::DrawText(const CPoint& at, const char* text, uint8_t code, uint8_t background,
                                int32_t fontSize) {
    AppendText(kDrawTextCode, at, text, code, background, fontSize);
}
void CDrawScriptLayer::DrawPolygon(const std::vector<CPoint>& polygon, uint8_t code) {
    AppendPolygon(kDrawPolygonCode, polygon, code);
}
void CDrawScriptLayer::DrawRect(const CDrawRect& rect, uint8_t code) { AppendRect(kDrawRectCode, rect, code); }

void CDrawScriptLayer::DrawPoint(const CPoint& p, const uint32_t& colour) {
    AppendPointShape(kDrawPoint, p, nullptr, colour);
}
void CDrawScriptLayer::DrawCircle(const CPoint& centre, int32_t radius, const uint32_t& colour) {
    AppendPointShape(kDrawCircle, centre, &radius, colour);
}
void CDrawScriptLayer::DrawX(const CPoint& centre, int32_t size, const uint32_t& colour) {
    AppendPointShape(kDrawX, centre, &size, colour);
}
void CDrawScriptLayer::DrawLine(const CPoint& from, const CPoint& to, const uint32_t& colour) {
    AppendTwoPointShape(kDrawLine, from, to, colour);
}
void CDrawScriptLayer::DrawArrow(const CPoint& from, const CPoint& to, const uint32_t& colour) {
    AppendTwoPointShape(kDrawArrow, from, to, colour);
}
void CDrawScriptLayer::DrawText(const CPoint& at, const std::string& text, const uint32_t& colour,
                                const uint32_t& background, int32_t fontSize) {
    DrawText(at, text.c_str(), colour, background, fontSize);
}
void CDrawScriptLayer::DrawText(const CPoint& at, const char* text, const uint32_t& colour,
                                const uint32_t& background, int32_t fontSize) {
    AppendText(kDrawText, at, text, colour, background, fontSize);
}
void CDrawScriptLayer::DrawPolygon(const std::vector<CPoint>& polygon, const uint32_t& colour) {
    AppendPolygon(kDrawPolygon, polygon, colour);
}
void CDrawScriptLayer::DrawRect(const CDrawRect& rect, const uint32_t& colour) { AppendRect(kDrawRect, rect, colour); }

void CDrawScriptLayer::DrawHistogram(const CDrawRect& rect, const int32_t* values, uint32_t count,
                                     const std::string& title) {
    if (!IsActive()) return;
    const std::size_t titleLength = std::min(title.size(), kMaxTitle);
    CAutoLock lock(m_mutex);
    // Each bin is the truncated mean of w neighbouring values; the rest is not used.
    const int32_t w = static_cast<int32_t>((count & 0xFFFFu) / kHistogramBins);
    int32_t bins[kHistogramBins] = {};
    if (w > 0 && values) {
        for (int i = 0; i < kHistogramBins; ++i) {
            uint32_t sum = 0;  // wraps like the signed 32-bit sum it stands for
            for (int32_t k = 0; k < w; ++k) sum += static_cast<uint32_t>(values[i * w + k]);
            bins[i] = static_cast<int32_t>(sum) / w;
        }
    }
    CCommand command(m_buffer, 528 + titleLength);
    command.U16(kDrawHistogram)
        .U16(static_cast<uint32_t>(524 + titleLength))
        .Rect(rect.left, rect.top, rect.width, rect.height)
        .U16(static_cast<uint32_t>(titleLength))
        .Bytes(title.data(), titleLength)
        .U16(kHistogramBins);
    for (int32_t bin : bins) command.U32(static_cast<uint32_t>(bin));
}

void CDrawScriptLayer::ToCData(CData& target, bool compact) {
    CAutoLock lock(m_mutex);
    if (compact) {
        if (m_buffer.empty()) return;
        SetBinary(target, tk::Buf, std::make_shared<CBinData>(m_buffer));
        SetInt32(target, tk::Dx, m_frameSizeX);
        return;
    }
    SetBinary(target, tk::Buf, std::make_shared<CBinData>(m_buffer));
    SetInt32(target, tk::FrameSizeX, m_frameSizeX);
    SetBool(target, tk::ClearOnNewFrame, GetClearOnNewFrame());
    SetBool(target, tk::Active, IsActive());
    SetInt32(target, tk::Version, kFormVersion);
}

void CDrawScriptLayer::FromCData(const CData& source) {
    CAutoLock lock(m_mutex);
    m_buffer.clear();
    if (const CData::CValue* buf = FindTyped(source, tk::Buf, CData::dtBinary)) {
        if (const CBinDataRef& bin = buf->GetBinary()) m_buffer.assign(bin->Bytes().begin(), bin->Bytes().end());
    }
    if (source.Find(tk::Version) >= 0) {
        const CData::CValue* width = FindTyped(source, tk::FrameSizeX, CData::dtInt32);
        const CData::CValue* clear = FindTyped(source, tk::ClearOnNewFrame, CData::dtBool);
        const CData::CValue* active = FindTyped(source, tk::Active, CData::dtBool);
        m_frameSizeX = width ? width->GetInt32() : 0;
        m_clearOnNewFrame = clear ? clear->GetBool() : true;
        m_active = active ? active->GetBool() : true;
    } else {
        const CData::CValue* width = FindTyped(source, tk::Dx, CData::dtInt32);
        m_frameSizeX = width ? width->GetInt32() : kCompactDefaultWidth;
        m_clearOnNewFrame = true;
        m_active = true;
    }
}

std::vector<uint8_t> CDrawScriptLayer::GetBuffer() const {
    CAutoLock lock(m_mutex);
    return m_buffer;
}

std::size_t CDrawScriptLayer::GetSize() const {
    CAutoLock lock(m_mutex);
    return m_buffer.size();
}

int32_t CDrawScriptLayer::GetFrameSizeX() const {
    CAutoLock lock(m_mutex);
    return m_frameSizeX;
}

}  // namespace kwlib
