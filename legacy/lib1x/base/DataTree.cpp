#include "legacy/lib1x/base/DataTree.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace NBase {
namespace {

CKWData* emptyTree = nullptr;

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names match with A-Z folded to a-z and every underscore left out, compared on the fly: nothing
// is written, so any number of threads may look up names in one tree that nobody changes.
bool SameName(const char* a, const char* b) {
  for (;;) {
    while (*a == '_')
      ++a;
    while (*b == '_')
      ++b;
    if (Folded(*a) != Folded(*b))
      return false;
    if (*a == 0)
      return true;
    ++a;
    ++b;
  }
}

std::string Normalised(const char* name) {
  std::string key;
  for (; *name; ++name)
    if (*name != '_')
      key += Folded(*name);
  return key;
}

char* CopyName(const char* name, size_t length) {
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr)
    throw std::bad_alloc();
  if (length != 0)
    std::memcpy(copy, name, length);
  copy[length] = 0;
  return copy;
}

char* CopyName(const char* name) { return name ? CopyName(name, std::strlen(name)) : CopyName("", 0); }

void* CopyBytes(const void* data, int size) {
  if (size <= 0 || data == nullptr)
    return nullptr;
  void* copy = std::malloc(static_cast<size_t>(size));
  if (copy == nullptr)
    throw std::bad_alloc();
  std::memcpy(copy, data, static_cast<size_t>(size));
  return copy;
}

int FixedWidth(char type) {
  switch (type) {
  case 'B':
    return 1;
  case 'I':
    return 4;
  case 'Q':
  case 'F':
  case 'T':
    return 8;
  case 'G':
    return 16;
  default:
    return 0;
  }
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint8_t* WriteU32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
  return out + 4;
}

int64_t BinarySize(const CKWData* tree) { return tree ? tree->GetBinarySize() : 1; }

int64_t PayloadSize(const TKWDataItem& item) {
  if (const int width = FixedWidth(item.type))
    return width;
  switch (item.type) {
  case 'S':
    return item.value.s.length;
  case 'X':
    return BinarySize(item.value.x.options) + item.value.x.size;
  case '@':
    return BinarySize(item.value.tree);
  default:
    return 0;
  }
}

} // namespace

const CKWData& EmptyKWData() {
  if (emptyTree != nullptr)
    return *emptyTree;
  // Before library start or after its end: a tree of our own, equally empty.
  static const CKWData fallback;
  return fallback;
}

void CreateEmptyKWData() {
  if (emptyTree == nullptr)
    emptyTree = new CKWData();
}

void DeleteEmptyKWData() {
  delete emptyTree;
  emptyTree = nullptr;
}

CKWData::CKWData(const CKWData& other) { Assign(&other); }

CKWData& CKWData::operator=(const CKWData& other) {
  Assign(&other);
  return *this;
}

CKWData::~CKWData() { Clear(); }

void CKWData::Clear() {
  for (int i = GetCount() - 1; i >= 0; --i)
    Delete(i);
  items_.clear();
  items_.reserve(8);
  indexed_ = false;
  index_.clear();
}

void CKWData::Assign(const CKWData* source) {
  if (source == this)
    return;
  Clear();
  if (source != nullptr)
    AppendItems(*source);
}

void CKWData::AppendItems(const CKWData& source) {
  if (&source == this) {
    const CKWData copy(source);
    AppendItems(copy);
    return;
  }
  for (const TKWDataItem& item : source.items_) {
    const char* name = item.name;
    switch (item.type) {
    case '@':
      AddKWData(name, item.value.tree);
      break;
    case 'B':
      AddBoolean(name, item.value.b);
      break;
    case 'F':
      AddDouble(name, item.value.f);
      break;
    case 'G':
      AddGUID(name, item.value.g);
      break;
    case 'I':
      AddInteger(name, item.value.i);
      break;
    case 'Q':
      AddInt64(name, item.value.q);
      break;
    case 'S':
      AddString(name, item.value.s);
      break;
    case 'T':
      AddUTCTime(name, item.value.t);
      break;
    case 'X':
      AddRawData(name, item.value.x);
      break;
    default:
      break;
    }
  }
}

