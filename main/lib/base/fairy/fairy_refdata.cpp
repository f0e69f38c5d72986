/*
 * Implements a record as an ordered list of key and item pairs, so that reading, writing,
 * resetting and copying become one walk over m_items. Items are added through Register, and their
 * order there decides both the order in trees and the pairing in copies. Both copies first pass
 * Matches, which refuses records whose item counts differ.
 */
#include "main/lib/base/fairy/fairy_refdata.h"

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/fairy/fairy_refdata";
// Handed through Matches to the log, so a refusal tells the two copies apart: 43 for CopyFrom, 57
// for CopyIfSet.
constexpr int kCopyFromLine = 43;
constexpr int kCopyIfSetLine = 57;

void LogRefusal(int line, const char* text) {
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive()) logger->Log(1, kSourceFile, line, "%s", text);
}

// The nested tree under `key`, reused when the target has one, else a new one.
CData& ChildTree(CData& target, Token key) {
    const int position = target.FindData(key);
    return position >= 0 ? *target.GetDataAt(position) : *target.AddData(key);
}

}  // namespace

void CDataFairyBase::Register(Token key, AFairyItem* item) { m_items.emplace_back(key, item); }

CData CDataFairyBase::ToCData() const {
    CData tree;
    for (const auto& [key, item] : m_items) item->ToCData(key, tree);
    return tree;
}

void CDataFairyBase::FromCData(const CData& source) {
    for (const auto& [key, item] : m_items) item->FromCData(key, source);
}

void CDataFairyBase::UpdateFromCData(const CData& source) {
    for (const auto& [key, item] : m_items) item->UpdateFromCData(key, source);
}

void CDataFairyBase::Reset() {
    for (const auto& [key, item] : m_items) item->Reset();
}

void CDataFairyBase::ToCDataOptions(CData& target) const {
    CData& options = ChildTree(target, tk::Options);
    for (const auto& [key, item] : m_items) item->ToCDataBlank(key, options);
}

CData CDataFairyBase::ToCDataWithOptions() const {
    CData tree = ToCData();
    // Runs after the items are written, so a new Options tree follows them; if an item was already
    // written as a tree under that key, ChildTree adds to it.
    ToCDataOptions(tree);
    return tree;
}

void CDataFairyBase::ToCData(Token key, CData& target) const { target.AddData(key, ToCData()); }

void CDataFairyBase::FromCData(Token key, const CData& source) {
    const int position = source.FindData(key);
    if (position < 0) return;
    FromCData(*source.GetDataAt(position));
}

void CDataFairyBase::ToCDataBlank(Token key, CData& target) const {
    CData& blank = ChildTree(target, key);
    for (const auto& [itemKey, item] : m_items) item->ToCDataBlank(itemKey, blank);
}

// Sets source even when it returns false, to null if other is no record. Equal counts let the
// callers index both lists with one i. Copying a record to itself gives false without a log line.
bool CDataFairyBase::Matches(const AFairyItem& other, int line, const CDataFairyBase*& source) const {
    source = dynamic_cast<const CDataFairyBase*>(&other);
    if (!source || source->m_items.size() != m_items.size()) {
        LogRefusal(line, "Tried to clone CDataFairies of different sizes!");
        return false;
    }
    // Records of different classes with equal counts copy position by position; each item
    // ignores an item of another kind, so unrelated fields are never mixed.
    return source != this;
}

void CDataFairyBase::CopyFrom(const AFairyItem& other, bool withDefault) {
    const CDataFairyBase* source;
    if (!Matches(other, kCopyFromLine, source)) return;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // The key comes along, so after a copy between different classes the items are read and
        // written under the source's keys.
        m_items[i].first = source->m_items[i].first;
        m_items[i].second->CopyFrom(*source->m_items[i].second, withDefault);
    }
}

void CDataFairyBase::CopyIfSet(const AFairyItem& other) {
    const CDataFairyBase* source;
    if (!Matches(other, kCopyIfSetLine, source)) return;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        m_items[i].first = source->m_items[i].first;
        m_items[i].second->CopyIfSet(*source->m_items[i].second);
    }
}

CData CDataFairyBase::ToCDataBlank(const AFairyAccessFilter& filter) const {
    // The filter only reaches the log line; the result is an empty tree whatever it holds.
    KWLIB_LOG(2, "main/lib/base/fairy/fairy_base", "%s called but no implementation exists! (filter: 0x%08x)",
              "virtual CData ACDataFairy::ToCDataBlank(const AFairyAccessFilter&) const", filter.filter);
    return CData();
}

}  // namespace kwlib
