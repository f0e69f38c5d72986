#include "platform/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/WinDebug.h"

namespace kw {

namespace {

// ALSA prints its own complaints on stderr; they go to the debug output with the rest.
void AlsaLog(const char* AFile, int ALine, const char* AFunction, int AErr, const char* AFormat, ...) {
    char text[512];
    va_list args;
    va_start(args, AFormat);
    std::vsnprintf(text, sizeof text, AFormat, args);
    va_end(args);
    (void)AFile;
    (void)ALine;
    OutputDebugString(std::string("ALSA ") + (AFunction ? AFunction : "") + ": " + text +
                      (AErr ? std::string(" (") + snd_strerror(AErr) + ")" : ""));
}

void RouteAlsaLog() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(AlsaLog); });
}

std::string Reason(const std::string& ADevice, int AErr) {
    return "ALSA device \"" + ADevice + "\": " + snd_strerror(AErr);
}

snd_pcm_t* Pcm(void* APcm) { return static_cast<snd_pcm_t*>(APcm); }

}  // namespace

std::string TAlsaPcm::Probe(const std::string& ADevice) {
    RouteAlsaLog();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, ADevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return Reason(ADevice, err);
    snd_pcm_close(pcm);
    return {};
}

std::string TAlsaPcm::Open(const std::string& ADevice, uint32_t ARate, uint16_t AChannels, uint32_t ALatencyMs) {
    Close();
    RouteAlsaLog();
    if (AChannels == 0 || ARate == 0) return Reason(ADevice, -EINVAL);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, ADevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return Reason(ADevice, err);
    // Twice the lead as the device's queue, so the lead fits with room to spare.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, AChannels, ARate, 1,
                             ALatencyMs * 2000u);
    if (err < 0) {
        snd_pcm_close(pcm);
        return Reason(ADevice, err);
    }
    FPcm = pcm;
    FChannels = AChannels;
    FLatencyFrames = uint32_t(uint64_t(ARate) * ALatencyMs / 1000);
    QueueLead();
    return {};
}

void TAlsaPcm::Write(const int16_t* ASamples, size_t ACount) {
    if (!FPcm || FChannels == 0) return;
    snd_pcm_uframes_t left = ACount / FChannels;
    const int16_t* at = ASamples;
    bool recovered = false;
    while (left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(Pcm(FPcm), at, left);
        if (n >= 0) {
            left -= snd_pcm_uframes_t(n);
            at += size_t(n) * FChannels;
            continue;
        }
        if (n == -EAGAIN) {
            // The queue is full: the card plays slower than the samples come.
            FDropped += left;
            return;
        }
        if ((n == -EPIPE || n == -ESTRPIPE) && !recovered) {
            // Ran dry (or was suspended): start again with a fresh lead.
            ++FUnderruns;
            recovered = true;
            if (snd_pcm_recover(Pcm(FPcm), int(n), 1) == 0) {
                QueueLead();
                continue;
            }
        }
        OutputDebugString(std::string("ALSA write: ") + snd_strerror(int(n)));
        FDropped += left;
        return;
    }
}

void TAlsaPcm::QueueLead() {
    const std::vector<int16_t> silence(size_t(FLatencyFrames) * FChannels, 0);
    snd_pcm_writei(Pcm(FPcm), silence.data(), FLatencyFrames);
}

void TAlsaPcm::Close() {
    if (!FPcm) return;
    // The queued sound plays out (a non-blocking stream would drop it).
    snd_pcm_nonblock(Pcm(FPcm), 0);
    snd_pcm_drain(Pcm(FPcm));
    snd_pcm_close(Pcm(FPcm));
    FPcm = nullptr;
}

}  // namespace kw
