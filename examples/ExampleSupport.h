#pragma once
// What the site examples share, on the public object model only: the text of a failed call (with
// the SDK's error description), strings out of BSTRs, whole-number options, and the site
// arguments they all take the same way: HOST PORT USER [PASSWORD], the password otherwise from
// the environment variable KW_SITE_PASSWORD or asked for on the terminal (never echoed, never
// printed).
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <bralvino/BralvinoVideoSDK_TLB.h>

namespace example {

using namespace BralvinoVideoSDK;

inline std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* AFormat, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, AFormat);
    std::vsnprintf(buffer, sizeof buffer, AFormat, args);
    va_end(args);
    return buffer;
}

// ------------------------------------------------------------------------------------ errors

// A call of the object model failed; the text carries the SDK's error description.
class EComError : public std::runtime_error {
public:
    EComError(HRESULT ACode, const std::string& AText) : std::runtime_error(AText), Code(ACode) {}
    HRESULT Code;
};

// The calling thread's error description of the last failed call; empty when there is none.
inline std::string ErrorDescription() {
    IErrorInfo* raw = nullptr;
    if (GetErrorInfo(0, &raw) != S_OK || !raw) return {};
    ComPtr<IErrorInfo> info = ComPtr<IErrorInfo>::Attach(raw);
    TBStr text;
    info->GetDescription(text.ReleaseAndGetAddressOf());
    return text.Utf8();
}

inline void Check(HRESULT AResult, const std::string& AWhat) {
    if (Succeeded(AResult)) return;
    const std::string description = ErrorDescription();
    throw EComError(AResult, Format("%s failed: %s (0x%08X)", AWhat.c_str(),
                                    description.empty() ? "no description" : description.c_str(),
                                    static_cast<unsigned>(AResult)));
}

// The result of a call the user's rights do not allow (E_ACCESSDENIED).
constexpr HRESULT cAccessDenied = static_cast<HRESULT>(0x80070005u);

// False for a call this SDK build does not offer (E_NOTIMPL); throws for any other failure.
inline bool Available(HRESULT AResult, const std::string& AWhat) {
    if (AResult == E_NOTIMPL) return false;
    Check(AResult, AWhat);
    return true;
}

// A string the SDK handed over, as UTF-8; the BSTR is freed.
inline std::string Text(BSTR AValue) { return TBStr::Attach(AValue).Utf8(); }

// ------------------------------------------------------------------------------------ the site

struct TCamera {
    ComPtr<IVideoSource> Source;
    std::string Name, Description, DeviceName;
    GUID ID{};
    bool Enabled = false;
    Resolution Size{};
};

// The cameras of a collection (the video source manager's or a device's).
inline std::vector<TCamera> CamerasIn(IVideoSources* ASources) {
    LONG count = 0;
    if (ASources) Check(ASources->get_Count(&count), "VideoSources.Count");
    std::vector<TCamera> cameras;
    for (LONG i = 0; i < count; ++i) {
        TCamera c;
        Check(ASources->get_VideoSource(i, c.Source.ReleaseAndGetAddressOf()), "VideoSources.VideoSource");
        BSTR text = nullptr;
        Check(c.Source->get_DisplayName(&text), "VideoSource.DisplayName");
        c.Name = Text(text);
        Check(c.Source->get_Description(&text), "VideoSource.Description");
        c.Description = Text(text);
        Check(c.Source->get_VideoSourceID(&c.ID), "VideoSource.VideoSourceID");
        VARIANT_BOOL enabled = VARIANT_FALSE;
        Check(c.Source->get_Enabled(&enabled), "VideoSource.Enabled");
        c.Enabled = enabled != VARIANT_FALSE;
        Check(c.Source->get_Resolution(&c.Size), "VideoSource.Resolution");
        ComPtr<IDevice> device;
        if (Succeeded(c.Source->get_Device(device.ReleaseAndGetAddressOf())) && device &&
            Succeeded(device->get_DisplayName(&text)))
            c.DeviceName = Text(text);
        cameras.push_back(std::move(c));
    }
    return cameras;
}

// A device as the device manager lists it, with its own collections' counts.
struct TDeviceInfo {
    ComPtr<IDevice> Device;
    std::string Name, Description, MACAddress, State, Address;
    ComPtr<IVideoSources> VideoSources;
    LONG Cameras = 0, Detectors = 0;
};

