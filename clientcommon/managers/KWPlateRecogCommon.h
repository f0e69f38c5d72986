#pragma once
// The registry of event-information parsers: a parser per detector class turns the detector-
// specific details of an alarm event (a plate, a speed, an age group ...) into the short text shown
// after the event's message. The analytics display registers its parsers at start-up; the event
// record asks here for the text.

#include <cstdint>
#include <string>

#include "common/KWData.h"

namespace kw {

// Parsers are stateless: one instance per parser class serves every thread.
class TKWBaseEventInfoParser {
public:
    virtual ~TKWBaseEventInfoParser() = default;
    // The base knows no detector: an empty text.
    virtual std::string ReadText(int32_t AEventCode, const IKWDataPtr& AEventInfo) const;
};
using TKWEventInfoParserClass = const TKWBaseEventInfoParser*;

// Appends the pair; the registry does not own the parser, which must outlive it. Duplicate names
// are kept and the first registration of a name wins a lookup.
void RegisterEventInfoParserClass(const std::string& AClassName, TKWEventInfoParserClass AParserClass);
// The first parser registered under exactly that name (case-sensitive), nullptr when none.
TKWEventInfoParserClass GetEventInfoParserClass(const std::string& AClassName);
// Removes every registration of the parser (for hosts that unload parsers of their own).
void UnregisterEventInfoParserClass(TKWEventInfoParserClass AParserClass);

// Empty when AEventInfo is nil or has no items or no parser is registered; otherwise the parser's
// text. A parser's exception is written to the debug output and gives an empty text.
std::string ReadEventInfoText(const std::string& AClassName, int32_t AEventCode, const IKWDataPtr& AEventInfo);
// As ReadEventInfoText, into AText, which is cleared first and keeps what it holds when a parser
// fails.
void EventInfoToText(const std::string& ADetectorClassName, int32_t AEventCode, const IKWDataPtr& AEventInfo,
                     std::string& AText);

// Plate groups are numbered 1 to 30; the event of group n has the message code 0x102800 + n.
constexpr int32_t KWLPRGroupFirst = 1;
constexpr int32_t KWLPRGroupLast = 30;
constexpr int32_t KWLPRGroupMessageBase = 0x102800;
inline bool IsLPRGroupIndex(int32_t AGroupIndex) { return AGroupIndex >= KWLPRGroupFirst && AGroupIndex <= KWLPRGroupLast; }
// Makes the event text of group AGroupIndex read "<name> license plate found". The name is taken
// literally (a "%" in it stays a "%"). False for an index outside 1 to 30, an empty name or a
// code that is not registered.
bool SetLPRGroupEventMessage(int32_t AGroupIndex, const std::string& AGroupName);

}  // namespace kw
