#include "clientcommon/transport/KWTCPChannel.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/KWDataReader.h"
#include "common/KWDebugOutput.h"
#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/Format.h"
#include "platform/WinClock.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

void LogError(const std::string& AText, const std::exception& E) noexcept { DebugPrintException(AText, E); }

// Send buffers a channel keeps between messages, and the largest it keeps.
constexpr size_t cKeptSendBuffers = 2;
constexpr size_t cKeptSendBufferSize = size_t(1) << 20;
// The receive buffer a channel keeps between messages, at most.
constexpr size_t cKeptReceiveBufferSize = size_t(1) << 20;
// Blocks at least this large are sent from the tree instead of copied into the send buffer.
constexpr size_t cOutsideBlockSize = 16 * 1024;
// Blocks of incoming requests and answers at least this large are views of the receive buffer
// instead of copies.
constexpr size_t cViewBlockSize = 16 * 1024;
// How long a caller watches for its answer before it sleeps.
constexpr int64_t cSpinMicroseconds = 200;

// Sleeps while AWord holds AValue, up to AMilliseconds.
void FutexWait(std::atomic<uint32_t>& AWord, uint32_t AValue, int32_t AMilliseconds) {
    timespec limit{AMilliseconds / 1000, static_cast<long>(AMilliseconds % 1000) * 1000000};
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&AWord), FUTEX_WAIT_PRIVATE, AValue, &limit, nullptr, 0);
}
void FutexWakeAll(std::atomic<uint32_t>& AWord) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&AWord), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}
// How long the reader sleeps at a time while a caller reads: what it may leave unread when the
// caller gives the turn back without a word (after its own answer).
constexpr int32_t cTurnWaitMilliseconds = 2;
// How long after a caller's last wait the reader still leaves the turn free between messages:
// meanwhile each message it reads costs a wait for bytes more.
constexpr uint64_t cCallersActiveMilliseconds = 100;

bool IsExpectedStepError(const std::exception& E) {
    return dynamic_cast<const EKWCommNotConnected*>(&E) || dynamic_cast<const EKWCommTimeout*>(&E);
}

// Message arguments travel as a variant array.
TKWVarArrayPtr VarArrayOf(const TVarRecList& AArgs) {
    auto result = std::make_shared<TKWVarArray>();
    for (const TVarRec& arg : AArgs) {
        switch (arg.VType()) {
            case TVarRecType::vtInteger: result->AddInteger(arg.AsInteger()); break;
            case TVarRecType::vtBoolean: result->AddBoolean(arg.AsBoolean()); break;
            case TVarRecType::vtInt64: result->AddInt64(arg.AsInt64()); break;
            case TVarRecType::vtExtended: result->AddExtended(static_cast<double>(arg.AsExtended())); break;
            case TVarRecType::vtCurrency: result->AddCurrency(arg.AsCurrency()); break;
            case TVarRecType::vtWideChar:
            case TVarRecType::vtPWideChar:
            case TVarRecType::vtWideString:
            case TVarRecType::vtUnicodeString: result->AddWideString(arg.AsString()); break;
            default: result->AddAnsiString(arg.IsText() ? arg.AsString() : std::string()); break;
        }
    }
    return result;
}

TVarRecList ArgsOf(const TKWVarArrayPtr& AArray) {
    TVarRecList result;
    if (!AArray) return result;
    for (int32_t i = 0; i < AArray->Count(); ++i) {
        switch (AArray->Elements[static_cast<size_t>(i)].VType) {
            case TKWVarArray::vtInteger: result.emplace_back(static_cast<int32_t>(AArray->AsInt64(i))); break;
            case TKWVarArray::vtBoolean: result.emplace_back(AArray->AsInt64(i) != 0); break;
            case TKWVarArray::vtInt64: result.emplace_back(static_cast<long long>(AArray->AsInt64(i))); break;
            case TKWVarArray::vtExtended: result.emplace_back(AArray->AsExtended(i)); break;
            case TKWVarArray::vtCurrency:
                result.push_back(TVarRec::Currency(static_cast<int64_t>(AArray->AsExtended(i) * 10000.0)));
                break;
            case TKWVarArray::vtWideString:
            case TKWVarArray::vtUnicodeString: result.push_back(TVarRec::WideString(Utf8ToUtf16(AArray->AsString(i)))); break;
            default: result.emplace_back(AArray->AsString(i)); break;
        }
    }
    return result;
}

// --- The request and datagram objects handed to the handlers

class TKWTCPChannelRequest : public TKWInterfacedObject, public IKWTCPChannelRequest {
    KW_INTERFACES(TKWInterfacedObject, IKWTCPChannelRequest)
public:
    TKWTCPChannelRequest(IPtr<TKWTCPChannel> AChannel, uint32_t AMsgID, std::string ACommand, IKWDataPtr AData)
        : FChannel(std::move(AChannel)), FMsgID(AMsgID), FCommand(std::move(ACommand)), FData(std::move(AData)) {}