inline std::vector<TDeviceInfo> DevicesOf(IDeviceManager& AManager) {
    ComPtr<IDevices> devices;
    LONG count = 0;
    Check(AManager.get_Devices(devices.ReleaseAndGetAddressOf()), "Devices");
    if (devices) Check(devices->get_Count(&count), "Devices.Count");
    std::vector<TDeviceInfo> result;
    for (LONG i = 0; i < count; ++i) {
        TDeviceInfo d;
        Check(devices->get_Device(i, d.Device.ReleaseAndGetAddressOf()), "Devices.Device");
        BSTR text = nullptr;
        Check(d.Device->get_DisplayName(&text), "Device.DisplayName");
        d.Name = Text(text);
        Check(d.Device->get_Description(&text), "Device.Description");
        d.Description = Text(text);
        Check(d.Device->get_MACAddress(&text), "Device.MACAddress");
        d.MACAddress = Text(text);
        DeviceState state = DeviceState::dsDisconnected;
        Check(d.Device->get_DeviceState(&state), "Device.DeviceState");
        static const char* const states[] = {"disconnected", "connecting", "connected"};
        const int s = static_cast<int>(state);
        d.State = s >= 0 && s <= 2 ? states[s] : "unknown state";
        NetworkAddress address{};
        Check(d.Device->get_NetworkAddress(&address), "Device.NetworkAddress");
        d.Address = Text(address.IPAddress) + ":" + std::to_string(address.TCPPort);
        // The device's own collections, as the object model gives them.
        ComPtr<IDetectors> detectors;
        Check(d.Device->get_VideoSources(d.VideoSources.ReleaseAndGetAddressOf()), "Device.VideoSources");
        if (d.VideoSources) Check(d.VideoSources->get_Count(&d.Cameras), "Device.VideoSources.Count");
        Check(d.Device->get_Detectors(detectors.ReleaseAndGetAddressOf()), "Device.Detectors");
        if (detectors) Check(detectors->get_Count(&d.Detectors), "Device.Detectors.Count");
        result.push_back(std::move(d));
    }
    return result;
}

// A detector as the alarm manager lists it: "detector "NAME" (CLASS) on "DEVICE"", and
// " (disabled)" after a disabled one.
inline std::vector<std::string> DetectorLines(IAlarmManager& AAlarms) {
    ComPtr<IDetectors> detectors;
    LONG count = 0;
    Check(AAlarms.get_Detectors(detectors.ReleaseAndGetAddressOf()), "AlarmManager.Detectors");
    if (detectors) Check(detectors->get_Count(&count), "Detectors.Count");
    std::vector<std::string> lines;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDetector> detector;
        Check(detectors->get_Detector(i, detector.ReleaseAndGetAddressOf()), "Detectors.Detector");
        BSTR text = nullptr;
        Check(detector->get_DisplayName(&text), "Detector.DisplayName");
        std::string line = "detector \"" + Text(text) + "\"";
        Check(detector->get_DetectorClass(&text), "Detector.DetectorClass");
        line += " (" + Text(text) + ")";
        ComPtr<IDevice> device;
        if (Succeeded(detector->get_Device(device.ReleaseAndGetAddressOf())) && device &&
            Succeeded(device->get_DisplayName(&text)))
            line += " on \"" + Text(text) + "\"";
        VARIANT_BOOL enabled = VARIANT_FALSE;
        Check(detector->get_Enabled(&enabled), "Detector.Enabled");
        if (enabled == VARIANT_FALSE) line += " (disabled)";
        lines.push_back(std::move(line));
    }
    return lines;
}

// ------------------------------------------------------------------------------------ arguments

// Arguments the program cannot use: one line and exit code 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline int ParseNumber(const std::string& AOption, const char* AText, int AMin, int AMax) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(AText, &end, 10);
    if (errno != 0 || end == AText || *end != '\0' || value < AMin || value > AMax)
        throw EUsage(Format("%s takes a whole number from %d to %d, not \"%s\"", AOption.c_str(), AMin, AMax, AText));
    return static_cast<int>(value);
}

// Whether the password can be asked for: standard input is a terminal.
inline bool CanAskPassword() { return isatty(STDIN_FILENO) == 1; }

// Asks for the password on the terminal without echoing it.
inline std::string AskPassword(const std::string& AUser, const std::string& AWhere) {
    std::fprintf(stderr, "password of \"%s\" at %s: ", AUser.c_str(), AWhere.c_str());
    std::fflush(stderr);
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return password;
}

struct TSiteArguments {
    std::string Host, User, Password;
    int Port = 0;
    std::string Where() const { return Host + ":" + std::to_string(Port); }
};

// HOST PORT USER [PASSWORD]; without PASSWORD the password comes from KW_SITE_PASSWORD or, on a
// terminal, from a prompt (a password on the command line is seen by every local user).
inline TSiteArguments SiteArguments(const std::vector<std::string>& APositional) {
    if (APositional.size() < 3 || APositional.size() > 4) throw EUsage("give HOST PORT USER [PASSWORD]");
    TSiteArguments a;
    a.Host = APositional[0];
    a.Port = ParseNumber("PORT", APositional[1].c_str(), 1, 65535);
    a.User = APositional[2];
    if (APositional.size() == 4) {
        a.Password = APositional[3];
    } else if (const char* password = std::getenv("KW_SITE_PASSWORD")) {
        a.Password = password;
    } else if (CanAskPassword()) {
        a.Password = AskPassword(a.User, a.Where());
    } else {
        throw EUsage("no password: give PASSWORD, set KW_SITE_PASSWORD or run on a terminal to be asked");
    }
    return a;
}

}  // namespace example
