#pragma once
// The video source filter's own logic, without a media-graph host: the one YUY2 media type it
// offers and the checks of a proposed one, the capability record, the queue of decoded images
// between the live video thread and the pin's worker (only the newest while not running, and
// bounded while running), the copy of an image into a sample of the offered size, the start and
// stop of the filter with its own site connection, and its persisted properties. Registration
// with a graph host and the graph pins themselves are not provided.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Classes.h"
#include "platform/DirectShow.h"
#include "sdk/nonvisual/SDKBase.h"
#include "clientcommon/media/KWImage.h"
#include "clientcommon/site/KWSiteConnection.h"

namespace kw::sdk {

inline const GUID CLSID_VideoSourceFilter = KW_GUID("{6218674F-CCCF-4869-8249-24CDEEBFA81A}");
inline const GUID CLSID_VideoSourceFilterPropertyPage = KW_GUID("{9CF4D0EB-2544-4376-8083-9199546F6E0D}");
constexpr LONG cDefaultFilterTCPPort = 53540;

// A failed call of another object raises with that object's error description (AWhat when it
// gave none).
void CheckResult(HRESULT AResult, const char* AWhat);

// The filter's property interface, as its property page and applications use it.
struct IVideoSourceFilter : IUnknown {
    static constexpr GUID IID = KW_GUID("{8426605D-2CDB-4D41-9BC8-88B6F8E529E1}");
    virtual HRESULT SetProperties(BSTR AHostName, LONG ATCPPort, BSTR AUserName, BSTR APassword,
                                  const GUID* AVideoSourceID, BSTR AVideoSourceDisplayName,
                                  const Resolution* AResolution) = 0;
    virtual HRESULT GetProperties(BSTR* AHostName, LONG* ATCPPort, BSTR* AUserName, BSTR* APassword,
                                  GUID* AVideoSourceID, BSTR* AVideoSourceDisplayName, Resolution* AResolution) = 0;
};

// The settings file of the filter classes: "Filters.ini" in the folder of the library itself (found
// from the library's own file, never from the environment or the working folder).
std::string FilterSettingsFileName();
// The filter classes of a settings file: its sections named by a CLSID in braces, in file order;
// the one class CLSID_VideoSourceFilter when the file is missing or names none.
std::vector<GUID> FilterClassIDs(const std::string& ASettingsFile);
// The class object of a filter class of ASettingsFile; CLASS_E_CLASSNOTAVAILABLE for another class.
HRESULT GetFilterClassObject(const std::string& ASettingsFile, REFCLSID rclsid, REFIID riid, void** ppv);

// The time stamps of one filled sample (100 ns units) and its frame numbers.
struct TSampleTimes {
    dshow::REFERENCE_TIME Start = 0, Stop = 0;
    int64_t MediaStart = 0, MediaStop = 0;
};

class TVideoSourceFilter final : public TComObject, public IVideoSourceFilter, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TComObject, IVideoSourceFilter, IVideoSourceMonitoringCallback)
    // Images waiting beyond this while running: the oldest go, so a slow graph cannot exhaust memory.
    static constexpr size_t cMaxQueuedImages = 8;
    static constexpr dshow::REFERENCE_TIME cFrameTime = 400000;
    static constexpr ULONG cSizeMax = 4192;

    // A filter of its own: port 53540, 640 x 480, then the settings file when one is given.
    TVideoSourceFilter();
    // A filter of the class AClassID, as its class factory makes it: port 53540, 640 x 480, then
    // the class's section of ASettingsFile (named "Bralvino - " and the section's camera name).
    TVideoSourceFilter(const GUID& AClassID, const std::string& ASettingsFile);
    // A filter for a video source of the application's connection: its size and name.
    explicit TVideoSourceFilter(IVideoSource* AVideoSource);
    ~TVideoSourceFilter() override;

    // --- the property interface
    HRESULT SetProperties(BSTR AHostName, LONG ATCPPort, BSTR AUserName, BSTR APassword, const GUID* AVideoSourceID,
                          BSTR AVideoSourceDisplayName, const Resolution* AResolution) override;
    HRESULT GetProperties(BSTR* AHostName, LONG* ATCPPort, BSTR* AUserName, BSTR* APassword, GUID* AVideoSourceID,
                          BSTR* AVideoSourceDisplayName, Resolution* AResolution) override;
    const std::string& Name() const { return FName; }

    // --- settings file: the section of the filter's CLSID; a missing key keeps the value. A
    // password in clear text is refused with a warning: only "ProtectedPassword" is read.
    void LoadSettingsFile(const std::string& AFileName);

    // --- persistence
    GUID GetClassID() const { return FClassID; }
    HRESULT IsDirty();
    // E_FAIL for a stream that holds no property tree (nothing changes then). Every setting the
    // tree holds replaces the filter's; a tree without a password (or with one this user cannot
    // read) leaves the filter without one, so settings of another host never get this one's.
    HRESULT Load(TStream* AStream);
    HRESULT Save(TStream* AStream, bool AClearDirty);
    ULONG GetSizeMax() const { return cSizeMax; }
    // The one property page.
    HRESULT GetPages(GUID* APage);

    // --- media type and stream configuration
    HRESULT GetMediaType(int32_t APosition, dshow::AM_MEDIA_TYPE* AMediaType);
    HRESULT CheckMediaType(const dshow::AM_MEDIA_TYPE* AMediaType);
    // Null: the type at position 0. The pin's type afterwards is what GetFormat gives.
    HRESULT SetFormat(const dshow::AM_MEDIA_TYPE* AMediaType);
    HRESULT GetFormat(dshow::AM_MEDIA_TYPE* AMediaType);
    HRESULT GetNumberOfCapabilities(int32_t* ACount, int32_t* ASize);
    HRESULT GetStreamCaps(int32_t AIndex, dshow::AM_MEDIA_TYPE* AMediaType, dshow::VIDEO_STREAM_CONFIG_CAPS* ACaps);
    // The pin category (capture) for the pin property set; nothing else.
    HRESULT GetPinProperty(const GUID& APropSet, DWORD AId, void* AData, DWORD ADataSize, DWORD* AReturned);
    // The one buffer a sample needs: the type's image size.
    HRESULT DecideBufferSize(dshow::ALLOCATOR_PROPERTIES& ARequest);

    // --- state. Pause connects a filter of its own (E_FAIL when the site, the login or the camera
    // fails) and subscribes to the source; Stop ends both and resets the frame counter.
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    dshow::FILTER_STATE State();
    ComPtr<IVideoSource> VideoSource();

    // --- images. The live video thread queues, the pin's worker takes the oldest.
    HRESULT OnVideoReceived(IVideoFrame* VideoFrame) override;
    // AFrameTime: the frame's own time (an OLE date), handed out with the image.
    void QueueImage(IKWImagePtr AImage, DATE AFrameTime = 0);
    size_t QueuedImages();
    // Waits up to AMilliseconds for an image; null without one.
    IKWImagePtr TakeImage(int32_t AMilliseconds, DATE* AFrameTime = nullptr);
    // Why the last connect of a filter without a source failed; empty when it did not.
    std::string LastError();
    // Why the filter's own site connection was lost since it connected (the connection's loss of
    // a server); empty while it was not. A filter showing a source of the application's
    // connection leaves that connection's loss to the application and never says so.
    std::string LostReason();
    // The site's reason when it refused the camera's stream (the user lacks a right); empty while
    // it did not. The site is asked again after a while, and a later frame clears it.
    std::string RefusedReason();
    // Fills a sample buffer of ASize bytes with the image at the offered size (a smaller image
    // padded with black, a larger one cropped; other pixel formats give black) and stamps it at
    // AStreamTime (0 unless running). False when the buffer is smaller than one offered frame.
    bool FillSample(IKWImage& AImage, uint8_t* ABuffer, size_t ASize, dshow::REFERENCE_TIME AStreamTime,
                    TSampleTimes& ATimes);

