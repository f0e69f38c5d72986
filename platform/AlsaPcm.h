#pragma once
// A sound card output over ALSA for the sound device stand-in: 16-bit interleaved PCM, opened by
// device name ("default", "hw:0", "plughw:1,0", or a PCM of the user's asoundrc). Writes never
// block: the device keeps about ALatencyMs of sound queued ahead; an underrun is recovered and
// counted, and what finds the queue full is dropped and counted, so neither stops playing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kw {

class TAlsaPcm {
public:
    TAlsaPcm() = default;
    ~TAlsaPcm() { Close(); }
    TAlsaPcm(const TAlsaPcm&) = delete;
    TAlsaPcm& operator=(const TAlsaPcm&) = delete;

    // Opens ADevice for ARate samples a second in AChannels channels and queues ALatencyMs of
    // silence, so the first samples written have a lead. Empty on success, else what went wrong
    // ("ALSA device \"x\": No such file or directory").
    std::string Open(const std::string& ADevice, uint32_t ARate, uint16_t AChannels, uint32_t ALatencyMs = 100);
    bool IsOpen() const { return FPcm != nullptr; }
    // ACount interleaved samples (a multiple of the channel count).
    void Write(const int16_t* ASamples, size_t ACount);
    // Plays out what is queued, then closes.
    void Close();

    uint32_t Underruns() const { return FUnderruns; }
    uint64_t DroppedFrames() const { return FDropped; }

    // Whether ADevice can be opened for playing: empty when it can, else the reason.
    static std::string Probe(const std::string& ADevice);

private:
    // FLatencyFrames of silence into the device's queue: the lead the next samples play behind.
    void QueueLead();

    void* FPcm = nullptr;  // snd_pcm_t
    uint16_t FChannels = 0;
    uint32_t FLatencyFrames = 0;
    uint32_t FUnderruns = 0;
    uint64_t FDropped = 0;
};

}  // namespace kw
