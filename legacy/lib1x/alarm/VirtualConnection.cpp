/*
 * Records what is sent instead of transmitting it: calls write a line to a log, and datagrams and
 * replies are also added to a collection. The host drains both later through GetLog and
 * TakeLastData, which empty their source, so the numbering of collected trees starts over after
 * each take. The connection and its manager hold separate logs and collections, and the logging
 * flag governs the lines alone: trees are collected even when it is off.
 */
#include "legacy/lib1x/alarm/VirtualConnection.h"

#include <cstdarg>
#include <cstdio>

#include "legacy/lib1x/base/Texts.h"

namespace NBase {

namespace {

// Appends a copy under the decimal count of the items already there.
void AppendNumbered(CKWData& collection, const CKWData& tree) {
  // The temporary string lives until the call has returned, so the name pointer holds throughout
  // it. With three items present the new one is named 3.
  collection.AddKWData(std::to_string(collection.GetCount()).c_str(), &tree);
}

void Take(CKWData& collection, CKWData& out) {
  // The hand-over must come before Clear, which would otherwise leave nothing to pass on.
  out.Assign(&collection);
  collection.Clear();
}

void MoveLines(TLogLines& log, TLogLines& out) {
  // Splicing relinks the nodes without copying text, keeps lines already in out ahead of the new
  // ones and leaves log empty. The two must be different lists.
  out.splice(out.end(), log);
}

} // namespace

bool CVirtualConnection::Logged(const char* line) {
  if (logging_)
    log_.emplace_back(line);
  // True whether or not a line was kept, so callers can return it as their own success.
  return true;
}

bool CVirtualConnection::SendDatagram(const CKWData& datagram) {
  Logged("Sent datagram");
  AppendNumbered(datagrams_, datagram);
  return true;
}

void CVirtualConnection::TakeLastData(CKWData& tree) { Take(datagrams_, tree); }
void CVirtualConnection::GetLog(TLogLines& lines) { MoveLines(log_, lines); }

bool CVirtualConnectionManager::Logged(const char* format, ...) {
  // Tested before any formatting, so a switched-off log costs no vsnprintf.
  if (!logging_)
    return true;
  char line[80];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log_.emplace_back(line);
  return true;
}

bool CVirtualConnectionManager::CreateServer(const uint8_t guid[16]) {
  return Logged("CreateServer: %s", GuidToString(guid).c_str());
}

bool CVirtualConnectionManager::CreateClient(const uint8_t guid[16], const char* host, int32_t port) {
  Logged("CreateClient: %s: ", GuidToString(guid).c_str());
  // One call leaves two log lines, first the id, then host and port. A null host is replaced
  // because %s needs a string.
  return Logged("%s:%i", host ? host : "", port);
}

bool CVirtualConnectionManager::RegisterStream(const uint8_t guid[16], const void*) {
  return Logged("RegisterStream: %s", GuidToString(guid).c_str());
}

bool CVirtualConnectionManager::CancelSession(const uint8_t guid[16]) {
  return Logged("CancelSession: %s", GuidToString(guid).c_str());
}

bool CVirtualConnectionManager::CloseStream(const uint8_t guid[16]) {
  return Logged("CloseStream:%s", GuidToString(guid).c_str());
}

void CVirtualConnectionManager::Collect(const CKWData& reply) { AppendNumbered(responses_, reply); }

bool CVirtualConnectionManager::SendResponse(bool flag, int32_t commandId, const CKWData& reply) {
  // The flag and the id go to the log only; the collected tree is the reply alone.
  Logged("Response sent:flag:%i, id:%i", flag ? 1 : 0, commandId);
  Collect(reply);
  return true;
}

bool CVirtualConnectionManager::SendResponseOK(int32_t commandId, const CKWData& reply) {
  Logged("Response OK sent:id:%i", commandId);
  Collect(reply);
  return true;
}

bool CVirtualConnectionManager::SendResponseFail(int32_t commandId, const CKWData& reply) {
  Logged("Response FAIL sent:id:%i", commandId);
  Collect(reply);
  return true;
}

void CVirtualConnectionManager::TakeLastData(CKWData& tree) { Take(responses_, tree); }
void CVirtualConnectionManager::GetLog(TLogLines& lines) { MoveLines(log_, lines); }

} // namespace NBase
