/*
 * Holds compressed audio frames and lists of them, and reads and writes their binary form. Reading
 * accepts three header versions and fills the same fields from each, while saving writes only the
 * newest, so an older frame changes form when it is stored again. A list is a count followed by
 * its frames, each of which reads or writes itself. Decoding goes through a decoder kept by the
 * caller, so consecutive frames of one format share its state.
 */
#include "clientcommon/audio/KWAudioFrame.h"

#include <cstring>

#include "platform/Format.h"

namespace kw {

namespace {

// Builds the value byte by byte, so the result does not depend on the byte order of the machine.
// The final cast restores the sign: four 0xFF bytes read as int32_t give -1.
template <class T>
T ReadLE(TStream& AStream) {
    uint8_t b[sizeof(T)];
    AStream.ReadBuffer(b, sizeof(T));
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(b[i]) << (8 * i);
    return static_cast<T>(v);
}

// A negative value is widened with its sign, but only the low bytes of T are written: -2 as
// int32_t becomes FE FF FF FF.
template <class T>
void PutLE(std::vector<uint8_t>& AOut, T AValue) {
    uint64_t v = static_cast<uint64_t>(AValue);
    for (size_t i = 0; i < sizeof(T); ++i) AOut.push_back(uint8_t(v >> (8 * i)));
}

// The 16-bit count limits the allocation to 65535 bytes, whatever the stream claims.
std::vector<uint8_t> ReadBytes(TStream& AStream, uint16_t ACount) {
    std::vector<uint8_t> r(ACount);
    if (ACount) AStream.ReadBuffer(r.data(), ACount);
    return r;
}

}  // namespace

// ---- TKWAudioFrame -------------------------------------------------------------------------

TKWAudioFrame::TKWAudioFrame(TUTCTime AFrameTime, TKWAudioFrameID AFrameID, TKWAudioFormat AAudioFormat,
                             std::vector<uint8_t> ABuffer)
    : FFrameTime(AFrameTime), FFrameID(AFrameID), FAudioFormat(std::move(AAudioFormat)), FData(std::move(ABuffer)) {}

TKWAudioFrame::TKWAudioFrame(TUTCTime AFrameTime, TKWAudioFrameID AFrameID, TKWAudioFormat AAudioFormat,
                             const void* ABuffer, int32_t ASize)
    : FFrameTime(AFrameTime), FFrameID(AFrameID), FAudioFormat(std::move(AAudioFormat)) {
    // A null buffer or a size of 0 or below gives a frame without data; decoding such a frame
    // yields nil.
    if (ASize > 0 && ABuffer) {
        const auto* p = static_cast<const uint8_t*>(ABuffer);
        FData.assign(p, p + ASize);
    }
}

TKWAudioFrame::TKWAudioFrame(TStream& AStream) {
    uint8_t version = ReadLE<uint8_t>(AStream);
    // Version 1 has no extra-data length, so this must start at 0 for the shared read at the end
    // to take nothing.
    uint16_t extraSize = 0, dataSize = 0;
    auto readFormat = [&] {
        // The byte is kept as read, even outside the enum; such a frame can still be saved, and it
        // is refused only when a decoder is created for it.
        FAudioFormat.AudioCodec = TKWAudioCodec(ReadLE<uint8_t>(AStream));
        FAudioFormat.SampleRate = ReadLE<uint16_t>(AStream);
        FAudioFormat.BitRate = ReadLE<int32_t>(AStream);
    };
    switch (version) {
        case 1:
            readFormat();
            FFrameTime = ReadLE<int64_t>(AStream);
            dataSize = ReadLE<uint16_t>(AStream);
            break;
        case 2:
            readFormat();
            extraSize = ReadLE<uint16_t>(AStream);
            FFrameTime = ReadLE<int64_t>(AStream);
            dataSize = ReadLE<uint16_t>(AStream);
            break;
        case 3:
            FFrameTime = ReadLE<int64_t>(AStream);
            FFrameID = ReadLE<uint16_t>(AStream);
            dataSize = ReadLE<uint16_t>(AStream);
            readFormat();
            extraSize = ReadLE<uint16_t>(AStream);
            break;
        default: throw EKWAudioFrameStreamError(Format("Unsupported header version: %d", {int32_t(version)}));
    }
    // In all versions both lengths come before the two blocks, and the extra data comes first.
    // Swapping these reads would mix the blocks up without any error.
    FAudioFormat.ExtraData = ReadBytes(AStream, extraSize);
    FData = ReadBytes(AStream, dataSize);
}

void TKWAudioFrame::SaveToStream(TStream& AStream) {
    // All checks run before the first write, so a refused frame leaves the stream untouched.
    if (FData.size() > 0xFFFF) throw EKWAudioFrameStreamError("Data size is too large to save to stream: ");
    if (FAudioFormat.ExtraData.size() > 0xFFFF)
        throw EKWAudioFrameStreamError("Extra data size is too large to save to stream: ");
    // The field has 16 bits: a higher rate would come back as another rate.
    if (FAudioFormat.SampleRate < 0 || FAudioFormat.SampleRate > 0xFFFF)
        throw EKWAudioFrameStreamError(
            Format("Sample rate cannot be saved to stream: %d", {int32_t(FAudioFormat.SampleRate)}));
    std::vector<uint8_t> out;
    out.reserve(KWAudioFrameHeaderSizeV3 + FAudioFormat.ExtraData.size() + FData.size());
    // The order and widths from here on must match case 3 of the reading constructor. The fixed
    // part is 1 + 8 + 2 + 2 + 1 + 2 + 4 + 2 = 22 bytes, the size reserved above.
    PutLE<uint8_t>(out, KWAudioFrameStreamVersion);
    PutLE<int64_t>(out, FFrameTime);
    PutLE<uint16_t>(out, FFrameID);
    PutLE<uint16_t>(out, uint16_t(FData.size()));
    PutLE<uint8_t>(out, FAudioFormat.AudioCodec);
    PutLE<uint16_t>(out, uint16_t(FAudioFormat.SampleRate));
    PutLE<int32_t>(out, FAudioFormat.BitRate);
    PutLE<uint16_t>(out, uint16_t(FAudioFormat.ExtraData.size()));
    out.insert(out.end(), FAudioFormat.ExtraData.begin(), FAudioFormat.ExtraData.end());
    out.insert(out.end(), FData.begin(), FData.end());
    AStream.WriteBuffer(out.data(), int64_t(out.size()));
}

IKWAVFramePtr TKWAudioFrame::DecodeFrame(IKWAudioDecoderPtr& AAudioDecoder) {
    // The comparison covers bit rate and extra data too, so a change in either starts a new
    // decoder and drops the old codec state. If creation throws, the caller still holds its
    // previous decoder.
    if (!AAudioDecoder || !AAudioDecoder->GetAudioFormat().IsEqual(FAudioFormat))
        AAudioDecoder = CreateAudioDecoder(FAudioFormat);
    return AAudioDecoder->DecodeData(FData);
}

// ---- TKWAudioFrameList ---------------------------------------------------------------------

TKWAudioFrameList::TKWAudioFrameList(const IKWAudioFramePtr& AFirstAudioFrame) { FFrames.push_back(AFirstAudioFrame); }

TKWAudioFrameList::TKWAudioFrameList(TStream& AStream) {
    uint16_t count = ReadLE<uint16_t>(AStream);
    // A 16-bit count can reach 65535, so the limit is checked before space is reserved. Should a
    // later frame fail to read, the exception leaves no partial list behind.
    if (count == 0 || count > KWMaxAudioFramesInList)
        throw EKWAudioFrameListStreamError(Format("Invalid frame count: %d", {int32_t(count)}));
    FFrames.reserve(count);
    for (uint16_t i = 0; i < count; ++i) FFrames.push_back(CreateAudioFrameFromStream(AStream));
}

// First and last mean the order of adding; the frames are not sorted by time. An empty list gives
// 0.
TUTCTime TKWAudioFrameList::GetLastFrameTime() { return FFrames.empty() ? 0 : FFrames.back()->GetFrameTime(); }
TUTCTime TKWAudioFrameList::GetFirstFrameTime() { return FFrames.empty() ? 0 : FFrames.front()->GetFrameTime(); }
TKWAudioFormat TKWAudioFrameList::GetAudioFormat() {
    return FFrames.empty() ? TKWAudioFormat{} : FFrames.front()->GetAudioFormat();
}

IKWAudioFramePtr TKWAudioFrameList::GetFrame(int32_t AIndex) {
    // The test for negative values must come before the cast, which would turn -1 into a huge
    // index.
    if (AIndex < 0 || AIndex >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
    return FFrames[size_t(AIndex)];
}

void TKWAudioFrameList::SaveToStream(TStream& AStream) {
    int32_t count = GetCount();
    if (count == 0 || count > KWMaxAudioFramesInList)
        throw EKWAudioFrameList(Format("Invalid frame count: %d", {count}));
    // Low byte first, as the reading constructor expects: the full 32768 frames are written as
    // 0x00, 0x80.
    uint8_t b[2] = {uint8_t(count), uint8_t(count >> 8)};
    AStream.WriteBuffer(b, 2);
    for (auto& f : FFrames) f->SaveToStream(AStream);
}

// Saves to a temporary stream first because the total size is not known beforehand. A frame that
// refuses to save throws before the memory block is created.
IKWMemPtr TKWAudioFrameList::SaveToKWMem() {
    TMemoryStream s;
    SaveToStream(s);
    IKWMemPtr m = CreateKWMem(s.GetSize());
    if (s.GetSize()) std::memcpy(m->GetBytePtr(), s.Memory(), size_t(s.GetSize()));
    return m;
}

bool TKWAudioFrameList::AddFrame(const IKWAudioFramePtr& AAudioFrame) {
    // Stopping at the limit keeps the list within the count that saving and loading accept.
    if (GetCount() >= KWMaxAudioFramesInList) return false;
    FFrames.push_back(AAudioFrame);
    return true;
}

// ---- Free functions ------------------------------------------------------------------------

IKWAudioFramePtr CreateAudioFrame(TKWAudioFrameID AFrameID, const TKWAudioFormat& AAudioFormat, const void* ABuffer,
                                  int32_t ASize, TUTCTime AFrameTime) {
    // The argument order differs: the time is last here but first in the constructor. Both time
    // and ID are integers, so a mix-up could compile unnoticed.
    return Create<TKWAudioFrame, IKWAudioFrame>(AFrameTime, AFrameID, AAudioFormat, ABuffer, ASize);
}

IKWAudioFramePtr CreateAudioFrameFromStream(TStream& AStream) { return Create<TKWAudioFrame, IKWAudioFrame>(AStream); }

IKWAudioFrameListPtr CreateAudioFrameListFromStream(TStream& AStream) {
    return Create<TKWAudioFrameList, IKWAudioFrameList>(AStream);
}

}  // namespace kw
