/*
 * Turns a DirectSound result code into text for messages. A linear scan of one constant table
 * finds the description, and a second function puts the code in hexadecimal in front of it; the
 * exception constructors in the header append that combined text to their own message. The table
 * is read-only and no state is kept between calls, so the order of calls does not matter.
 */
#include "clientcommon/audio/KWDirectSoundHelper.h"

#include <cstdio>

namespace kw {

namespace {
// Code is unsigned because the failure codes have the top bit set: 0x80004001 would be a narrowing
// conversion to a signed 32-bit type, which brace initialization rejects.
struct TResultText {
    uint32_t Code;
    const char* Text;
};

// Kept as one table so that translations replace the texts in one place.
constexpr TResultText kResultTexts[] = {
    {0x00000000, "The request completed successfully."},
    {0x0878000A, "The buffer was created, but another 3D algorithm was substituted."},
    {0x08780014, "The method succeeded, but not all the optional effects were obtained."},
    {0x80004001, "The function called is not supported at this time."},
    {0x80004002, "The requested COM interface is not available."},
    {0x80004005, "An undetermined error occurred inside the DirectSound subsystem."},
    {0x80040110, "The object does not support aggregation."},
    {0x80070005, "The request failed because access was denied."},
    {0x8007000E, "The DirectSound subsystem could not allocate sufficient memory to complete the caller's request."},
    {0x80070057, "An invalid parameter was passed to the returning function."},
    {0x8878000A, "The request failed because resources, such as a priority level, were already in use by another caller."},
    {0x8878001E, "The buffer control (volume, pan, and so on) requested by the caller is not available."},
    {0x88780032, "This function is not valid for the current state of this object."},
    {0x88780046, "The caller does not have the priority level required for the function to succeed."},
    {0x88780064, "The specified wave format is not supported."},
    {0x88780078, "No sound driver is available for use."},
    {0x88780082, "The object is already initialized."},
    {0x88780096, "The buffer memory has been lost and must be restored."},
    {0x887800A0, "Another application has a higher priority level, preventing this call from succeeding"},
    {0x887800AA,
     "The IDirectSound::Initialize method has not been called or has not been called successfully before other "
     "methods were called."},
    {0x887800B4, "The buffer size is not great enough to enable effects processing."},
    {0x887800BE, "A DirectSound object of class CLSID_DirectSound8 or later is required for the requested functionality."},
    {0x887800C8, "A circular loop of send effects was detected."},
    {0x887800D2, "The GUID specified in an audiopath file does not match a valid mix-in buffer."},
    {0x887800DC,
     "The effects requested could not be found on the system, or they are in the wrong order or in the wrong "
     "location; for example, an effect expected in hardware was found in software."},
    {0x88781161, "The requested object was not found."},
};
}  // namespace

std::string DirectSoundResultDescription(HRESULT ADSResultCode) {
    // The cast brings the signed HRESULT into the table's unsigned form, so that a negative code
    // matches its row.
    for (const auto& t : kResultTexts)
        if (t.Code == uint32_t(ADSResultCode)) return t.Text;
    // A code without a row still gets a text, so callers need not check for an empty result.
    return "Unknown DirectSound error";
}

std::string DirectSoundResultText(HRESULT ADSResultCode) {
    char code[16];
    // Precision 8 pads with zeros and the letters come out in lower case: 0x8878001E becomes
    // 8878001e. With the terminating zero that takes 9 of the 16 bytes.
    std::snprintf(code, sizeof(code), "%.8x", unsigned(uint32_t(ADSResultCode)));
    return std::string("[0x") + code + "] \"" + DirectSoundResultDescription(ADSResultCode) + "\"";
}

}  // namespace kw