    IKWTCPChannelPtr GetChannel() override {
        std::lock_guard<std::mutex> guard(FLock);
        return IKWTCPChannelPtr(FChannel.Get());
    }
    std::string GetCommand() override { return FCommand; }
    IKWDataPtr GetData() override { return FData; }
    bool GetDisconnected() override {
        std::lock_guard<std::mutex> guard(FLock);
        return !FChannel;
    }
    void SendResponse(const IKWDataPtr& AResponse) override {
        if (IPtr<TKWTCPChannel> channel = TakeChannel()) channel->WriteResponse(FMsgID, AResponse);
    }
    void SendError(const std::exception& E) override {
        if (IPtr<TKWTCPChannel> channel = TakeChannel()) channel->WriteError(FMsgID, E);
    }
    IKWDataPtr GetDebugData() override {
        IKWDataPtr tree = CreateKWData();
        tree->WriteInt64("MsgID", FMsgID);
        tree->WriteString("Command", FCommand);
        if (FData) tree->WriteKWData("Data", FData->Clone());
        if (IKWTCPChannelPtr channel = GetChannel()) tree->WriteKWData("Channel", channel->GetDebugData());
        return tree;
    }

protected:
    ~TKWTCPChannelRequest() override {
        IPtr<TKWTCPChannel> channel = TakeChannel();
        if (!channel) return;
        try {
            RaiseCommReturnWithoutAnswer(FCommand);
        } catch (const EKWCommReturnWithoutAnswer& e) {
            LogError("TKWTCPChannelRequest.Destroy: ", e);
            try {
                channel->WriteError(FMsgID, e);
            } catch (const std::exception& sendError) {
                LogError("TKWTCPChannelRequest.Destroy: Cannot send error: ", sendError);
            }
        }
    }

private:
    IPtr<TKWTCPChannel> TakeChannel() {
        std::lock_guard<std::mutex> guard(FLock);
        return std::exchange(FChannel, nullptr);
    }

    std::mutex FLock;
    IPtr<TKWTCPChannel> FChannel;
    uint32_t FMsgID;
    std::string FCommand;
    IKWDataPtr FData;
};

class TKWTCPChannelDatagram : public TKWInterfacedObject, public IKWTCPChannelDatagram {
    KW_INTERFACES(TKWInterfacedObject, IKWTCPChannelDatagram)
public:
    TKWTCPChannelDatagram(IPtr<TKWTCPChannel> AChannel, std::string ACommand, IKWDataPtr AData, int64_t AMessageSize)
        : FChannel(std::move(AChannel)), FCommand(std::move(ACommand)), FData(std::move(AData)), FMessageSize(AMessageSize) {}

    IKWTCPChannelPtr GetChannel() override { return IKWTCPChannelPtr(FChannel.Get()); }
    std::string GetCommand() override { return FCommand; }
    IKWDataPtr GetData() override { return FData; }
    int64_t GetMessageSize() override { return FMessageSize; }
    IKWDataPtr GetDebugData() override {
        IKWDataPtr tree = CreateKWData();
        tree->WriteInt64("MessageSize", FMessageSize);
        tree->WriteString("Command", FCommand);
        if (FData) tree->WriteKWData("Data", FData->Clone());
        if (FChannel) tree->WriteKWData("Channel", FChannel->GetDebugData());
        return tree;
    }

private:
    IPtr<TKWTCPChannel> FChannel;
    std::string FCommand;
    IKWDataPtr FData;
    int64_t FMessageSize;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TReceiveBlock

// Received bytes as a block. Its users are counted apart, with the ordering a reuse needs: the
// channel writes into it again only after every view's last read.
class TKWTCPChannel::TReceiveBlock : public TKWInterfacedObject, public IKWMem {
    KW_INTERFACES(TKWInterfacedObject, IKWMem)
public:
    std::vector<uint8_t> Bytes;

    int32_t _AddRef() override {
        FUsers.fetch_add(1, std::memory_order_relaxed);
        return TKWInterfacedObject::_AddRef();
    }
    int32_t _Release() override {
        FUsers.fetch_sub(1, std::memory_order_release);
        return TKWInterfacedObject::_Release();
    }
    // The holder's reference is the only one.
    bool Idle() const { return FUsers.load(std::memory_order_acquire) == 1; }

    IKWMemPoolPtr GetPool() override { return nullptr; }
    void* GetPtr() override { return Bytes.data(); }
    uint8_t* GetBytePtr() override { return Bytes.data(); }
    int64_t GetSize() override { return static_cast<int64_t>(Bytes.size()); }
    TCKWMemBuffer* GetMemBuffer() override {
        FBuffer = {Bytes.data(), static_cast<int32_t>(std::min<size_t>(Bytes.size(), INT32_MAX))};
        return &FBuffer;
    }
    void SetSize(int64_t) override { throw EKWMem("TKWTCPChannel: a received block keeps its size"); }
    void Map(const IKWMemPtr&, int64_t, int64_t) override {
        throw EKWMem("TKWTCPChannel: a received block maps nothing");
    }
    void LoadFromFile(const std::string&) override { throw EKWMem("TKWTCPChannel: a received block loads nothing"); }
    void SaveToFile(const std::string&) override { throw EKWMem("TKWTCPChannel: a received block saves nothing"); }

private:
    std::atomic<int32_t> FUsers{0};
    TCKWMemBuffer FBuffer{nullptr, 0};
};

std::vector<uint8_t>& TKWTCPChannel::ReceiveBuffer() {
    if (!FReceive || !FReceive->Idle()) {
        std::swap(FReceive, FSpareReceive);
        if (!FReceive || !FReceive->Idle()) FReceive = Create<TReceiveBlock, TReceiveBlock>();
        FDataOffset = 0;
    }
    return FReceive->Bytes;
}

size_t TKWTCPChannel::ViewSize() const {
    // At least half the buffer too: a view keeps the whole buffer alive, at most twice its size.
    return std::max(cViewBlockSize, FReceive ? FReceive->Bytes.capacity() / 2 : SIZE_MAX);
}

void TKWTCPChannel::DropReceiveBuffer() {
    FReceive = nullptr;
    FSpareReceive = nullptr;
    FDataOffset = 0;
}

// ---------------------------------------------------------------------------------------------
// TRequestData

TKWTCPChannel::TRequestData::TRequestData() = default;

void TKWTCPChannel::TRequestData::Signal() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FSignaled = true;
        FDone.store(true, std::memory_order_release);
    }
    // Outside the lock, so that the woken waiter does not block on it at once.
    FEvent.notify_all();
}

