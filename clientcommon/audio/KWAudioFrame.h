#pragma once
// Compressed camera audio frames and lists of them, with their binary stream form (how servers
// deliver recorded audio and how audio is stored).
//
// Frame form, little-endian: a version byte, then the header of that version, the extra data and
// the data. Version 3 (written): i64 time, u16 frame ID, u16 data length, u8 codec, u16 sample
// rate, u32 bit rate, u16 extra-data length. Version 2 (read): u8 codec, u16 rate, u32 bit rate,
// u16 extra-data length, i64 time, u16 data length; no frame ID. Version 1 (read): as 2 without
// extra data. List form: u16 frame count (1..32768), then the frames.

#include <cstdint>
#include <mutex>
#include <vector>

#include "clientcommon/audio/KWAudioDecoder.h"
#include "common/KWMem.h"
#include "common/KWUTCTime.h"
#include "platform/Classes.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWAudioFrame, Exception);
KW_DECLARE_EXCEPTION(EKWAudioFrameStreamError, EKWAudioFrame);
KW_DECLARE_EXCEPTION(EKWAudioFrameList, Exception);
KW_DECLARE_EXCEPTION(EKWAudioFrameListStreamError, EKWAudioFrameList);

constexpr uint8_t KWAudioFrameStreamVersion = 3;
constexpr int32_t KWAudioFrameHeaderSizeV3 = 1 + 21;  // the version byte and the header
constexpr int32_t KWMaxAudioFramesInList = 32768;

class IKWAudioFrame : public virtual IKWInterface {
public:
    KW_IID("{F07DC7B7-C36E-4C41-B5F9-90E5657162D4}");
    virtual TUTCTime GetFrameTime() = 0;
    virtual TKWAudioFrameID GetFrameID() = 0;
    virtual const TKWAudioFormat& GetAudioFormat() = 0;
    virtual void SaveToStream(TStream& AStream) = 0;
    // Decodes with AAudioDecoder, replacing it first when it is nil or of another format.
    virtual IKWAVFramePtr DecodeFrame(IKWAudioDecoderPtr& AAudioDecoder) = 0;
    virtual const std::vector<uint8_t>& GetData() = 0;
};
using IKWAudioFramePtr = IPtr<IKWAudioFrame>;

class IKWAudioFrameChangeTime : public virtual IKWInterface {
public:
    KW_IID("{DE141ACE-4D1B-4225-B8CB-E56538030AAE}");
    virtual void SetFrameTime(TUTCTime AFrameTime) = 0;
};

class IKWAudioFrames : public virtual IKWInterface {
public:
    KW_IID("{8D0DC79F-2F85-4D02-B31F-CAE826291706}");
    virtual TUTCTime GetLastFrameTime() = 0;
    virtual TUTCTime GetFirstFrameTime() = 0;
    // Of the first frame.
    virtual TKWAudioFormat GetAudioFormat() = 0;
    virtual int32_t GetCount() = 0;
    virtual IKWAudioFramePtr GetFrame(int32_t AIndex) = 0;
    virtual void SaveToStream(TStream& AStream) = 0;
    virtual IKWMemPtr SaveToKWMem() = 0;
};
using IKWAudioFramesPtr = IPtr<IKWAudioFrames>;

class IKWAudioFrameList : public virtual IKWAudioFrames {
public:
    KW_IID("{EF7B25E3-2780-4662-865D-DB118CEC5E6B}");
    // False (and nothing added) when the list already holds 32768 frames.
    virtual bool AddFrame(const IKWAudioFramePtr& AAudioFrame) = 0;
};
using IKWAudioFrameListPtr = IPtr<IKWAudioFrameList>;

class TKWAudioFrame : public TKWInterfacedObject, public IKWAudioFrameChangeTime, public IKWAudioFrame {
    KW_INTERFACES(TKWInterfacedObject, IKWAudioFrameChangeTime, IKWAudioFrame)
public:
    TKWAudioFrame(TUTCTime AFrameTime, TKWAudioFrameID AFrameID, TKWAudioFormat AAudioFormat,
                  std::vector<uint8_t> ABuffer);
    TKWAudioFrame(TUTCTime AFrameTime, TKWAudioFrameID AFrameID, TKWAudioFormat AAudioFormat, const void* ABuffer,
                  int32_t ASize);
    // Reads one frame of any known version; EKWAudioFrameStreamError for another version and
    // EReadError for a stream that ends inside the frame.
    explicit TKWAudioFrame(TStream& AStream);

    TUTCTime GetFrameTime() override { return FFrameTime; }
    TKWAudioFrameID GetFrameID() override { return FFrameID; }
    const TKWAudioFormat& GetAudioFormat() override { return FAudioFormat; }
    // Writes version 3; EKWAudioFrameStreamError for data above 65535 bytes or a sample rate the
    // 16-bit field cannot hold.
    void SaveToStream(TStream& AStream) override;
    IKWAVFramePtr DecodeFrame(IKWAudioDecoderPtr& AAudioDecoder) override;
    const std::vector<uint8_t>& GetData() override { return FData; }
    void SetFrameTime(TUTCTime AFrameTime) override { FFrameTime = AFrameTime; }

private:
    TUTCTime FFrameTime = 0;
    TKWAudioFrameID FFrameID = NoAudioFrameID;
    TKWAudioFormat FAudioFormat;
    std::vector<uint8_t> FData;
};

class TKWAudioFrameList : public TKWInterfacedObject, public IKWAudioFrameList {
    KW_INTERFACES(TKWInterfacedObject, IKWAudioFrames, IKWAudioFrameList)
public:
    explicit TKWAudioFrameList(const IKWAudioFramePtr& AFirstAudioFrame);
    // EKWAudioFrameListStreamError "Invalid frame count: %d" for a count of 0 or above 32768.
    explicit TKWAudioFrameList(TStream& AStream);

    TUTCTime GetLastFrameTime() override;
    TUTCTime GetFirstFrameTime() override;
    TKWAudioFormat GetAudioFormat() override;
    int32_t GetCount() override { return int32_t(FFrames.size()); }
    // EListError for an index out of range.
    IKWAudioFramePtr GetFrame(int32_t AIndex) override;
    void SaveToStream(TStream& AStream) override;
    IKWMemPtr SaveToKWMem() override;
    bool AddFrame(const IKWAudioFramePtr& AAudioFrame) override;

private:
    std::vector<IKWAudioFramePtr> FFrames;
};

IKWAudioFramePtr CreateAudioFrame(TKWAudioFrameID AFrameID, const TKWAudioFormat& AAudioFormat, const void* ABuffer,
                                  int32_t ASize, TUTCTime AFrameTime);
IKWAudioFramePtr CreateAudioFrameFromStream(TStream& AStream);
IKWAudioFrameListPtr CreateAudioFrameListFromStream(TStream& AStream);

}  // namespace kw
