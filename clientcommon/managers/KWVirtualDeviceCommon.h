#pragma once
// The writer of ".zkc3" exports: a file of data-tree streams written back to back that a virtual
// device plays back. The file starts with a header tree {"Width" I, "Height" I, "PlayingFPS" I};
// one frame tree per exported frame follows, each carrying the events queued since the previous
// frame under "EventInfos". There is no other framing: a reader takes the header tree, then frame
// trees until the end of the file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "common/KWData.h"

namespace kw {

class TKWZKC3FileWriter {
public:
    // Creates (or replaces) ADestFile with exclusive access and writes the header tree. Raises
    // EFCreateError when the file cannot be created or is held by another writer, EWriteError when
    // the header cannot be written.
    TKWZKC3FileWriter(const std::string& ADestFile, int32_t AWidth, int32_t AHeight, int32_t APlayingFPS);
    // Writes the header again and closes the file; the frames written stay.
    ~TKWZKC3FileWriter();
    TKWZKC3FileWriter(const TKWZKC3FileWriter&) = delete;
    TKWZKC3FileWriter& operator=(const TKWZKC3FileWriter&) = delete;

    // Queues the event for the next frame under its detector class name.
    void AddEvent(const IKWEventPtr& AEvent);
    // Adds "EventInfos" (one {"EventInfo", "DetectorClass"} tree per queued event, in queue order)
    // to AFrameData, empties the queue and appends the frame tree. Raises EWriteError when the
    // write fails.
    void AddFrame(const IKWDataPtr& AFrameData);

private:
    IKWDataPtr HeaderTree() const;
    void WriteAll(const std::vector<uint8_t>& ABytes);

    int32_t FWidth;
    int32_t FHeight;
    int32_t FPlayingFPS;
    int FFile = -1;
    std::string FFileName;
    std::vector<std::pair<std::string, IKWEventPtr>> FExportEventList;
};

}  // namespace kw