bool TKWTCPChannel::TRequestData::IsSignaled() { return FDone.load(std::memory_order_acquire); }

bool TKWTCPChannel::TRequestData::Spin(int64_t AMicroseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(AMicroseconds);
    for (;;) {
        if (FDone.load(std::memory_order_acquire)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
}

bool TKWTCPChannel::TRequestData::WaitFor(int32_t AMilliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    if (AMilliseconds < 0) {
        FEvent.wait(lock, [this] { return FSignaled; });
        return true;
    }
    return FEvent.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FSignaled; });
}

void TKWTCPChannel::TRequestData::CheckException() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> guard(FLock);
        error = std::exchange(Error, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------------
// TKWTCPChannel

TKWTCPChannel::TKWTCPChannel(const IKWTCPConnectionPtr& AConnection, TKWTCPChannelRequestEvent AOnRequest,
                             TKWTCPChannelDatagramEvent AOnDatagram)
    : FRequestEvent(std::move(AOnRequest)),
      FDatagramEvent(std::move(AOnDatagram)),
      FConnectionRef(AConnection),
      FConnection(AConnection ? AConnection->GetObject() : nullptr),
      FLastReceived(GetTickCount64()) {
    if (!FConnection) throw EKWCommNotConnected("TKWTCPChannel.Create: no connection");
}

TKWTCPChannel::~TKWTCPChannel() {
    if (const int fd = FWakeFd.load(); fd >= 0) ::close(fd);
}

IKWDataPtr TKWTCPChannel::NewTree() {
    IKWDataPoolFromPoolPtr pool;
    {
        std::lock_guard<std::mutex> guard(FSettingsLock);
        pool = FKWDataPool;
    }
    return pool ? CreateKWDataFromPool(pool->GetPool()) : CreateKWData();
}

IKWDataPtr TKWTCPChannel::GetDebugData() {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInt64("ThreadID", FThreadID.load());
    return tree;
}

void TKWTCPChannel::SetDatagramKWDataPackedFilter(const std::vector<std::string>& AValue) {
    TKWPackedFilter filter;
    if (!AValue.empty()) {
        filter.push_back("?");
        filter.insert(filter.end(), AValue.begin(), AValue.end());
    }
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FDatagramKWDataPackedFilter = std::move(filter);
}

void TKWTCPChannel::SetDatagramKWDataPool(const IKWDataPoolFromPoolPtr& APool) {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FKWDataPool = APool;
}

int32_t TKWTCPChannel::PendingRequestCount() {
    std::lock_guard<std::mutex> guard(FRequests.Lock);
    return static_cast<int32_t>(FRequests.List.size());
}

void TKWTCPChannel::SetHighID(uint32_t AValue) {
    std::lock_guard<std::mutex> guard(FRequests.Lock);
    FRequests.HighID = AValue;
}

void TKWTCPChannel::WriteTree(const uint8_t* AHead, size_t AHeadSize, const IKWDataPtr& ATree, int32_t AWaitMilliseconds) {
    WriteMessageOf(AHead, AHeadSize, nullptr, ATree, AWaitMilliseconds);
}

void TKWTCPChannel::WriteMessageOf(const uint8_t* AHead, size_t AHeadSize, const std::string* ACommand,
                                   const IKWDataPtr& ATree, int32_t AWaitMilliseconds) {
    // A command message is the tree [command, data]: its two items are framed here around the
    // data tree's own stream, as that tree would write them, without building it.
    std::string command = ACommand ? Utf8ToAnsi(*ACommand) : std::string();
    TKWData* data = ATree ? ATree->GetThisKWData() : nullptr;
    const size_t treeSize = data ? static_cast<size_t>(data->GetSize()) : 1;
    const size_t frameSize = ACommand ? 2 * (1 + 1 + 4) + command.size() : 0;
    const size_t size = frameSize + treeSize + (ACommand ? 1 : 0);
    if (ACommand && (command.size() > INT32_MAX || treeSize > INT32_MAX)) throw EKWCommunication("Message too large");
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> guard(FSendBuffers.Lock);
        if (!FSendBuffers.Idle.empty()) {
            buffer = std::move(FSendBuffers.Idle.back());
            FSendBuffers.Idle.pop_back();
        }
    }
    // The buffer's size is the most it has held: it grows, and is filled with zeros, only past that.
    if (buffer.size() < AHeadSize + size) buffer.resize(AHeadSize + size);
    auto giveBack = [this, &buffer] {
        if (buffer.size() > cKeptSendBufferSize) return;
        std::lock_guard<std::mutex> guard(FSendBuffers.Lock);
        if (FSendBuffers.Idle.size() < cKeptSendBuffers) FSendBuffers.Idle.push_back(std::move(buffer));
    };
    try {
        uint8_t* at = buffer.data();
        std::memcpy(at, AHead, AHeadSize);
        at += AHeadSize;
        auto frame = [&at](char ALetter, size_t ASize) {
            at[0] = static_cast<uint8_t>(ALetter);
            at[1] = 0;  // unnamed
            const auto n = static_cast<uint32_t>(ASize);
            for (int i = 0; i < 4; ++i) at[2 + i] = static_cast<uint8_t>(n >> (8 * i));
            at += 6;
        };
        if (ACommand) {
            frame('S', command.size());
            if (!command.empty()) std::memcpy(at, command.data(), command.size());
            at += command.size();
            frame('@', treeSize);
        }
        const size_t treeAt = static_cast<size_t>(at - buffer.data());
        // Large blocks go out from where they lie, between the pieces of the buffer.
        std::vector<TKWData::TOutsidePart> outside;
        if (data)
            data->SaveToBuffer(at, static_cast<int64_t>(treeSize), cOutsideBlockSize, (KWMaxWriteParts - 1) / 2,
                               outside);
        else
            *at = 0;                                  // an empty tree
        if (ACommand) buffer[treeAt + treeSize] = 0;  // the end of the command tree
        const size_t total = AHeadSize + size;
        if (outside.empty()) {
            FConnection->WriteMessage(buffer.data(), static_cast<int64_t>(total), AWaitMilliseconds);
        } else {
            iovec parts[KWMaxWriteParts];
            int count = 0;
            size_t from = 0;  // in the buffer
            for (const TKWData::TOutsidePart& part : outside) {
                const size_t offset = treeAt + part.Offset;
                parts[count++] = {buffer.data() + from, offset - from};
                parts[count++] = {const_cast<uint8_t*>(part.Data), part.Size};
                from = offset + part.Size;
            }
            parts[count++] = {buffer.data() + from, total - from};
            FConnection->WriteMessage(parts, count, AWaitMilliseconds);
        }
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
}

void TKWTCPChannel::WriteNumbered(TKWTCPChannelMessageKind AKind, uint32_t AMsgID, const IKWDataPtr& ATree,
                                  int32_t AWaitMilliseconds) {
    const uint8_t header[5] = {static_cast<uint8_t>(AKind), static_cast<uint8_t>(AMsgID), static_cast<uint8_t>(AMsgID >> 8),
                               static_cast<uint8_t>(AMsgID >> 16), static_cast<uint8_t>(AMsgID >> 24)};
    WriteTree(header, sizeof(header), ATree, AWaitMilliseconds);
}

void TKWTCPChannel::WriteUnnumbered(TKWTCPChannelMessageKind AKind, const IKWDataPtr& ATree) {
    const uint8_t kind = AKind;
    WriteTree(&kind, 1, ATree, -1);
}

void TKWTCPChannel::WriteResponse(uint32_t AMsgID, const IKWDataPtr& AResponse) { WriteNumbered(cmkResponse, AMsgID, AResponse); }

void TKWTCPChannel::WriteError(uint32_t AMsgID, const std::exception& E) { WriteNumbered(cmkError, AMsgID, ErrorTreeOf(E)); }

IKWDataPtr TKWTCPChannel::ErrorTreeOf(const std::exception& E) {
    IKWDataPtr tree = CreateKWData();
    if (auto* remoteCoded = dynamic_cast<const EKWRemoteKWException*>(&E)) {
        tree->WriteText("ExceptionClass", remoteCoded->RemoteClassName());
        tree->WriteText("ErrorMessage", remoteCoded->RemoteMessage());
        tree->WriteInteger("MessageCode", remoteCoded->MessageCode());
        tree->WriteVarArray("MessageArgs", VarArrayOf(remoteCoded->MessageArgs()));
    } else if (auto* coded = dynamic_cast<const KWException*>(&E)) {
        tree->WriteText("ExceptionClass", coded->ClassName());
        tree->WriteText("ErrorMessage", coded->Message());
        tree->WriteInteger("MessageCode", coded->MessageCode());
        tree->WriteVarArray("MessageArgs", VarArrayOf(coded->MessageArgs()));
    } else if (auto* remote = dynamic_cast<const EKWRemoteException*>(&E)) {
        tree->WriteText("ExceptionClass", remote->RemoteClassName());
        tree->WriteText("ErrorMessage", remote->RemoteMessage());
    } else {
        tree->WriteText("ExceptionClass", ExceptionClassName(E));
        tree->WriteText("ErrorMessage", E.what());
    }
    return tree;
}

void TKWTCPChannel::RaiseErrorTree(const IKWDataPtr& ATree) {
    std::string className = ATree->ReadText("ExceptionClass");
    std::string message = ATree->ReadText("ErrorMessage");
    if (!ATree->Exists("MessageCode")) RaiseRemoteException(className, message);
    RaiseRemoteKWException(className, message, ATree->ReadInteger("MessageCode"), ArgsOf(ATree->ReadVarArray("MessageArgs")));
}

void TKWTCPChannel::SendRequest(const std::string& ACommand, const IKWDataPtr& AData, IKWDataPtr& AResponse,
                                int32_t ATimeOutInSeconds) {
    AResponse = SendRequest(ACommand, AData, ATimeOutInSeconds);
}

void TKWTCPChannel::StartCallersRead() {
    std::lock_guard<std::mutex> guard(FSettingsLock);
    if (FCallersRead.load(std::memory_order_relaxed)) return;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;  // the reader goes on reading alone
    FWakeFd.store(fd, std::memory_order_relaxed);
    FCallersRead.store(true, std::memory_order_release);
}

void TKWTCPChannel::WakeReader() {
    const uint64_t one = 1;
    if (::write(FWakeFd.load(std::memory_order_relaxed), &one, sizeof one) < 0) {
        // The counter is full, so the reader is woken already.
    }
    FutexWakeAll(FTurn);
}

bool TKWTCPChannel::ReadForAnswer(TRequestData& ASlot, int64_t AMilliseconds) {
    const uint64_t start = GetTickCount64();
    bool handOver = false;
    struct TGiveTurnBack {
        TKWTCPChannel& Channel;
        bool& HandOver;
        ~TGiveTurnBack() {
            Channel.FTurn.store(cTurnFree, std::memory_order_release);
            if (HandOver || Channel.FConnection->ReadAheadHeld()) Channel.WakeReader();
        }
    } giveBack{*this, handOver};
    while (!ASlot.IsSignaled()) {
        int32_t wait = -1;
        if (AMilliseconds >= 0) {
            const int64_t left = AMilliseconds - static_cast<int64_t>(GetTickCount64() - start);
            if (left <= 0) break;
            wait = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
        }
        std::vector<uint8_t>& data = ReceiveBuffer();
        const TKWTCPConnection::TTryRead read = FConnection->TryReadMessage(data, FDataOffset, wait);
        if (read == TKWTCPConnection::trTimedOut) continue;
        if (read == TKWTCPConnection::trLeftToReader) {
            handOver = true;
            break;
        }
        FLastReceived.store(GetTickCount64(), std::memory_order_relaxed);
        const size_t size = data.size() - FDataOffset;
        const uint8_t kind = size > 0 ? data[FDataOffset] : 0;
        if (kind == cmkResponse || kind == cmkError) {
            Dispatch(data.data() + FDataOffset, size);
        } else if (kind == cmkRequest || kind == cmkDatagram) {
            // Handlers run on the reader thread, after what came before them.
            FConnection->GiveBackMessage(data.data() + FDataOffset, size);
            handOver = true;
            break;
        }
        // Empty messages, no-ops and unknown kinds mean nothing, to the reader too.
        if (data.capacity() > cKeptReceiveBufferSize) DropReceiveBuffer();
    }
    return ASlot.IsSignaled();
}

void TKWTCPChannel::ReaderStep(int32_t ATimeoutInSeconds, TRequestData* AUntil) {
    if (FReaderHoldsTurn) return DoExecute(ATimeoutInSeconds);  // a handler's request within a step
    const uint64_t start = GetTickCount64();
    auto left = [&]() -> int32_t {
        if (ATimeoutInSeconds < 0) return -1;
        const int64_t rest =
            static_cast<int64_t>(ATimeoutInSeconds) * 1000 - static_cast<int64_t>(GetTickCount64() - start);
        return static_cast<int32_t>(std::clamp<int64_t>(rest, 0, INT32_MAX));
    };
    for (;;) {
        if (AUntil && AUntil->IsSignaled()) return;
        uint32_t turn = cTurnFree;
        // While no caller waits, the reader reads at once, holding the turn: a caller that comes
        // then is woken by it, and the links after it read for themselves again.
        if (!FCallersRead.load(std::memory_order_acquire) ||
            GetTickCount64() - FLastCallerWait.load(std::memory_order_relaxed) > cCallersActiveMilliseconds) {
            if (FTurn.compare_exchange_strong(turn, cTurnReader, std::memory_order_acquire)) break;
            if (turn == cTurnCaller) FutexWait(FTurn, turn, cTurnWaitMilliseconds);
            continue;
        }
        turn = FTurn.load(std::memory_order_acquire);
        if (turn != cTurnFree) {
            const int32_t wait = left();
            if (wait == 0) return;
            FutexWait(FTurn, turn, wait < 0 ? cTurnWaitMilliseconds : std::min(wait, cTurnWaitMilliseconds));
            continue;
        }
        // Bytes are waited for without the turn, so that a caller may take it meanwhile.
        TIdTCPConnection* socket = FConnection->TCPConnection();
        if (socket && !FConnection->ReadAheadHeld()) {
            pollfd waits[2] = {{socket->Handle(), POLLIN, 0}, {FWakeFd.load(std::memory_order_relaxed), POLLIN, 0}};
            const int r = ::poll(waits, 2, left());
            if (r == 0) return;  // the time ran out
            if (r < 0 && errno == EINTR) continue;
            if (waits[1].revents & POLLIN) {
                uint64_t count;
                if (::read(waits[1].fd, &count, sizeof count) < 0) {
                    // Another look drained it first.
                }
            }
            if (r > 0 && waits[0].revents == 0) continue;
        }
        if (!FTurn.compare_exchange_strong(turn, cTurnReader, std::memory_order_acquire)) continue;
        // A caller may have taken what woke the wait before the turn came here.
        pollfd look{socket ? socket->Handle() : -1, POLLIN, 0};
        if (!socket || FConnection->ReadAheadHeld() || ::poll(&look, 1, 0) != 0) break;
        FTurn.store(cTurnFree, std::memory_order_release);
    }
    FReaderHoldsTurn = true;
    try {
        DoExecute(ATimeoutInSeconds < 0 ? -1 : std::max(1, (left() + 999) / 1000));
    } catch (...) {
        FReaderHoldsTurn = false;
        FTurn.store(cTurnFree, std::memory_order_release);
        throw;
    }
    FReaderHoldsTurn = false;
    FTurn.store(cTurnFree, std::memory_order_release);
}

bool TKWTCPChannel::AwaitAnswer(TRequestData& ASlot, int64_t AMilliseconds) {
    FLastCallerWait.store(GetTickCount64(), std::memory_order_relaxed);
    if (!FCallersRead.load(std::memory_order_acquire)) {
        StartCallersRead();
    } else {
        uint32_t turn = cTurnFree;
        if (FTurn.compare_exchange_strong(turn, cTurnCaller, std::memory_order_acquire)) {
            const uint64_t start = GetTickCount64();
            if (ReadForAnswer(ASlot, AMilliseconds)) return true;
            if (AMilliseconds >= 0)
                AMilliseconds = std::max<int64_t>(0, AMilliseconds - static_cast<int64_t>(GetTickCount64() - start));
        }
    }
    // A quick answer is taken without going to sleep and being woken (one caller per channel
    // watches; the others sleep at once).
    if (FSpinners.fetch_add(1, std::memory_order_relaxed) == 0) {
        const bool done = ASlot.Spin(AMilliseconds < 0 ? cSpinMicroseconds : std::min(cSpinMicroseconds, AMilliseconds * 1000));
        FSpinners.fetch_sub(1, std::memory_order_relaxed);
        if (done) return true;
    } else {
        FSpinners.fetch_sub(1, std::memory_order_relaxed);
    }
    return ASlot.WaitFor(AMilliseconds < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(AMilliseconds, INT32_MAX)));
}

