#include "main/lib/base/cdata/token_container.h"

namespace kwlib {

namespace {

struct RawKey {
    const char* name;
    std::size_t length;
};

constexpr RawKey kKeys[] = {
    {"", 0},
#define KWLIB_KEY(token, ident, name, length) {name, length},
#include "main/lib/base/cdata/key_dictionary.inc"
#undef KWLIB_KEY
};

const std::string kEmpty;

}  // namespace

uint32_t StringHash(const char* bytes, std::size_t length) noexcept {
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 16777619u;
    }
    return h;
}

const CTokenContainer& CTokenContainer::Instance() {
    static const CTokenContainer instance;
    return instance;
}

CTokenContainer::CTokenContainer() {
    constexpr std::size_t count = sizeof kKeys / sizeof kKeys[0];
    m_entries.reserve(count);
    m_map.max_load_factor(1.0f);
    m_map.reserve(2 * count);  // filling never rehashes
    for (const RawKey& k : kKeys) m_entries.push_back({std::string(k.name, k.length), StringHash(k.name, k.length)});
    // The map's keys view the entries' strings, which no longer move.
    for (std::size_t i = 0; i < m_entries.size(); ++i) m_map[m_entries[i].name] = static_cast<Token>(i);
}

const std::string& CTokenContainer::GetName(Token token) const noexcept {
    return IsToken(token) ? m_entries[static_cast<std::size_t>(token)].name : kEmpty;
}

uint32_t CTokenContainer::GetHash(Token token) const noexcept {
    return IsToken(token) ? m_entries[static_cast<std::size_t>(token)].hash : 0;
}

Token CTokenContainer::FindToken(std::string_view name) const {
    auto it = m_map.find(name);
    return it == m_map.end() ? kNotFound : it->second;
}

}  // namespace kwlib
