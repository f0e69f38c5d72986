/*
 * Turns drawing calls into a byte script, one opcode-led command after another, with copies of the
 * drawn pictures kept in a list beside it. The Draw methods choose an opcode and a colour width
 * and pass them to a few Append templates, which drop the call while the layer is inactive and
 * otherwise lock, reserve room and write. A picture command carries just an id into the list, so
 * script and list are cleared, copied and replaced together. ToRefData and FromRefData carry both
 * through a property tree in a full or a compact form, told apart by the Version key.
 */
#include "legacy/lib2x/osd/DrawScriptLayer.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "main/lib/base/draw_script_writer.h"
#include "main/lib/base/kwimage_impl.h"

namespace ynq {

namespace {

// These numbers are written into the script and so into saved trees; renumbering one changes the
// meaning of scripts already stored. The shapes with a colour-code form need the odd number after
// theirs left free, as Coded turns kCircle = 2 into 3.
enum : uint16_t {
  kCircle = 2,
  kFilledCircle = 4,
  kPoint = 6,
  kX = 8,
  kLine = 10,
  kText = 12,
  kPolygon = 14,
  kFilledPolygon = 16,
  kRect = 18,
  kFilledRect = 20,
  kArrow = 22,
  kPicture = 26,
};
// The colour-code form of each shape is the opcode after its 32-bit colour form.
constexpr uint16_t Coded(uint16_t opcode) { return static_cast<uint16_t>(opcode + 1); }
// Payload of a picture command: 8 bytes of rectangle, 1 of alpha and 4 of picture id.
constexpr uint16_t kPictureBytes = 13;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Keeps the low byte only: 300 becomes 44 and -1 becomes 255.
uint8_t Code(int code) { return static_cast<uint8_t>(code); }

CKWMem BytesBlock(const std::vector<uint8_t>& bytes) {
  CKWMem block(static_cast<int>(bytes.size()));
  if (!bytes.empty())
    block.CopyFrom(bytes.data(), static_cast<int>(bytes.size()));
  return block;
}

std::unique_ptr<CKWImage> CopyOf(const kwlib::CKWImage& image) {
  auto copy = std::make_unique<CKWImage>();
  copy->Copy(image);
  return copy;
}

// Writes one item per picture with its id and its serial form. An empty image is stored as an
// empty block, because saving it would raise; FromRefData turns such a block into the 16 x 1 gray
// image of LoadFromKWMem.
CRefData PictureList(const std::vector<CDrawScriptLayer::TPicture>& pictures) {
  CRefData list;
  const int id = Token("Id"), raw = Token("RawData");
  for (const auto& picture : pictures) {
    CRefData item;
    item->AddInt(id, picture.id);
    CKWMem block;
    if (!picture.image->IsEmpty())
      picture.image->SaveToKWMem(block);
    item->AddMem(raw, block);
    list->AppendRefData(item);
  }
  return list;
}

} // namespace

// The mutex must be recursive: NewFrame holds it while calling Clear, which takes it again.
CDrawScriptLayer::CDrawScriptLayer() : CMutex(kRecursive) { m_script.reserve(kReservedBytes); }

CEmptyDrawScriptLayer::CEmptyDrawScriptLayer() { m_frameSizeX.store(kCompactDefaultFrameSizeX); }

// Makes room for one command before it is begun, so a failed allocation leaves the script without
// a partial command. Capacity grows by about half, which keeps a long run of small commands from
// reallocating each time: 100 becomes (300 + 3) / 2 = 151, unless the command needs more. The
// caller holds the lock.
void CDrawScriptLayer::Grow(std::size_t bytes) {
  const std::size_t need = m_script.size() + bytes;
  if (need > m_script.capacity())
    m_script.reserve(std::max(need, (3 * m_script.capacity() + 3) / 2));
}

void CDrawScriptLayer::SetClearOnNewFrame(bool clear) {
  CAutoLock lock(this);
  m_clearOnNewFrame = clear;
}

void CDrawScriptLayer::SetFrameSizeX(int width) {
  if (!IsActive())
    return;
  CAutoLock lock(this);
  m_frameSizeX = width;
}

void CDrawScriptLayer::NewFrame() {
  CAutoLock lock(this);
  if (GetClearOnNewFrame())
    Clear();
}

void CDrawScriptLayer::Clear() {
  CAutoLock lock(this);
  // Clearing a vector keeps its capacity, so the next frame's commands reuse the same storage.
  m_script.clear();
  m_pictures.clear();
}

// Writes opcode, point, an optional 16-bit size and the colour; a null size leaves that field out.
// C sets the colour's width, 4 bytes for a colour value or 1 for a code, so a circle takes 6 + 2 +
// 4 = 12 bytes and a coded point 6 + 1 = 7. The byte count must match the fields written below it.
template <class C>
void CDrawScriptLayer::AppendCentred(uint16_t opcode, const TPoint& p, const int* size, C colour) {
  if (!IsActive())
    return;
  CAutoLock lock(this);
  const std::size_t bytes = 6 + (size ? 2 : 0) + sizeof(C);
  Grow(bytes);
  kwlib::CDrawCommand command(m_script, bytes);
  command.U16(opcode).Point(p);
  if (size)
    command.I16(*size);
  command.Colour(colour);
}

// The fixed 10 bytes are the opcode and two points of 4 bytes each, giving 14 bytes with a 32-bit
// colour and 11 with a code.
template <class C>
void CDrawScriptLayer::AppendTwoPoints(uint16_t opcode, const TPoint& from, const TPoint& to, C colour) {
  if (!IsActive())
    return;
  CAutoLock lock(this);
  Grow(10 + sizeof(C));
  kwlib::CDrawCommand(m_script, 10 + sizeof(C)).U16(opcode).Point(from).Point(to).Colour(colour);
}

// The script holds origin and extent rather than two corners: x0 = 10 and x1 = 50 are written as
// 10 and 40. Subtracting as unsigned avoids signed overflow when the corners lie far apart.
template <class C>
void CDrawScriptLayer::AppendRect(uint16_t opcode, const TIntRect& r, C colour) {
  if (!IsActive())
    return;
  CAutoLock lock(this);
  Grow(10 + sizeof(C));
  kwlib::CDrawCommand(m_script, 10 + sizeof(C))
      .U16(opcode)
      .Rect(r.x0, r.y0, static_cast<int32_t>(uint32_t(r.x1) - uint32_t(r.x0)),
            static_cast<int32_t>(uint32_t(r.y1) - uint32_t(r.y0)))
      .Colour(colour);
}

// The text is stored with its length and without a terminator, cut at kMaxCount characters; null
// text is written as length 0. The fixed 10 bytes are opcode, point, font size and length, so "Hi"
// with two 32-bit colours takes 10 + 8 + 2 = 20 bytes.
template <class C>
void CDrawScriptLayer::AppendText(uint16_t opcode, const TPoint& at, const char* text, C colour, C background,
                                  int fontSize) {
  if (!IsActive())
    return;
  const std::size_t n = text ? strnlen(text, kMaxCount) : 0;
  CAutoLock lock(this);
  const std::size_t bytes = 10 + 2 * sizeof(C) + n;
  Grow(bytes);
  kwlib::CDrawCommand(m_script, bytes)
      .U16(opcode)
      .Point(at)
      .Colour(colour)
      .Colour(background)
      .I16(fontSize)
      .U16(static_cast<uint32_t>(n))
      .Bytes(text, n);
}

// The colour and the point count come before the points. A negative size counts as 0 and points
// past kMaxCount are dropped, so the stored count matches the points that follow. A triangle with
// a 32-bit colour takes 4 + 4 + 12 = 20 bytes.
template <class C>
void CDrawScriptLayer::AppendPolygon(uint16_t opcode, const TPolygon& points, C colour) {
  if (!IsActive())
    return;
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(points.GetSize(), 0)), kMaxCount);
  CAutoLock lock(this);
  const std::size_t bytes = 4 + sizeof(C) + 4 * n;
  Grow(bytes);
  kwlib::CDrawCommand command(m_script, bytes);
  command.U16(opcode).Colour(colour).U16(static_cast<uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i)
    command.Point(points[static_cast<int>(i)]);
}

