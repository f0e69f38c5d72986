#pragma once
// In-process stand-ins for the connection manager and the stream connection that the virtual alarm
// manager answers through: every call succeeds, is written to a call log when logging is on, and
// responses and datagrams are collected as numbered nested trees ("0", "1", ...) for the host to
// take. Neither locks its log or collection: one thread at a time uses them.
#include <list>
#include <string>

#include "legacy/lib1x/alarm/SubDevice.h"

namespace NBase {

using TLogLines = std::list<std::string>;

class CVirtualConnection : public IDeviceConnection {
public:
  explicit CVirtualConnection(bool logging) : logging_(logging) {}

  bool SendNetBuffer(const void*) override { return Logged("Sent netbuffer"); }
  bool SendDatagram(const CKWData& datagram) override;
  bool ProcessInput(const void*) override { return Logged("Input processed"); }
  bool RegisterSubDevice(CSubDevice*) override { return Logged("Subdev registered"); }
  bool UnregisterSubDevice(int32_t) override { return Logged("Subdev unregistered"); }
  bool ReleaseSubDeviceDependencies() override { return Logged("Subdev dependencies released"); }
  void Close() override { Logged("Connection closed"); }

  // The tree receives the collected datagrams and the collection starts again.
  virtual void TakeLastData(CKWData& tree);
  virtual void ClearLastData() { datagrams_.Clear(); }
  // The list receives the log lines and the log starts again.
  virtual void GetLog(TLogLines& lines);
  virtual void ClearLog() { log_.clear(); }

private:
  bool Logged(const char* line);

  TLogLines log_;
  CKWData datagrams_;
  bool logging_;
};

class CVirtualConnectionManager : public IConnectionManager {
public:
  explicit CVirtualConnectionManager(bool logging) : connection_(logging), logging_(logging) {}

  bool CreateServer(const uint8_t guid[16]) override;
  bool CreateClient(const uint8_t guid[16], const char* host, int32_t port) override;
  bool IsWaitingSessions() override { return Logged("IsWaitingSessions"); }
  bool IsValidWaitingSession(const void*) override { return Logged("IsValidWaitingSession"); }
  bool RegisterStream(const uint8_t guid[16], const void* stream) override;
  bool CancelSession(const void*) override { return Logged("CancelSession"); }
  bool CancelSession(const uint8_t guid[16]) override;
  bool CloseStream(const uint8_t guid[16]) override;
  // The one virtual connection, whatever the id.
  IDeviceConnection* GetConnection(const uint8_t*) override { return &connection_; }
  bool SendResponse(bool flag, int32_t commandId, const CKWData& reply) override;
  bool SendResponseOK(int32_t commandId, const CKWData& reply) override;
  bool SendResponseFail(int32_t commandId, const CKWData& reply) override;

  virtual void TakeLastData(CKWData& tree);
  virtual void ClearLastData() { responses_.Clear(); }
  virtual void GetLog(TLogLines& lines);
  virtual void ClearLog() { log_.clear(); }

  CVirtualConnection& Connection() { return connection_; }

private:
  // Lines are cut at 79 characters.
  bool Logged(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Collect(const CKWData& reply);

  TLogLines log_;
  CKWData responses_;
  CVirtualConnection connection_;
  bool logging_;
};

} // namespace NBase
