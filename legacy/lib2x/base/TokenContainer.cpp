/*
 * Maps names to small integer ids and back, ignoring ASCII case. Built-in names take the first ids
 * in list order; FindOrAddToken gives further names the next id and stores a private copy. The
 * index finds ids by name, m_entries finds names by id, and both point at the same characters. One
 * read/write lock guards them: lookups share it, adding a name takes it exclusively.
 */
#include "legacy/lib2x/base/TokenContainer.h"

#include <cstring>

#include "legacy/lib2x/base/Logger.h"

namespace ynq {
namespace {

constexpr const char* kBuiltInNames[] = {
#include "legacy/lib2x/base/TokenNames.inc"
};
// The constructor reads exactly kBuiltIn names, so the list and the constant must change together.
static_assert(sizeof kBuiltInNames / sizeof kBuiltInNames[0] == CTokenContainer::kBuiltIn);

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Releases the read or write lock on every way out.
struct Held {
  // Must be made after the lock was taken; if taking it throws, there is nothing to release.
  const CRWMutex& lock;
  ~Held() { lock.Unlock(); }
};

// Made at static initialisation, as the property trees of other objects' initialisers use it.
CTokenContainer& table = CTokenContainer::Instance();

} // namespace

bool CTokenContainer::Less::operator()(const Key& a, const Key& b) const {
  const int n = a.length < b.length ? a.length : b.length;
  for (int i = 0; i < n; ++i) {
    const char x = Upper(a.name[i]);
    const char y = Upper(b.name[i]);
    if (x != y)
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    // Both names have a zero here, so they count as equal and whatever follows it is not compared.
    if (x == 0)
      return false;
  }
  // With an equal common part the shorter name comes first: "ab" before "ABC", while "abc" and
  // "ABC" are the same key.
  return a.length < b.length;
}

CTokenContainer::CTokenContainer() : m_entries(kInitialEntries) {
  for (int i = 0; i < kBuiltIn; ++i) {
    const int length = static_cast<int>(std::strlen(kBuiltInNames[i]));
    // The first of two names that differ only by case keeps the lookup.
    m_index.emplace(Key{kBuiltInNames[i], length}, i);
    m_entries[static_cast<size_t>(i)] = Entry{kBuiltInNames[i], length};
  }
}

CTokenContainer::~CTokenContainer() {
  // Only added names were allocated with new[]; the built-in ones are static text.
  for (size_t i = kFirstAdded; i < m_entries.size(); ++i)
    delete[] m_entries[i].name;
}

CTokenContainer& CTokenContainer::Instance() {
  static CTokenContainer instance;
  return instance;
}

int CTokenContainer::FindOrAddToken(const char* name, int length) {
  if (!name || !*name)
    return kUnnamed;
  // A length of zero or less means the name ends at its zero; a positive one allows a name cut out
  // of a longer text.
  if (length <= 0)
    length = static_cast<int>(std::strlen(name));
  const Key key{name, length};
  {
    // Known names need only the shared lock. The block ends before WLock because a thread still
    // holding its read lock could not get the write lock.
    m_lock.RLock();
    Held held{m_lock};
    const auto it = m_index.find(key);
    if (it != m_index.end())
      return it->second;
  }
  m_lock.WLock();
  Held held{m_lock};
  // Another thread may have added the name between the two locks.
  const auto it = m_index.find(key);
  if (it != m_index.end())
    return it->second;
  if (m_next >= kMaxTokens) {
    if (IsLogEnabled(kLogError))
      WriteLog(kLogError, "token_container", "ynq::CTokenContainer::FindOrAddToken", __LINE__,
               "Token table full, name refused: %.*s", length > 64 ? 64 : length, name);
    return kRefused;
  }
  char* copy = new char[static_cast<size_t>(length) + 1];
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = 0;
  // The table doubles up to kMaxTokens. Growing moves the entries but not the name buffers, so the
  // pointers in m_index stay good.
  if (static_cast<size_t>(m_next) >= m_entries.size())
    m_entries.resize(m_entries.size() * 2 > static_cast<size_t>(kMaxTokens) ? kMaxTokens : m_entries.size() * 2);
  m_entries[static_cast<size_t>(m_next)] = Entry{copy, length};
  m_index.emplace(Key{copy, length}, m_next);
  return m_next++;
}

int CTokenContainer::GetTokenLength(int id) const {
  if (id == kUnnamed)
    return 0;
  int length = 0;
  bool too_large = false;
  {
    m_lock.RLock();
    Held held{m_lock};
    // The limit is the size of the table, not the last id given out; negative ids give length 0
    // without a log line.
    if (id >= 0 && static_cast<size_t>(id) < m_entries.size())
      length = m_entries[static_cast<size_t>(id)].length;
    else
      too_large = id >= 0;
  }
  // Logged outside the table's lock: the log line may itself look names up.
  if (too_large && IsLogEnabled(kLogError))
    WriteLog(kLogError, "token_container", "ynq::CTokenContainer::GetTokenLength", __LINE__, "Too large token ID: %d", id);
  return length;
}

const char* CTokenContainer::GetTokenName(int id) const {
  if (id < 0)
    return "";
  m_lock.RLock();
  Held held{m_lock};
  if (static_cast<size_t>(id) >= m_entries.size() || !m_entries[static_cast<size_t>(id)].name)
    return "";
  // The pointer is used after the lock is gone, which works because adding names neither moves nor
  // frees the stored text.
  return m_entries[static_cast<size_t>(id)].name;
}

} // namespace ynq