private:
    void Init();
    dshow::AM_MEDIA_TYPE BuildMediaType();
    void DropOwnConnection();
    // Has the own connection's loss of a server recorded in FLoss.
    void WatchForLoss();

    GUID FClassID = CLSID_VideoSourceFilter;
    std::string FName = "Bralvino Video Source Filter";
    std::recursive_mutex FLock;  // properties and state
    bool FDirty = false;
    std::string FHostName;
    LONG FTCPPort = cDefaultFilterTCPPort;
    std::string FUserName;
    std::string FPassword;
    GUID FVideoSourceID;
    std::string FVideoSourceDisplayName;
    Resolution FVideoSourceResolution{640, 480};
    ComPtr<ISiteConnector> FSiteConnector;
    ComPtr<ISiteConnection2> FSiteConnection;
    ComPtr<IVideoSource> FVideoSource;
    LONG FMonitoringID = 0;
    std::string FLastError;
    // Written by the connection's loss handler, which runs on a link thread and may outlast the
    // filter: it holds the record, not the filter. Asking: the server is being asked whether it
    // is there (its failure says why the connection was lost).
    struct TLoss {
        std::mutex Lock;
        std::condition_variable Asked;
        std::string Reason;
        bool Asking = false;
    };
    std::shared_ptr<TLoss> FLoss = std::make_shared<TLoss>();
    std::mutex FRefusalLock;
    std::string FRefusal;
    IKWSiteConnectionPtr FWatchedConnection;
    // While no frame comes, the own connection's server is asked whether it is there: a caller
    // waiting for an answer lets the connection's keep-alive find a server that hangs (a stream
    // alone, which nobody waits on, is probed only after minutes).
    void AskWhileQuiet(IKWSiteConnectionPtr AConnection);
    void StopAsking();
    std::thread FAsker;
    std::mutex FAskerLock;
    std::condition_variable FAskerWake;
    bool FAskerStop = false;
    // When the last frame of any kind came (or the subscription began), in ms of GetTickCount64.
    std::atomic<uint64_t> FLastDelivery{0};
    // Read by the live video thread without the filter lock: Stop holds that lock while it ends
    // the subscription, which may wait for a delivery in progress.
    std::atomic<dshow::FILTER_STATE> FState{dshow::FILTER_STATE::State_Stopped};
    dshow::AM_MEDIA_TYPE FMediaType;
    int64_t FFrameCounter = 0;

    std::mutex FQueueLock;
    std::condition_variable FImageReceived;
    struct TQueuedImage {
        IKWImagePtr Image;
        DATE FrameTime = 0;
    };
    std::deque<TQueuedImage> FImages;
};

}  // namespace kw::sdk