const char* CKWData::GetName(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].name : nullptr;
}

char CKWData::GetType(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].type : 0;
}

int CKWData::IndexOf(const char* name) const {
  if (name == nullptr)
    name = "";
  if (items_.size() >= kIndexFrom) {
    if (!indexed_) {
      index_.clear();
      index_.reserve(items_.size());
      for (size_t i = 0; i < items_.size(); ++i)
        index_.emplace(Normalised(items_[i].name), static_cast<int>(i));
      indexed_ = true;
    }
    const auto it = index_.find(Normalised(name));
    return it == index_.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameName(items_[i].name, name))
      return static_cast<int>(i);
  return -1;
}

bool CKWData::Add(const char* name, char type, bool owned, const TKWDataItem& value) {
  if (GetCount() >= kMaxItems)
    return false;
  TKWDataItem item = value;
  item.name = CopyName(name);
  item.type = type;
  item.owned = owned;
  items_.push_back(item);
  if (indexed_)
    index_.emplace(Normalised(item.name), GetCount() - 1); // an earlier item of the name stays first
  return true;
}

int CKWData::Append(char type, bool owned, const TKWDataItem& value) {
  return Add("", type, owned, value) ? GetCount() - 1 : -1;
}

#define KW_ITEM(field, v)                                                                                              \
  TKWDataItem item{};                                                                                                 \
  item.value.field = (v)

bool CKWData::AddBoolean(const char* name, bool value) {
  KW_ITEM(b, value);
  return Add(name, 'B', false, item);
}
bool CKWData::AddInteger(const char* name, int32_t value) {
  KW_ITEM(i, value);
  return Add(name, 'I', false, item);
}
bool CKWData::AddInt64(const char* name, int64_t value) {
  KW_ITEM(q, value);
  return Add(name, 'Q', false, item);
}
bool CKWData::AddDouble(const char* name, double value) {
  KW_ITEM(f, value);
  return Add(name, 'F', false, item);
}
bool CKWData::AddUTCTime(const char* name, uint64_t value) {
  KW_ITEM(t, value);
  return Add(name, 'T', false, item);
}
#undef KW_ITEM

bool CKWData::AddGUID(const char* name, const uint8_t guid[16]) {
  TKWDataItem item{};
  std::memcpy(item.value.g, guid, 16);
  return Add(name, 'G', false, item);
}

bool CKWData::AddString(const char* name, const TKWDataString& value) {
  if (GetCount() >= kMaxItems)
    return false;
  TKWDataItem item{};
  item.value.s.length = value.length > 0 && value.data ? value.length : 0;
  item.value.s.data = static_cast<const char*>(CopyBytes(value.data, item.value.s.length));
  return Add(name, 'S', true, item);
}

bool CKWData::AddString(const char* name, const char* text) {
  return AddString(name, TKWDataString{text ? static_cast<int>(std::strlen(text)) : 0, text});
}

bool CKWData::AddString(const char* name, const std::string& text) {
  return AddString(name, TKWDataString{static_cast<int>(text.size()), text.data()});
}

bool CKWData::AddRawData(const char* name, const TKWDataRawData& value) {
  if (GetCount() >= kMaxItems)
    return false;
  TKWDataItem item{};
  const int size = value.size > 0 && value.data ? value.size : 0;
  item.value.x.data = CopyBytes(value.data, size);
  item.value.x.size = size;
  item.value.x.options = new CKWData();
  if (value.options != nullptr)
    item.value.x.options->AppendItems(*value.options);
  return Add(name, 'X', true, item);
}