// The type of the last argument selects the form: a uint32_t is written as a full colour, while an
// int, including a plain literal such as 5, is taken as a colour code.
void CDrawScriptLayer::DrawPoint(const TPoint& p, const uint32_t& colour) { AppendCentred(kPoint, p, nullptr, colour); }
void CDrawScriptLayer::DrawPoint(const TPoint& p, int code) { AppendCentred(Coded(kPoint), p, nullptr, Code(code)); }
void CDrawScriptLayer::DrawCircle(const TPoint& c, int radius, const uint32_t& colour) {
  AppendCentred(kCircle, c, &radius, colour);
}
void CDrawScriptLayer::DrawCircle(const TPoint& c, int radius, int code) {
  AppendCentred(Coded(kCircle), c, &radius, Code(code));
}
void CDrawScriptLayer::DrawFilledCircle(const TPoint& c, int radius, const uint32_t& colour) {
  AppendCentred(kFilledCircle, c, &radius, colour);
}
void CDrawScriptLayer::DrawFilledCircle(const TPoint& c, int radius, int code) {
  AppendCentred(Coded(kFilledCircle), c, &radius, Code(code));
}
void CDrawScriptLayer::DrawX(const TPoint& c, int size, const uint32_t& colour) { AppendCentred(kX, c, &size, colour); }
void CDrawScriptLayer::DrawX(const TPoint& c, int size, int code) { AppendCentred(Coded(kX), c, &size, Code(code)); }
void CDrawScriptLayer::DrawLine(const TPoint& from, const TPoint& to, const uint32_t& colour) {
  AppendTwoPoints(kLine, from, to, colour);
}
void CDrawScriptLayer::DrawLine(const TPoint& from, const TPoint& to, int code) {
  AppendTwoPoints(Coded(kLine), from, to, Code(code));
}
void CDrawScriptLayer::DrawArrow(const TPoint& from, const TPoint& to, const uint32_t& colour) {
  AppendTwoPoints(kArrow, from, to, colour);
}
void CDrawScriptLayer::DrawArrow(const TPoint& from, const TPoint& to, int code) {
  AppendTwoPoints(Coded(kArrow), from, to, Code(code));
}
void CDrawScriptLayer::DrawText(const TPoint& at, const char* text, const uint32_t& colour,
                                const uint32_t& background, int fontSize) {
  AppendText(kText, at, text, colour, background, fontSize);
}
// Goes through the C-string form, so a string with an embedded zero character ends there.
void CDrawScriptLayer::DrawText(const TPoint& at, const std::string& text, const uint32_t& colour,
                                const uint32_t& background, int fontSize) {
  if (IsActive())
    DrawText(at, text.c_str(), colour, background, fontSize);
}
void CDrawScriptLayer::DrawText(const TPoint& at, const char* text, int code, int background, int fontSize) {
  AppendText(Coded(kText), at, text, Code(code), Code(background), fontSize);
}
void CDrawScriptLayer::DrawText(const TPoint& at, const std::string& text, int code, int background, int fontSize) {
  if (IsActive())
    DrawText(at, text.c_str(), code, background, fontSize);
}
void CDrawScriptLayer::DrawPolygon(const TPolygon& points, const uint32_t& colour) {
  AppendPolygon(kPolygon, points, colour);
}
void CDrawScriptLayer::DrawPolygon(const TPolygon& points, int code) {
  AppendPolygon(Coded(kPolygon), points, Code(code));
}
void CDrawScriptLayer::DrawFilledPolygon(const TPolygon& points, const uint32_t& colour) {
  AppendPolygon(kFilledPolygon, points, colour);
}
void CDrawScriptLayer::DrawFilledPolygon(const TPolygon& points, int code) {
  AppendPolygon(Coded(kFilledPolygon), points, Code(code));
}
void CDrawScriptLayer::DrawRect(const TIntRect& rect, const uint32_t& colour) { AppendRect(kRect, rect, colour); }
void CDrawScriptLayer::DrawRect(const TIntRect& rect, int code) { AppendRect(Coded(kRect), rect, Code(code)); }
void CDrawScriptLayer::DrawFilledRect(const TIntRect& rect, const uint32_t& colour) {
  AppendRect(kFilledRect, rect, colour);
}
void CDrawScriptLayer::DrawFilledRect(const TIntRect& rect, int code) {
  AppendRect(Coded(kFilledRect), rect, Code(code));
}