uint32_t TKWTCPChannel::SendNumbered(const TRequestDataPtr& ASlot, const std::string& ACommand, const IKWDataPtr& AData,
                                     int64_t ADeadline) {
    if (!LockBefore(FWriteLock, ADeadline)) RaiseCommTimeout();
    std::lock_guard<std::mutex> write(FWriteLock, std::adopt_lock);
    uint32_t msgID;
    {
        std::lock_guard<std::mutex> list(FRequests.Lock);
        auto count = static_cast<int32_t>(FRequests.List.size());
        if (count >= KWTCPChannelMaxRequests)
            throw Exception(Format("TKWTCPChannel.SendRequest: Too many requests (%d)", {count}));
        do msgID = FRequests.HighID++;
        while (FRequests.List.count(msgID));
        ASlot->SentAt = GetTickCount64();
        FRequests.List.emplace(msgID, ASlot);
    }
    try {
        const int64_t wait = ADeadline < 0 ? -1 : std::max<int64_t>(0, ADeadline - static_cast<int64_t>(GetTickCount64()));
        const uint8_t header[5] = {cmkRequest, static_cast<uint8_t>(msgID), static_cast<uint8_t>(msgID >> 8),
                                   static_cast<uint8_t>(msgID >> 16), static_cast<uint8_t>(msgID >> 24)};
        WriteMessageOf(header, sizeof(header), &ACommand, AData,
                       static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
    } catch (const std::exception& e) {
        LogError(Format("Error in TKWTCPChannel.SendRequest(%s): ", {ACommand}), e);
        ForgetRequest(msgID);
        throw;
    }
    return msgID;
}

IKWDataPtr TKWTCPChannel::SendRequest(const std::string& ACommand, const IKWDataPtr& AData, int32_t ATimeOutInSeconds) {
    auto slot = std::make_shared<TRequestData>();
    // The time-out runs from the call: the wait behind other writers and the write to a peer that
    // reads slowly or not at all count against it as the wait for the answer does.
    const uint64_t start = GetTickCount64();
    const int64_t limit = static_cast<int64_t>(ATimeOutInSeconds) * 1000;
    auto left = [&] { return std::max<int64_t>(0, limit - static_cast<int64_t>(GetTickCount64() - start)); };
    const uint32_t msgID =
        SendNumbered(slot, ACommand, AData, ATimeOutInSeconds == -1 ? -1 : static_cast<int64_t>(start) + limit);
    // Takes the slot out of the list unless an answer (or the end of the link) already took it.
    auto giveUp = [this, msgID] {
        std::lock_guard<std::mutex> guard(FRequests.Lock);
        return FRequests.List.erase(msgID) > 0;
    };

    if (FThreadID.load() != 0 && FThreadID.load() == GetCurrentThreadId()) {
        // On the reader thread: keep the link reading until the answer has arrived.
        while (!slot->IsSignaled()) {
            int32_t seconds = -1;
            if (ATimeOutInSeconds != -1) {
                int64_t remaining = left();
                if (remaining <= 0) {
                    if (giveUp()) RaiseCommTimeout();
                    continue;
                }
                seconds = static_cast<int32_t>((remaining + 999) / 1000);
            }
            ReaderStep(seconds, slot.get());
        }
    } else if (!AwaitAnswer(*slot, ATimeOutInSeconds == -1 ? -1 : left())) {
        if (giveUp()) RaiseCommTimeout();
        slot->WaitFor(-1);  // the answer is being delivered
    }
    slot->CheckException();
    return slot->Response ? slot->Response : CreateKWData();
}

void TKWTCPChannel::SendDatagram(const std::string& ACommand, const IKWDataPtr& AData) {
    const uint8_t kind = cmkDatagram;
    WriteMessageOf(&kind, 1, &ACommand, AData, -1);
}

void TKWTCPChannel::SendNoop() { WriteUnnumbered(cmkNoop, CreateKWData()); }

TKWTCPChannel::TRequestDataPtr TKWTCPChannel::PostRequest(const std::string& ACommand, const IKWDataPtr& AData,
                                                          int32_t AWaitMilliseconds, uint32_t& AMsgID) {
    auto slot = std::make_shared<TRequestData>();
    slot->Probe = true;
    AMsgID = SendNumbered(slot, ACommand, AData,
                          AWaitMilliseconds < 0 ? -1 : static_cast<int64_t>(GetTickCount64()) + AWaitMilliseconds);
    return slot;
}

void TKWTCPChannel::ForgetRequest(uint32_t AMsgID) {
    std::lock_guard<std::mutex> guard(FRequests.Lock);
    FRequests.List.erase(AMsgID);
}

int64_t TKWTCPChannel::QuietWhileWaiting() {
    uint64_t oldest = UINT64_MAX;
    {
        std::lock_guard<std::mutex> guard(FRequests.Lock);
        for (const auto& [id, slot] : FRequests.List)
            if (!slot->Probe) oldest = std::min(oldest, slot->SentAt);
    }
    if (oldest == UINT64_MAX) return -1;
    const uint64_t since = std::max(oldest, FLastReceived.load(std::memory_order_relaxed));
    const uint64_t now = GetTickCount64();
    return now > since ? static_cast<int64_t>(now - since) : 0;
}

void TKWTCPChannel::Abandon(const std::string& AReason) { FConnection->Abandon(AReason); }

void TKWTCPChannel::FailPendingRequests() {
    // Callers learn why this end closed the link, when it did.
    const std::string reason = FConnection->CloseReason();
    std::lock_guard<std::mutex> guard(FRequests.Lock);
    while (!FRequests.List.empty()) {
        auto it = FRequests.List.begin();
        TRequestDataPtr slot = it->second;
        FRequests.List.erase(it);
        try {
            RaiseCommNotConnected(reason);
        } catch (...) {
            slot->Error = std::current_exception();
        }
        slot->Signal();
    }
}

void TKWTCPChannel::DoExecute(int32_t ATimeoutInSeconds) {
    try {
        std::vector<uint8_t>& data = ReceiveBuffer();
        FConnection->ReadMessage(data, FDataOffset, true, ATimeoutInSeconds);
        FLastReceived.store(GetTickCount64(), std::memory_order_relaxed);
        if (data.size() > FDataOffset) Dispatch(data.data() + FDataOffset, data.size() - FDataOffset);
        if (data.capacity() > cKeptReceiveBufferSize) DropReceiveBuffer();
    } catch (const EIdNotASocket& e) {
        LogError("Error in TKWTCPChannel.DoExecute: ", e);
        FConnection->DropSocket();
    } catch (const std::exception& e) {
        if (!IsExpectedStepError(e)) LogError("Error in TKWTCPChannel.DoExecute: ", e);
    }
    if (!FConnection->GetConnected()) FailPendingRequests();
}

IKWDataPtr TKWTCPChannel::ReadCommandMessage(const uint8_t* AData, size_t ASize, std::string& ACommand) {
    // [command string, data tree] and the end, items of any names.
    size_t pos = 0;
    auto item = [&](char ALetter, size_t& AStart, size_t& AStop) {
        if (ASize - pos < 2 || AData[pos] != static_cast<uint8_t>(ALetter)) return false;
        const size_t nameLength = AData[pos + 1];
        if (ASize - pos - 2 < nameLength + 4) return false;
        pos += 2 + nameLength;
        const int32_t size = datastream::Get<int32_t>(AData + pos);
        pos += 4;
        if (size < 0 || static_cast<size_t>(size) > ASize - pos) return false;
        AStart = pos;
        AStop = pos + static_cast<size_t>(size);
        pos = AStop;
        return true;
    };
    size_t textStart, textStop, treeStart, treeStop;
    if (!item('S', textStart, textStop) || !item('@', treeStart, treeStop) || pos + 1 != ASize || AData[pos] != 0)
        return nullptr;
    try {
        // The data tree fills its item exactly and nests no deeper than it would inside the whole.
        if (datastream::MeasureTree(AData, treeStart, treeStop, 1) != treeStop) return nullptr;
        IKWDataPtr data = NewTree();
        const uint8_t* tree = AData + treeStart;
        const auto treeSize = static_cast<int64_t>(treeStop - treeStart);
        const uint8_t* base = FReceive ? FReceive->Bytes.data() : nullptr;
        if (base && tree >= base && tree + treeSize <= base + FReceive->Bytes.size())
            LoadKWDataViewing(*data->GetThisKWData(), IKWMemPtr(FReceive.Get()), tree - base, treeSize, ViewSize());
        else
            data->GetThisKWData()->LoadFromBuffer(tree, treeSize);
        ACommand = AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(AData + textStart), textStop - textStart));
        return data;
    } catch (const std::exception&) {
        return nullptr;  // read again as a whole, which reports what is wrong
    }
}