bool CKWData::AddKWData(const char* name, const CKWData* tree) {
  if (GetCount() >= kMaxItems)
    return false;
  TKWDataItem item{};
  item.value.tree = new CKWData();
  if (tree != nullptr)
    item.value.tree->AppendItems(*tree);
  return Add(name, '@', true, item);
}

CKWData* CKWData::AddNewKWData(const char* name) {
  if (GetCount() >= kMaxItems)
    return nullptr;
  TKWDataItem item{};
  item.value.tree = new CKWData();
  CKWData* tree = item.value.tree;
  if (Add(name, '@', true, item))
    return tree;
  delete tree;
  return nullptr;
}

bool CKWData::AddKWDataRef(const char* name, CKWData* tree) {
  TKWDataItem item{};
  item.value.tree = tree;
  return Add(name, '@', false, item);
}

int CKWData::AppendBoolean(bool value) { return AddBoolean("", value) ? GetCount() - 1 : -1; }
int CKWData::AppendGUID(const uint8_t guid[16]) { return AddGUID("", guid) ? GetCount() - 1 : -1; }
int CKWData::AppendString(const TKWDataString& value) { return AddString("", value) ? GetCount() - 1 : -1; }
int CKWData::AppendString(const char* text) { return AddString("", text) ? GetCount() - 1 : -1; }
int CKWData::AppendString(const std::string& text) { return AddString("", text) ? GetCount() - 1 : -1; }
int CKWData::AppendKWData(const CKWData* tree) { return AddKWData("", tree) ? GetCount() - 1 : -1; }

#define KW_TYPED_AT(letter)                                                                                            \
  if (index < 0 || index >= GetCount() || items_[static_cast<size_t>(index)].type != (letter))                         \
    return def;                                                                                                        \
  const TKWDataItem& item = items_[static_cast<size_t>(index)]

bool CKWData::GetBooleanAt(int index, bool def) const {
  KW_TYPED_AT('B');
  return item.value.b;
}
int32_t CKWData::GetIntegerAt(int index, int32_t def) const {
  KW_TYPED_AT('I');
  return item.value.i;
}
int64_t CKWData::GetInt64At(int index, int64_t def) const {
  KW_TYPED_AT('Q');
  return item.value.q;
}
double CKWData::GetDoubleAt(int index, double def) const {
  KW_TYPED_AT('F');
  return item.value.f;
}
uint64_t CKWData::GetUTCTimeAt(int index, uint64_t def) const {
  KW_TYPED_AT('T');
  return item.value.t;
}
const uint8_t* CKWData::GetGUIDAt(int index, const uint8_t* def) const {
  KW_TYPED_AT('G');
  return item.value.g;
}
TKWDataString CKWData::GetStringAt(int index, const TKWDataString& def) const {
  KW_TYPED_AT('S');
  return item.value.s;
}
#undef KW_TYPED_AT

TKWDataRawData CKWData::GetRawDataAt(int index) const {
  if (index < 0 || index >= GetCount() || items_[static_cast<size_t>(index)].type != 'X')
    return {};
  return items_[static_cast<size_t>(index)].value.x;
}

const CKWData& CKWData::GetKWDataAt(int index) const {
  if (index < 0 || index >= GetCount() || items_[static_cast<size_t>(index)].type != '@' ||
      items_[static_cast<size_t>(index)].value.tree == nullptr)
    return EmptyKWData();
  return *items_[static_cast<size_t>(index)].value.tree;
}

std::string CKWData::ReadStdString(int index, const char* def) const {
  const TKWDataString none{-1, nullptr};
  const TKWDataString s = GetStringAt(index, none);
  if (s.length < 0)
    return def ? def : "";
  return std::string(s.data ? s.data : "", static_cast<size_t>(s.length));
}

void CKWData::RemoveAt(int index) {
  if (index < 0 || index >= GetCount())
    return;
  std::free(items_[static_cast<size_t>(index)].name);
  items_.erase(items_.begin() + index);
  indexed_ = false;
  index_.clear();
}