void CDrawScriptLayer::DrawPicture(const TIntRect& r, const kwlib::CKWImage& image, int alpha) {
  if (!IsActive())
    return;
  CAutoLock lock(this);
  // The copy is made first: an image that cannot be copied leaves script and list as they were.
  TPicture picture{static_cast<int32_t>(m_pictures.size()), CopyOf(image)};
  // Room in the list is reserved before the command is written, so the push_back at the end cannot
  // fail and leave a script command whose id has no picture.
  m_pictures.reserve(m_pictures.size() + 1);
  Grow(4 + kPictureBytes);
  // Opcode and payload size take 4 bytes and the payload 13, so the whole command is 17 bytes.
  kwlib::CDrawCommand(m_script, 4 + kPictureBytes)
      .U16(kPicture)
      .U16(kPictureBytes)
      .Rect(r.x0, r.y0, static_cast<int32_t>(uint32_t(r.x1) - uint32_t(r.x0)),
            static_cast<int32_t>(uint32_t(r.y1) - uint32_t(r.y0)))
      .U8(Code(alpha))
      .U32(static_cast<uint32_t>(picture.id));
  m_pictures.push_back(std::move(picture));
}

void CDrawScriptLayer::ToRefData(CRefData& tree, bool compact) const {
  // Locked although the OSD tree serialises between frames: a caller still drawing from another
  // thread then meets a whole script, never a half-written one.
  CAutoLock lock(this);
  // The compact form leaves the tree untouched when nothing was drawn, and omits the clear and
  // active flags, which FromRefData then reads as true.
  if (compact) {
    if (m_script.empty())
      return;
    tree->SetMem(Token("Buf"), BytesBlock(m_script));
    tree->SetInt(Token("Dx"), GetFrameSizeX());
    if (!m_pictures.empty())
      tree->SetRefData(Token("Pics"), PictureList(m_pictures));
    return;
  }
  tree->SetMem(Token("Buf"), BytesBlock(m_script));
  tree->SetInt(Token("FrameSizeX"), GetFrameSizeX());
  tree->SetBool(Token("ClearOnNewFrame"), GetClearOnNewFrame());
  tree->SetBool(Token("Active"), IsActive());
  // FromRefData tests only for the presence of this key, so it must not be written in the compact
  // form.
  tree->SetInt(Token("Version"), 2);
  tree->SetRefData(Token("PicList"), PictureList(m_pictures));
}

