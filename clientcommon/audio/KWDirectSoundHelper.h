#pragma once
// The exceptions of the sound device wrappers and the texts of the device's result codes.

#include <string>

#include "platform/DirectSound.h"
#include "platform/Format.h"

namespace kw {

// "[0x%.8x] \"%s\"": the code and its description ("Unknown DirectSound error" for codes the
// device does not define).
std::string DirectSoundResultText(HRESULT ADSResultCode);
std::string DirectSoundResultDescription(HRESULT ADSResultCode);

class EKWDirectSoundBase : public Exception {
public:
    // "%s (%s)": the message and the code's text.
    EKWDirectSoundBase(HRESULT ADSResultCode, const std::string& AMsg)
        : Exception(AMsg + " (" + DirectSoundResultText(ADSResultCode) + ")"), FDSResultCode(ADSResultCode) {}
    EKWDirectSoundBase(HRESULT ADSResultCode, const std::string& AMsg, std::initializer_list<TVarRec> AArgs)
        : EKWDirectSoundBase(ADSResultCode, Format(AMsg, AArgs)) {}
    HRESULT DSResultCode() const noexcept { return FDSResultCode; }
    const char* ClassName() const noexcept override { return "EKWDirectSoundBase"; }

private:
    HRESULT FDSResultCode;
};

class EKWDirectSound : public EKWDirectSoundBase {
public:
    using EKWDirectSoundBase::EKWDirectSoundBase;
    const char* ClassName() const noexcept override { return "EKWDirectSound"; }
};

class EKWDirectSoundBuffer : public EKWDirectSoundBase {
public:
    using EKWDirectSoundBase::EKWDirectSoundBase;
    const char* ClassName() const noexcept override { return "EKWDirectSoundBuffer"; }
};

}  // namespace kw
