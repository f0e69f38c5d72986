/*
 * Builds and throws the communication errors. The raise functions hand a fallback text, a message
 * code and the arguments for the text's placeholders to the exception's constructor. Two errors go
 * without a code and compose their text on the spot: a not-connected error with a reason, and the
 * mobile connect error.
 */
#include "clientcommon/transport/KWCommunicationErrors.h"

namespace kw {

// The texts the message package registers for these codes; they stand in when it has not been
// registered, so that an error never shows the unknown-message text.
namespace {
const char* const cTimeout = "Operation is timed out.";
const char* const cNotConnected = "Not connected.";
const char* const cAlreadyConnected =
    "Connection has already established.\r\nYou cannot connect to a host already connected.";
// Arguments fill the placeholders by position, so a reworded text must keep their order and kinds:
// a string host, then an integer port.
const char* const cConnectFailed = "Connection failed to host %s:%d.";
const char* const cConnectFailedWithReason = "Connection failed to host %s:%d.\r\nReason: %s";
const char* const cLoginFailed = "Authentication failed with user: %s.";
const char* const cInvalidRemoteHost =
    "Connection failed to host %s:%d.\r\nRemote host has unexpected HostID: %s.\r\nThe expected HostID is: %s.";
const char* const cReturnWithoutAnswer =
    "Request is not answered by the remote host.\r\nThe requested command was %s.";
}  // namespace

// The reason is used twice: as the third argument of the text, and in FReason, so that a handler
// can read it without parsing the message. Deriving from EKWCommConnectFailed lets handlers of the
// plain failure catch this one too.
EKWCommConnectFailedWithReason::EKWCommConnectFailedWithReason(const TKWNetworkAddress& AAddress,
                                                               const std::string& AReason)
    : EKWCommConnectFailed(cConnectFailedWithReason, KWCommMsgConnectFailedWithReason,
                           {AAddress.IP, AAddress.TCPPort, AReason}),
      FReason(AReason) {}

EKWCommMobileConnectError::EKWCommMobileConnectError(int32_t AMobileErrorCode)
    : EKWCommunication(Format("Mobile error code: %d", {AMobileErrorCode})), FMobileErrorCode(AMobileErrorCode) {}

void RaiseCommNotConnected() { throw EKWCommNotConnected(cNotConnected, KWCommMsgNotConnected); }

void RaiseCommNotConnected(const std::string& AReason) {
    // The call throws and does not return, so no else is needed. Without this line an empty reason
    // would give "Not connected: ." and lose the message code.
    if (AReason.empty()) RaiseCommNotConnected();
    throw EKWCommNotConnected("Not connected: " + AReason + ".");
}

void RaiseCommAlreadyConnected() { throw EKWCommAlreadyConnected(cAlreadyConnected, KWCommMsgAlreadyConnected); }

void RaiseCommConnectFailed(const TKWNetworkAddress& AAddress) { RaiseCommConnectFailed(AAddress.IP, AAddress.TCPPort); }

void RaiseCommConnectFailed(const std::string& AHost, int32_t APort) {
    throw EKWCommConnectFailed(cConnectFailed, KWCommMsgConnectFailed, {AHost, APort});
}

void RaiseCommConnectFailedWithReason(const TKWNetworkAddress& AAddress, const std::string& AReason) {
    throw EKWCommConnectFailedWithReason(AAddress, AReason);
}

void RaiseCommLoginFailed(const std::string& AUser) {
    throw EKWCommLoginFailed(cLoginFailed, KWCommMsgLoginFailed, {AUser});
}

void RaiseCommTimeout() { throw EKWCommTimeout(cTimeout, KWCommMsgTimeout); }

void RaiseCommInvalidRemoteHost(const std::string& AHost, int32_t APort, const TGUID& AReceivedHostID,
                                const TGUID& AExpectedHostID) {
    // Both IDs have the same type, so the compiler would accept them swapped; the text names the
    // received one first and the expected one second.
    throw EKWCommInvalidRemoteHost(cInvalidRemoteHost, KWCommMsgInvalidRemoteHost,
                                   {AHost, APort, AReceivedHostID.ToString(), AExpectedHostID.ToString()});
}

void RaiseCommReturnWithoutAnswer(const std::string& ACommand) {
    throw EKWCommReturnWithoutAnswer(cReturnWithoutAnswer, KWCommMsgReturnWithoutAnswer,
                                     {ACommand});
}

}  // namespace kw