void CDrawScriptLayer::FromRefData(const CRefData& tree) {
  if (!tree)
    return;
  // Script, settings and pictures are first read into locals. A picture that LoadFromKWMem refuses
  // raises here, before the lock is taken, and the layer keeps its old content.
  std::vector<uint8_t> script;
  const CKWMem buf = tree->GetMem(Token("Buf"));
  if (buf.GetSize() > 0)
    script.assign(buf.GetPtr(), buf.GetPtr() + buf.GetSize());
  const bool full = tree->HasKey(Token("Version"));
  int32_t frameSizeX = kCompactDefaultFrameSizeX;
  bool clear = true, active = true;
  CRefData list;
  if (full) {
    frameSizeX = tree->GetInt(Token("FrameSizeX"), 0);
    clear = tree->GetBool(Token("ClearOnNewFrame"), true);
    active = tree->GetBool(Token("Active"), true);
    tree->FindRefData(Token("PicList"), list);
  } else {
    frameSizeX = tree->GetInt(Token("Dx"), kCompactDefaultFrameSizeX);
    tree->FindRefData(Token("Pics"), list);
  }
  std::vector<TPicture> pictures;
  const int id = Token("Id"), raw = Token("RawData");
  for (int i = 0; i < list->Count(); ++i) {
    if (list->At(i).type != rdtRefData)
      continue;
    const CRefData item = list->GetRefDataAt(i);
    TPicture picture{item->GetInt(id, 0), std::make_unique<CKWImage>()};
    CKWMem block = item->GetMem(raw);
    // A block of size 0 that still has a buffer would fail with "Wrong format"; after the reset it
    // takes the path for a block without a buffer.
    if (block.GetSize() == 0)
      block.Reset();
    picture.image->LoadFromKWMem(block);
    pictures.push_back(std::move(picture));
  }
  CAutoLock lock(this);
  // The last step that can fail is this reservation. The assignment then fits the capacity and the
  // list is moved, so the layer is replaced as a whole or not at all.
  m_script.reserve(std::max(kReservedBytes, script.size()));
  m_script.assign(script.begin(), script.end());
  m_pictures = std::move(pictures);
  m_frameSizeX = frameSizeX;
  m_clearOnNewFrame = clear;
  m_active = active;
}