void CKWData::FreeValue(TKWDataItem& item) {
  switch (item.type) {
  case 'S':
    if (item.owned)
      std::free(const_cast<char*>(item.value.s.data));
    break;
  case 'X':
    if (item.owned)
      std::free(const_cast<void*>(item.value.x.data));
    delete item.value.x.options;
    break;
  case '@':
    if (item.owned)
      delete item.value.tree;
    break;
  default:
    break;
  }
}

void CKWData::Delete(int index) {
  if (index < 0 || index >= GetCount())
    return;
  TKWDataItem item = items_[static_cast<size_t>(index)];
  RemoveAt(index);
  FreeValue(item);
}

void CKWData::Delete(const char* name) { Delete(IndexOf(name)); }

int CKWData::GetBinarySize() const {
  int64_t size = 1;
  for (const TKWDataItem& item : items_)
    size += 6 + static_cast<int64_t>(std::strlen(item.name)) + PayloadSize(item);
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

bool CKWData::Writable() const {
  for (const TKWDataItem& item : items_) {
    if (std::strlen(item.name) >= 128)
      return false; // the signed length byte cannot say it
    if (item.type == '@' && item.value.tree && !item.value.tree->Writable())
      return false;
    if (item.type == 'X' && item.value.x.options && !item.value.x.options->Writable())
      return false;
  }
  return true;
}

uint8_t* CKWData::Write(uint8_t* out) const {
  for (const TKWDataItem& item : items_) {
    const size_t nameLength = std::strlen(item.name);
    *out++ = static_cast<uint8_t>(item.type);
    *out++ = static_cast<uint8_t>(nameLength);
    std::memcpy(out, item.name, nameLength);
    out += nameLength;
    out = WriteU32(out, static_cast<uint32_t>(PayloadSize(item)));
    switch (item.type) {
    case 'B':
      *out++ = item.value.b ? 1 : 0;
      break;
    case 'I':
      out = WriteU32(out, static_cast<uint32_t>(item.value.i));
      break;
    case 'Q':
    case 'F':
    case 'T':
      std::memcpy(out, &item.value.q, 8); // little-endian host: the stored order is the wire order
      out += 8;
      break;
    case 'G':
      std::memcpy(out, item.value.g, 16);
      out += 16;
      break;
    case 'S':
      if (item.value.s.length > 0)
        std::memcpy(out, item.value.s.data, static_cast<size_t>(item.value.s.length));
      out += item.value.s.length;
      break;
    case 'X':
      if (item.value.x.options)
        out = item.value.x.options->Write(out);
      else
        *out++ = 0;
      if (item.value.x.size > 0)
        std::memcpy(out, item.value.x.data, static_cast<size_t>(item.value.x.size));
      out += item.value.x.size;
      break;
    case '@':
      if (item.value.tree)
        out = item.value.tree->Write(out);
      else
        *out++ = 0;
      break;
    default:
      break;
    }
  }
  *out++ = 0;
  return out;
}

bool CKWData::SaveToBuffer(TKWDataBuffer& buffer) const {
  const int size = GetBinarySize();
  if (buffer.data == nullptr || buffer.capacity < size || size == INT32_MAX || !Writable())
    return false;
  Write(static_cast<uint8_t*>(buffer.data));
  buffer.size = size;
  return true;
}

bool CKWData::Parse(const uint8_t* data, size_t size, int depth, size_t* used) {
  size_t pos = 0;
  auto done = [&](bool result) {
    if (used)
      *used = pos;
    return result;
  };
  while (pos < size) {
    const char type = static_cast<char>(data[pos++]);
    if (type == 0)
      return done(true);
    if (pos >= size)
      return done(false);
    const int nameLength = static_cast<int8_t>(data[pos++]);
    if (nameLength < 0 || size - pos < static_cast<size_t>(nameLength) + 4) {
      Clear();
      return done(false);
    }
    const char* rawName = reinterpret_cast<const char*>(data + pos);
    pos += static_cast<size_t>(nameLength);
    const uint32_t payload = ReadU32(data + pos);
    pos += 4;
    const size_t remaining = size - pos;
    const uint8_t* p = data + pos;
    if (GetCount() >= kMaxItems)
      return done(false);
    TKWDataItem item{};
    item.type = type;
    if (const int width = FixedWidth(type)) {
      if (remaining < static_cast<size_t>(width))
        return done(false);
      // Read by the width, whatever payload size the item declares.
      switch (type) {
      case 'B':
        item.value.b = p[0] != 0;
        break;
      case 'I':
        item.value.i = static_cast<int32_t>(ReadU32(p));
        break;
      case 'G':
        std::memcpy(item.value.g, p, 16);
        break;
      default:
        std::memcpy(&item.value.q, p, 8);
        break;
      }
      item.owned = false;
      pos += static_cast<size_t>(width);
    } else if (type == 'S') {
      if (payload > remaining || payload > static_cast<uint32_t>(INT32_MAX))
        return done(false);
      item.value.s.length = static_cast<int>(payload);
      item.value.s.data = static_cast<const char*>(CopyBytes(p, static_cast<int>(payload)));
      item.owned = true;
      pos += payload;
    } else if (type == '@') {
      if (payload > remaining || depth >= kMaxDepth)
        return done(false);
      auto* nested = new CKWData();
      if (!nested->Parse(p, payload, depth + 1, nullptr)) {
        delete nested;
        return done(false);
      }
      item.value.tree = nested;
      item.owned = true;
      pos += payload;
    } else if (type == 'X') {
      if (depth >= kMaxDepth)
        return done(false);
      auto* options = new CKWData();
      if (!options->Parse(p, remaining, depth + 1, nullptr)) {
        delete options;
        return done(false);
      }
      const auto t = static_cast<uint32_t>(options->GetBinarySize());
      if (payload < t || payload > remaining || payload - t > static_cast<uint32_t>(INT32_MAX)) {
        delete options;
        return done(false);
      }
      const auto count = static_cast<int>(payload - t);
      item.value.x.options = options;
      item.value.x.size = count;
      item.value.x.data = CopyBytes(p + t, count);
      item.owned = true;
      pos += payload;
    } else {
      // Not one of the nine letters: skipped by its size and dropped.
      if (payload > remaining)
        return done(false);
      pos += payload;
      continue;
    }
    item.name = CopyName(rawName, ::strnlen(rawName, static_cast<size_t>(nameLength)));
    items_.push_back(item);
  }
  // The end of the input ends the list as a 0 byte would.
  return done(true);
}

bool CKWData::LoadFromBuffer(int size, const void* data) {
  Clear();
  if (size < 1 || data == nullptr)
    return false;
  return Parse(static_cast<const uint8_t*>(data), static_cast<size_t>(size), 0, nullptr);
}

bool CKWData::SaveToKWMem(CKWMem& target) const {
  const int n = GetBinarySize();
  if (n == INT32_MAX || !Writable())
    return false;
  void* form = AlignedMalloc(n);
  if (form == nullptr)
    return false;
  struct Freed {
    void* p;
    ~Freed() { AlignedFree(p); }
  } freed{form};
  TKWDataBuffer buffer{0, n, form};
  SaveToBuffer(buffer);
  target.Resize(n);
  target.CopyFromPtr(form, n);
  return true;
}

void CKWData::LoadFromKWMem(const CKWMem& source) {
  CKWData parsed;
  parsed.LoadFromBuffer(source.Block() ? source.Size() : 0, source.GetPtr(0));
  Clear();
  items_.swap(parsed.items_);
}

uint32_t CKWData::GetChecksum() const {
  const int n = GetBinarySize();
  std::vector<uint8_t> form(static_cast<size_t>(n));
  Write(form.data());
  return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), form.data(), static_cast<uInt>(form.size())));
}

} // namespace NBase