void TKWTCPChannel::Dispatch(const uint8_t* AData, size_t ASize) {
    const uint8_t kind = AData[0];
    const auto messageSize = static_cast<int64_t>(ASize) - 1;
    auto readMsgID = [AData, ASize](uint32_t& AMsgID) {
        if (ASize < 5) return false;
        AMsgID = static_cast<uint32_t>(AData[1]) | static_cast<uint32_t>(AData[2]) << 8 |
                 static_cast<uint32_t>(AData[3]) << 16 | static_cast<uint32_t>(AData[4]) << 24;
        return true;
    };
    // Straight from the receive buffer, which the channel keeps for the next message.
    auto loadTree = [this, AData, ASize, kind](size_t AOffset, const TKWPackedFilter& AFilter) {
        const size_t offset = std::min(AOffset, ASize);
        IKWDataPtr tree = NewTree();
        if (kind != cmkDatagram && FReceive && AData == FReceive->Bytes.data() + FDataOffset) {
            // Large blocks of requests and answers stay where they came, as views of the receive
            // buffer (datagrams, which their handlers may queue for long, are copied).
            LoadKWDataViewing(*tree->GetThisKWData(), IKWMemPtr(FReceive.Get()),
                              static_cast<int64_t>(FDataOffset + offset), static_cast<int64_t>(ASize - offset),
                              ViewSize());
        } else {
            tree->GetThisKWData()->LoadFromBuffer(AData + offset, static_cast<int64_t>(ASize - offset),
                                                  !AFilter.empty(), AFilter);
        }
        return tree;
    };
    uint32_t msgID = 0;
    switch (kind) {
        case cmkRequest: {
            if (!readMsgID(msgID)) {
                DebugPrint("ERROR: Truncated request detected in TKWTCPChannel.DoExecute [" + FConnection->AddressText() + "]");
                return;
            }
            std::string command;
            IKWDataPtr data = ReadCommandMessage(AData + 5, ASize - 5, command);
            if (!data) {
                IKWDataPtr tree;
                try {
                    tree = loadTree(5, {});
                } catch (const std::exception& e) {
                    LogError(Format("Error in TKWTCPChannel.DoExecute.OnRequest(%u): ", {msgID}), e);
                    return;
                }
                if (tree->GetCount() < 2 || tree->GetDataTypeByIndex(0) != dtString ||
                    tree->GetDataTypeByIndex(1) != dtKWData) {
                    DebugPrint("ERROR: Unknown structure detected in OnRequest [" + FConnection->AddressText() + "]");
                    return;
                }
                command = tree->ReadString(0);
                data = tree->ReadKWData(1);
            }
            auto request = Create<TKWTCPChannelRequest, IKWTCPChannelRequest>(IPtr<TKWTCPChannel>(this), msgID, command,
                                                                              std::move(data));
            try {
                if (FRequestEvent) FRequestEvent(request);
            } catch (const std::exception& e) {
                LogError(Format("Error in TKWTCPChannel.DoExecute.OnRequest(%s): ", {command}), e);
                auto* object = dynamic_cast<TInterfacedObject*>(request.Get());
                if (object && object->RefCount() == 1) {
                    try {
                        request->SendError(e);
                    } catch (const std::exception& sendError) {
                        LogError(Format("TKWTCPChannel.DoExecute.OnRequest(%s): Cannot send error: ", {command}), sendError);
                    }
                }
            }
            return;
        }
        case cmkResponse:
        case cmkError: {
            if (!readMsgID(msgID)) return;
            TRequestDataPtr slot;
            {
                std::lock_guard<std::mutex> guard(FRequests.Lock);
                auto it = FRequests.List.find(msgID);
                if (it == FRequests.List.end()) return;
                slot = it->second;
                FRequests.List.erase(it);
            }
            try {
                IKWDataPtr tree = loadTree(5, {});
                if (kind == cmkResponse)
                    slot->Response = tree;
                else
                    RaiseErrorTree(tree);
            } catch (...) {
                slot->Error = std::current_exception();
            }
            slot->Signal();
            return;
        }
        case cmkDatagram: {
            TKWPackedFilter filter;
            {
                std::lock_guard<std::mutex> guard(FSettingsLock);
                filter = FDatagramKWDataPackedFilter;
            }
            IKWDataPtr tree;
            try {
                tree = loadTree(1, filter);
            } catch (const std::exception& e) {
                LogError("Error in TKWTCPChannel.DoExecute.OnDatagram: ", e);
                return;
            }
            int32_t commandIndex = 0, dataIndex = 1;
            bool ordered = tree->GetCount() >= 2 && tree->GetDataTypeByIndex(0) == dtString &&
                           tree->GetDataTypeByIndex(1) == dtKWData;
            if (!ordered) {
                if (tree->GetCount() >= 2 && tree->GetDataTypeByIndex(1) == dtString && tree->GetDataTypeByIndex(0) == dtKWData) {
                    DebugPrint(Format("ERROR: Bad structure detected in OnDatagram [%s]", {FConnection->AddressText()}));
                    commandIndex = 1;
                    dataIndex = 0;
                } else {
                    DebugPrint(Format("ERROR: Unknown structure detected in OnDatagram [%s]", {FConnection->AddressText()}));
                    return;
                }
            }
            std::string command = tree->ReadString(commandIndex);
            if (command.empty()) return;
            auto datagram = Create<TKWTCPChannelDatagram, IKWTCPChannelDatagram>(IPtr<TKWTCPChannel>(this), command,
                                                                                tree->ReadKWData(dataIndex), messageSize);
            try {
                if (FDatagramEvent) FDatagramEvent(datagram);
            } catch (const std::exception& e) {
                LogError(Format("Error in TKWTCPChannel.DoExecute.OnDatagram(%s): ", {command}), e);
            }
            return;
        }
        default: return;  // no-ops and unknown kinds
    }
}