void CDrawScriptLayer::CopyFrom(const CDrawScriptLayer& source) {
  if (&source == this)
    return;
  CAutoLock lock(this);
  // The pictures are copied into a local list first, so a failed copy leaves this layer unchanged.
  // Their ids are kept because the copied script refers to them.
  std::vector<TPicture> pictures;
  pictures.reserve(source.m_pictures.size());
  for (const TPicture& picture : source.m_pictures)
    pictures.push_back({picture.id, CopyOf(*picture.image)});
  m_pictures = std::move(pictures);
  m_script.assign(source.m_script.begin(), source.m_script.end());
  m_frameSizeX = source.GetFrameSizeX();
  m_clearOnNewFrame = source.GetClearOnNewFrame();
  m_active = source.IsActive();
}

// Returns a copy made under the lock, so later drawing does not alter what the caller holds.
std::vector<uint8_t> CDrawScriptLayer::GetScript() const {
  CAutoLock lock(this);
  return m_script;
}

std::size_t CDrawScriptLayer::GetScriptCapacity() const {
  CAutoLock lock(this);
  return m_script.capacity();
}

int CDrawScriptLayer::GetPictureCount() const {
  CAutoLock lock(this);
  return static_cast<int>(m_pictures.size());
}

// Wraps the view in a temporary image handle. DrawPicture makes its own copy before it returns, so
// the wrapper may end with this call.
void DrawGrayPicture(const TIntRect& rect, int alpha, const TCImageView<TTGray>& pixels, CDrawScriptLayer& layer) {
  const kwlib::CKWImage wrapper(std::make_unique<kwlib::TCKWImageImpl<TTGray>>(pixels));
  layer.DrawPicture(rect, wrapper, alpha);
}

// Works like DrawGrayPicture; the template argument is what makes the wrapper a YUV image.
void DrawYuvPicture(const TIntRect& rect, int alpha, const TCImageView<TTYUV>& pixels, CDrawScriptLayer& layer) {
  const kwlib::CKWImage wrapper(std::make_unique<kwlib::TCKWImageImpl<TTYUV>>(pixels));
  layer.DrawPicture(rect, wrapper, alpha);
}

} // namespace ynq
