/*
 * Opens an FFmpeg decoder for one audio format and feeds it one block of compressed bytes per
 * call, handing back at most one decoded frame. The constructor does all the setup and throws when
 * the format cannot be opened, so an existing object has an open context. The context carries
 * codec state from one call to the next, which is why the blocks of a stream should pass through
 * the same object in order.
 */
#include "clientcommon/audio/KWAudioDecoder.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "clientcommon/media/KWAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace kw {

TKWAVFrame::TKWAVFrame() : FAVFrame(av_frame_alloc()) {
    // Throwing here means GetAVFrame never returns null for a constructed frame.
    if (!FAVFrame) throw std::bad_alloc();
}

TKWAVFrame::~TKWAVFrame() { av_frame_free(&FAVFrame); }

TKWAudioDecoder::TKWAudioDecoder(const TKWAudioFormat& AAudioFormat) : FAudioFormat(AAudioFormat) {
    ReleaseContext();
    // Values outside the enum also map to 0, so they are refused here before anything is
    // allocated.
    int32_t id = AudioCodecToAVCodecID(AAudioFormat.AudioCodec);
    if (id == 0) throw EKWAudioDecoder(Format("ERROR: Cannot validate audio codec (%d)", {int32_t(AAudioFormat.AudioCodec)}));
    FAVCodec = avcodec_find_decoder(AVCodecID(id));
    if (!FAVCodec) throw EKWAudioDecoder(Format("ERROR: Cannot initialize codec (%d)", {id}));
    // Without a rate the bits per coded sample are undefined; FFmpeg would refuse the open too.
    if (AAudioFormat.SampleRate <= 0)
        throw EKWAudioDecoder(Format("ERROR: Codec open failed (%d)", {int32_t(AVERROR(EINVAL))}));
    FAVCodecContext = avcodec_alloc_context3(FAVCodec);
    if (!FAVCodecContext) throw EKWAudioDecoder("ERROR: Cannot allocate codec context");
    AVCodecContext* c = FAVCodecContext;
    switch (AAudioFormat.AudioCodec) {
        case acG711_PCMU:
        case acG711_PCMA: c->bit_rate = 64000; break;
        case acG726_16_ADPCM: c->bit_rate = 16000; break;
        case acG726_24_ADPCM: c->bit_rate = 24000; break;
        case acG726_32_ADPCM: c->bit_rate = 32000; break;
        case acG726_40_ADPCM: c->bit_rate = 40000; break;
        case acAAC:
            if (!AAudioFormat.ExtraData.empty()) {
                size_t n = AAudioFormat.ExtraData.size();
                // FFmpeg may read past the end of the extra data, so zeroed padding follows it and
                // is left out of extradata_size. The block must come from FFmpeg's allocator
                // because the context frees it.
                c->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!c->extradata) {
                    ReleaseContext();
                    throw EKWAudioDecoder("ERROR: Cannot allocate codec context");
                }
                std::memcpy(c->extradata, AAudioFormat.ExtraData.data(), n);
                c->extradata_size = int(n);
            } else {
                c->bit_rate = AAudioFormat.BitRate;
            }
            break;
        default: break;
    }
    c->codec_id = FAVCodec->id;
    c->codec = FAVCodec;
    av_channel_layout_uninit(&c->ch_layout);
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_rate = AAudioFormat.SampleRate;
    // This picks the G.726 variant: 40000 / 8000 = 5 bits, 16000 / 8000 = 2. The bit rate must
    // therefore be set before this line, and the sample rate must not be 0.
    c->bits_per_coded_sample = int(c->bit_rate / AAudioFormat.SampleRate);
    // This is only a request; a decoder without 16-bit output keeps its own format, so readers
    // must check the format of the frame.
    c->request_sample_fmt = AV_SAMPLE_FMT_S16;
    AVDictionary* options = nullptr;
    int r = AVCodecOpen2(c, FAVCodec, &options);
    av_dict_free(&options);
    if (r != 0) {
        // A destructor does not run for an object whose constructor throws, so the context has to
        // be released by hand.
        ReleaseContext();
        throw EKWAudioDecoder(Format("ERROR: Codec open failed (%d)", {int32_t(r)}));
    }
}

TKWAudioDecoder::~TKWAudioDecoder() { ReleaseContext(); }

void TKWAudioDecoder::ReleaseContext() {
    if (!FAVCodecContext) return;
    // avcodec_free_context frees the copied extra data with the context.
    AVCodecClose(FAVCodecContext);
    // The call also sets the pointer to null, so a second release does nothing.
    avcodec_free_context(&FAVCodecContext);
}

IKWAVFramePtr TKWAudioDecoder::DecodeData(const std::vector<uint8_t>& AData) {
    if (FAudioFormat.AudioCodec == acUnknown || FAudioFormat.AudioCodec == acUnsupported)
        throw EKWAudioDecoder(Format("Unknown/Unsupported audio codec (%d)", {int32_t(FAudioFormat.AudioCodec)}));
    if (!FAVCodec) throw EKWAudioDecoder("ERROR: AVCodec is not initialized");
    if (!FAVCodecContext) throw EKWAudioDecoder("ERROR: AVCodecContext is not initialized");

    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return nullptr;
    // FFmpeg takes an empty packet as the end of the stream and would then refuse further input,
    // so empty data is turned into an error instead.
    int r = AData.empty() ? AVERROR(EINVAL) : av_new_packet(pkt, int(AData.size()));
    if (r == 0) {
        std::memcpy(pkt->data, AData.data(), AData.size());
        r = avcodec_send_packet(FAVCodecContext, pkt);
    }
    // The decoder holds its own reference to what it still needs, so the packet can go whether or
    // not sending worked.
    av_packet_free(&pkt);
    IPtr<TKWAVFrame> frame = Create<TKWAVFrame>();
    if (r == 0) r = avcodec_receive_frame(FAVCodecContext, frame->GetAVFrame());
    if (r == AVERROR(EAGAIN)) {
        DebugPrint("LGotFrame = 0");
        return nullptr;
    }
    if (r < 0) {
        DebugPrintFmt("ERROR: Decode failed (%d)", {int32_t(r)});
        // A decoder left holding output we did not take would refuse the next packet.
        avcodec_flush_buffers(FAVCodecContext);
        return nullptr;
    }
    // Each call makes a new frame, so frames returned earlier are not overwritten by later
    // decoding.
    return IKWAVFramePtr(frame.Get());
}

IKWAudioDecoderPtr CreateAudioDecoder(const TKWAudioFormat& AAudioFormat) {
    return Create<TKWAudioDecoder, IKWAudioDecoder>(AAudioFormat);
}

}  // namespace kw
