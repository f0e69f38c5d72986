/*
 * Writes an export file through a file descriptor that stays exclusively locked for the object's
 * lifetime. The constructor locks and empties the file and writes the header; AddEvent only queues
 * in memory, and AddFrame moves the queue into the frame's tree and appends that tree. The
 * destructor rewrites the header at the start and closes the file, which also gives up the lock;
 * events still queued by then are dropped.
 */
#include "clientcommon/managers/KWVirtualDeviceCommon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Classes.h"

namespace kw {

TKWZKC3FileWriter::TKWZKC3FileWriter(const std::string& ADestFile, int32_t AWidth, int32_t AHeight,
                                     int32_t APlayingFPS)
    : FWidth(AWidth), FHeight(AHeight), FPlayingFPS(APlayingFPS), FFileName(ADestFile) {
    // Take the lock before truncating, so a file another writer holds is not emptied under it.
    FFile = ::open(ADestFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (FFile < 0) throw EFCreateError("Cannot create file \"" + ADestFile + "\". " + std::strerror(errno));
    if (::flock(FFile, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(FFile, 0) != 0) {
        // Saved first, because close may change errno before the message is built.
        int error = errno;
        ::close(FFile);
        throw EFCreateError("Cannot create file \"" + ADestFile + "\". " + std::strerror(error));
    }
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here.
    try {
        WriteAll(HeaderTree()->SaveToBytes());
    } catch (...) {
        ::close(FFile);
        throw;
    }
}

TKWZKC3FileWriter::~TKWZKC3FileWriter() {
    // The header never changes size, so rewriting it cannot overwrite a frame; a failure here has
    // nobody to go to and leaves the header of the constructor in place.
    try {
        std::vector<uint8_t> header = HeaderTree()->SaveToBytes();
        if (::lseek(FFile, 0, SEEK_SET) == 0) WriteAll(header);
    } catch (...) {
    }
    ::close(FFile);
}

IKWDataPtr TKWZKC3FileWriter::HeaderTree() const {
    IKWDataPtr header = CreateKWData();
    header->WriteInteger("Width", FWidth);
    header->WriteInteger("Height", FHeight);
    header->WriteInteger("PlayingFPS", FPlayingFPS);
    return header;
}

void TKWZKC3FileWriter::WriteAll(const std::vector<uint8_t>& ABytes) {
    size_t done = 0;
    while (done < ABytes.size()) {
        ssize_t n = ::write(FFile, ABytes.data() + done, ABytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw EWriteError("Writing file \"" + FFileName + "\" failed. " +
                              (n < 0 ? std::strerror(errno) : "No space written."));
        // write may take only part of the range: if it takes 60 of 100 bytes, the next round
        // offers the remaining 40.
        done += static_cast<size_t>(n);
    }
}

void TKWZKC3FileWriter::AddEvent(const IKWEventPtr& AEvent) {
    if (AEvent) FExportEventList.emplace_back(AEvent->GetDetectorClassName(), AEvent);
}

void TKWZKC3FileWriter::AddFrame(const IKWDataPtr& AFrameData) {
    // Created even when no event is queued, so each frame carries the item, if need be with no
    // entries.
    IKWDataPtr eventInfos = AFrameData->WriteKWData("EventInfos");
    for (const auto& [className, event] : FExportEventList) {
        IKWDataPtr entry = eventInfos->AddKWData();
        entry->WriteKWData("EventInfo", event->SaveToKWData());
        entry->WriteString("DetectorClass", className);
    }
    // Emptied before the write, so a failed write does not bring these events back in a later
    // frame.
    FExportEventList.clear();
    WriteAll(AFrameData->SaveToBytes());
}

}  // namespace kw