void TKWTCPChannel::Execute() {
    FThreadID = GetCurrentThreadId();
    TIdTCPConnection* socket = FConnection->TCPConnection();
    const TIdSocketHandle handle = socket ? socket->Handle() : IdInvalidSocket;
    if (handle != IdInvalidSocket) RegisterSocket(handle);
    try {
        if (socket) socket->SetReadTimeout(IdTimeoutInfinite);
        while (FConnection->GetConnected()) ReaderStep(-1, nullptr);
    } catch (const std::exception& e) {
        LogError("Error in TKWTCPChannel.Execute: ", e);
    }
    // The link is done: no caller reads it from here on (one still reading leaves at its end).
    for (uint32_t turn = cTurnFree; !FTurn.compare_exchange_strong(turn, cTurnReader, std::memory_order_acquire);
         turn = cTurnFree)
        FutexWait(FTurn, turn, cTurnWaitMilliseconds);
    FReaderHoldsTurn = true;
    if (handle != IdInvalidSocket) UnregisterSocket(handle);
    FailPendingRequests();
    try {
        FConnection->Disconnect(true);
    } catch (const std::exception& e) {
        LogError("Error in TKWTCPChannel.Execute: ", e);
    }
}

void TKWTCPChannel::Terminate() { FConnection->Disconnect(false); }

}  // namespace kw
