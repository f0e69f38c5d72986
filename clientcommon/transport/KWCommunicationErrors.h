#pragma once
// The errors of the server communication. Most carry a message code of the communication unit
// ($F0001 and up) whose registered text is filled with the raise site's arguments.

#include <string>

#include "common/KWClasses.h"
#include "common/KWException.h"
#include "platform/Guid.h"

namespace kw {

constexpr TMessageCode KWCommMsgTimeout = 0xF0001;
constexpr TMessageCode KWCommMsgNotConnected = 0xF0002;
constexpr TMessageCode KWCommMsgAlreadyConnected = 0xF0003;
constexpr TMessageCode KWCommMsgConnectFailed = 0xF0006;
constexpr TMessageCode KWCommMsgLoginFailed = 0xF0007;
constexpr TMessageCode KWCommMsgInvalidRemoteHost = 0xF0008;
constexpr TMessageCode KWCommMsgReturnWithoutAnswer = 0xF0009;
constexpr TMessageCode KWCommMsgUnknownCommand = 0xF000A;
constexpr TMessageCode KWCommMsgConnectFailedWithReason = 0xF000B;

KW_DECLARE_EXCEPTION(EKWCommunication, KWException);
KW_DECLARE_EXCEPTION(EKWCommTimeout, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommNotConnected, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommAlreadyConnected, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommConnectFailed, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommLoginFailed, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommUnknownCommand, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommInvalidRemoteHost, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommReturnWithoutAnswer, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommInvalidSessionID, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommInvalidHostID, EKWCommunication);
KW_DECLARE_EXCEPTION(EKWCommInvalidLoginID, EKWCommunication);

class EKWCommConnectFailedWithReason : public EKWCommConnectFailed {
public:
    EKWCommConnectFailedWithReason(const TKWNetworkAddress& AAddress, const std::string& AReason);
    const char* ClassName() const noexcept override { return "EKWCommConnectFailedWithReason"; }
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FReason;
};

// A refused connection in mobile-emulation mode: literal text, no message code.
class EKWCommMobileConnectError : public EKWCommunication {
public:
    explicit EKWCommMobileConnectError(int32_t AMobileErrorCode);
    const char* ClassName() const noexcept override { return "EKWCommMobileConnectError"; }
    int32_t MobileErrorCode() const noexcept { return FMobileErrorCode; }

private:
    int32_t FMobileErrorCode;
};

[[noreturn]] void RaiseCommNotConnected();
// "Not connected: <reason>." for a link the kit closed itself and knows why (an empty reason
// gives the plain text).
[[noreturn]] void RaiseCommNotConnected(const std::string& AReason);
[[noreturn]] void RaiseCommAlreadyConnected();
[[noreturn]] void RaiseCommConnectFailed(const TKWNetworkAddress& AAddress);
[[noreturn]] void RaiseCommConnectFailed(const std::string& AHost, int32_t APort);
[[noreturn]] void RaiseCommConnectFailedWithReason(const TKWNetworkAddress& AAddress, const std::string& AReason);
[[noreturn]] void RaiseCommLoginFailed(const std::string& AUser);
[[noreturn]] void RaiseCommTimeout();
[[noreturn]] void RaiseCommInvalidRemoteHost(const std::string& AHost, int32_t APort, const TGUID& AReceivedHostID,
                                             const TGUID& AExpectedHostID);
[[noreturn]] void RaiseCommReturnWithoutAnswer(const std::string& ACommand);

}  // namespace kw
