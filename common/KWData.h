#pragma once
// The data tree: the typed, ordered tree of optionally named items that carries every request,
// answer, datagram, setting and stored file of the client, with its binary stream (the wire and
// file format), its packed form and its file form.
//
// Text inside the code is UTF-8. On the wire an 8-bit string item (S) holds text in the system code
// page and a text item (W) UTF-16LE; the typed readers and writers convert at that edge. Item names
// are 8-bit and kept as they are.
//
// A tree has no lock for its items: one thread at a time uses it. Only the packed bytes are guarded,
// so a packed tree handed between threads is unpacked once.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWDataItem.h"
#include "common/KWDataPool.h"
#include "common/KWHeap.h"
#include "common/KWInterfacePool.h"
#include "common/KWMem.h"
#include "platform/Classes.h"
#include "platform/Guid.h"
#include "platform/TypInfo.h"

namespace kw {

// Most items a tree holds.
constexpr int32_t KWDataMaxCount = 0x20000;
// Deepest nesting of trees the reader accepts; deeper input is a format error.
constexpr int32_t KWDataMaxNesting = 256;

// What one read of a tree stream may build, counted over all its levels: the items, and the bytes
// the tree holds afterwards (each item's own record, nested trees' records, the payload copies and
// packed bytes). Small items cost many times their stream size, so input from a peer is bounded by
// these rather than by its length alone. Past either, the read fails with
// EKWDataException "TKWData.LoadFromStream: Read budget exceeded" and the tree is left empty.
// The defaults (2^21 items, 256 MiB held) take every message the largest packet can carry whose
// items are not mostly empty.
struct TKWDataReadBudget {
    int64_t MaxItems = int64_t(1) << 21;
    int64_t MaxHeldBytes = int64_t(256) << 20;
};
TKWDataReadBudget GetKWDataReadBudget();
void SetKWDataReadBudget(const TKWDataReadBudget& ABudget);

// A path of names from the top of a tree; "?" stands for any name.
using TKWPackedFilter = std::vector<std::string>;

class IKWData : public virtual IKWInterface {
public:
    KW_IID("{C5453168-0AC8-4EA0-9E56-8C1DC6361BB7}");

    // --- The tree itself
    virtual TKWData* GetThisKWData() = 0;
    virtual IKWDataPoolPtr GetPool() = 0;
    // The exact length of the binary stream, computed without writing.
    virtual int64_t GetSize() = 0;
    virtual int32_t GetCount() = 0;
    virtual std::string GetName(int32_t AIndex) = 0;
    virtual std::vector<std::string> GetNames() = 0;
    // The item's value record; by name nullptr when missing. Valid until the tree changes.
    virtual const TKWDataValue* GetValueByName(std::string_view AName) = 0;
    virtual const TKWDataValue* GetValueByIndex(int32_t AIndex) = 0;
    virtual TKWDataType GetDataTypeByName(std::string_view AName) = 0;
    virtual TKWDataType GetDataTypeByIndex(int32_t AIndex) = 0;
    virtual int64_t GetRawDataSizeByName(std::string_view AName) = 0;
    virtual int64_t GetRawDataSizeByIndex(int32_t AIndex) = 0;
    virtual TKWDataType GetArrayDataTypeByName(std::string_view AName) = 0;
    virtual TKWDataType GetArrayDataTypeByIndex(int32_t AIndex) = 0;

    // --- Reads by index: a wrong type yields the empty value (and a log line or EKWDataException)
    virtual bool ReadBoolean(int32_t AIndex) = 0;
    virtual int8_t ReadInt8(int32_t AIndex) = 0;
    virtual int16_t ReadInt16(int32_t AIndex) = 0;
    virtual int32_t ReadInteger(int32_t AIndex) = 0;
    virtual int64_t ReadInt64(int32_t AIndex) = 0;
    virtual double ReadDouble(int32_t AIndex) = 0;
    virtual double ReadDateTime(int32_t AIndex) = 0;
    virtual int64_t ReadUTCTime(int32_t AIndex) = 0;
    virtual std::vector<int8_t> ReadInt8Array(int32_t AIndex) = 0;
    virtual std::vector<int16_t> ReadInt16Array(int32_t AIndex) = 0;
    virtual std::string ReadString(int32_t AIndex) = 0;
    virtual std::string ReadText(int32_t AIndex) = 0;
    virtual std::u16string ReadTextUtf16(int32_t AIndex) = 0;
    virtual TGUID ReadGUID(int32_t AIndex) = 0;
    virtual int32_t ReadEnum(int32_t AIndex, PTypeInfo ATypeInfo) = 0;
    virtual int32_t ReadEnumDef(int32_t AIndex, PTypeInfo ATypeInfo, int32_t ADefault) = 0;
    virtual TKWVarArrayPtr ReadVarArray(int32_t AIndex) = 0;
    virtual int64_t ReadRawData(int32_t AIndex, TStream& AStream) = 0;
    virtual int64_t ReadRawData(int32_t AIndex, void* ABuffer, int64_t ACount) = 0;
    virtual std::vector<uint8_t> ReadRawData(int32_t AIndex) = 0;
    virtual IKWDataPtr ReadKWData(int32_t AIndex) = 0;
    virtual IKWMemPtr ReadKWMem(int32_t AIndex) = 0;
    // One element per item of the whole tree.
    virtual std::vector<bool> ReadBooleans() = 0;
    virtual std::vector<int32_t> ReadIntegers() = 0;
    virtual std::vector<int64_t> ReadInt64s() = 0;
    virtual std::vector<double> ReadDoubles() = 0;
    virtual std::vector<std::string> ReadStrings() = 0;
    virtual std::vector<std::string> ReadTexts() = 0;
    virtual std::vector<TGUID> ReadGUIDs() = 0;
    virtual std::vector<IKWDataPtr> ReadKWDatas() = 0;

    // --- Replacing a value by index (the name stays)
    virtual void SetBooleanByIndex(int32_t AIndex, bool AValue) = 0;
    virtual void SetInt8ByIndex(int32_t AIndex, int8_t AValue) = 0;
    virtual void SetInt16ByIndex(int32_t AIndex, int16_t AValue) = 0;
    virtual void SetIntegerByIndex(int32_t AIndex, int32_t AValue) = 0;
    virtual void SetInt64ByIndex(int32_t AIndex, int64_t AValue) = 0;
    virtual void SetDoubleByIndex(int32_t AIndex, double AValue) = 0;
    virtual void SetDateTimeByIndex(int32_t AIndex, double AValue) = 0;
    virtual void SetUTCTimeByIndex(int32_t AIndex, int64_t AValue) = 0;
    virtual void SetInt8ArrayByIndex(int32_t AIndex, std::vector<int8_t> AValue) = 0;
    virtual void SetInt16ArrayByIndex(int32_t AIndex, std::vector<int16_t> AValue) = 0;
    virtual void SetStringByIndex(int32_t AIndex, std::string_view AValue) = 0;
    virtual void SetTextByIndex(int32_t AIndex, std::string_view AValue) = 0;
    virtual void SetGUIDByIndex(int32_t AIndex, const TGUID& AValue) = 0;
    virtual void SetEnumByIndex(int32_t AIndex, PTypeInfo ATypeInfo, int32_t AOrdinal) = 0;
    virtual void SetVarArrayByIndex(int32_t AIndex, TKWVarArrayPtr AValue) = 0;
    // nil stores a new empty tree / block.
    virtual void SetKWDataByIndex(int32_t AIndex, IKWDataPtr AValue) = 0;
    virtual void SetKWMemByIndex(int32_t AIndex, IKWMemPtr AValue) = 0;

    // --- Appending unnamed items
    virtual void AddBoolean(bool AValue) = 0;
    virtual void AddBooleans(const std::vector<bool>& AValues) = 0;
    virtual void AddInt8(int8_t AValue) = 0;
    virtual void AddInt16(int16_t AValue) = 0;
    virtual void AddInteger(int32_t AValue) = 0;
    virtual void AddIntegers(const std::vector<int32_t>& AValues) = 0;
    virtual void AddInt64(int64_t AValue) = 0;
    virtual void AddInt64s(const std::vector<int64_t>& AValues) = 0;
    virtual void AddDouble(double AValue) = 0;
    virtual void AddDoubles(const std::vector<double>& AValues) = 0;
    virtual void AddDateTime(double AValue) = 0;
    virtual void AddUTCTime(int64_t AValue) = 0;
    virtual void AddUTCTimes(const std::vector<int64_t>& AValues) = 0;
    virtual void AddInt8Array(std::vector<int8_t> AValue) = 0;
    virtual void AddInt16Array(std::vector<int16_t> AValue) = 0;
    virtual void AddString(std::string_view AValue) = 0;
    virtual void AddStrings(const std::vector<std::string>& AValues) = 0;
    virtual void AddStrings(const std::vector<std::u16string>& AValues) = 0;
    virtual void AddText(std::string_view AValue) = 0;
    virtual void AddText(std::u16string_view AValue) = 0;
    virtual void AddTexts(const std::vector<std::string>& AValues) = 0;
    virtual void AddTexts(const std::vector<std::u16string>& AValues) = 0;
    virtual void AddGUID(const TGUID& AValue) = 0;
    virtual void AddGUIDs(const std::vector<TGUID>& AValues) = 0;
    virtual void AddEnum(PTypeInfo ATypeInfo, int32_t AOrdinal) = 0;
    virtual void AddVarArray(TKWVarArrayPtr AValue) = 0;
    // Copies the bytes into a new block.
    virtual void AddRawData(const void* ABuffer, int64_t ACount) = 0;
    // Appends AValue (a new empty tree when nil) and returns it.
    virtual IKWDataPtr AddKWData(IKWDataPtr AValue) = 0;
    virtual IKWDataPtr AddKWData() = 0;
    virtual void AddKWDatas(const std::vector<IKWDataPtr>& AList) = 0;
    virtual void AddKWMem(IKWMemPtr AMem) = 0;

    // --- Reads by name: the default when the name is missing, else the read by index
    virtual bool ReadBoolean(std::string_view AName, bool ADefault = false) = 0;
    virtual int8_t ReadInt8(std::string_view AName, int8_t ADefault = 0) = 0;
    virtual int16_t ReadInt16(std::string_view AName, int16_t ADefault = 0) = 0;
    virtual int32_t ReadInteger(std::string_view AName, int32_t ADefault = 0) = 0;
    virtual int64_t ReadInt64(std::string_view AName, int64_t ADefault = 0) = 0;
    virtual double ReadDouble(std::string_view AName, double ADefault = 0) = 0;
    virtual double ReadDateTime(std::string_view AName, double ADefault = 0) = 0;
    virtual int64_t ReadUTCTime(std::string_view AName, int64_t ADefault = 0) = 0;
    // The process clock's current time when the name is missing.
    virtual int64_t ReadUTCTimeOrNow(std::string_view AName) = 0;
    virtual std::vector<int8_t> ReadInt8Array(std::string_view AName) = 0;
    virtual std::vector<int16_t> ReadInt16Array(std::string_view AName) = 0;
    virtual std::string ReadString(std::string_view AName, std::string_view ADefault = {}) = 0;
    virtual std::string ReadText(std::string_view AName, std::string_view ADefault = {}) = 0;
    virtual TGUID ReadGUID(std::string_view AName) = 0;
    virtual TGUID ReadGUID(std::string_view AName, const TGUID& ADefault) = 0;
    // -1 for a missing or unknown name.
    virtual int32_t ReadEnum(std::string_view AName, PTypeInfo ATypeInfo) = 0;
    // ADefault for a missing name, -1 for an unknown one.
    virtual int32_t ReadEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) = 0;
    // ADefault for a missing or unknown name.
    virtual int32_t ReadEnumDef(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) = 0;
    virtual TKWVarArrayPtr ReadVarArray(std::string_view AName) = 0;
    virtual int64_t ReadRawData(std::string_view AName, TStream& AStream) = 0;
    virtual int64_t ReadRawData(std::string_view AName, void* ABuffer, int64_t ACount) = 0;
    virtual std::vector<uint8_t> ReadRawData(std::string_view AName) = 0;
    // A missing nested tree / block is created under that name and returned.
    virtual IKWDataPtr ReadKWData(std::string_view AName) = 0;
    virtual IKWDataPtr ReadKWData(const TGUID& AName) = 0;
    virtual IKWMemPtr ReadKWMem(std::string_view AName) = 0;

    // --- Writes by name: replace in place (keeping the stored name) or append
    virtual void WriteBoolean(std::string_view AName, bool AValue) = 0;
    virtual void WriteInt8(std::string_view AName, int8_t AValue) = 0;
    virtual void WriteInt16(std::string_view AName, int16_t AValue) = 0;
    virtual void WriteInteger(std::string_view AName, int32_t AValue) = 0;
    virtual void WriteInt64(std::string_view AName, int64_t AValue) = 0;
    virtual void WriteDouble(std::string_view AName, double AValue) = 0;
    virtual void WriteDateTime(std::string_view AName, double AValue) = 0;
    virtual void WriteUTCTime(std::string_view AName, int64_t AValue) = 0;
    virtual void WriteInt8Array(std::string_view AName, std::vector<int8_t> AValue) = 0;
    virtual void WriteInt16Array(std::string_view AName, std::vector<int16_t> AValue) = 0;
    virtual void WriteString(std::string_view AName, std::string_view AValue) = 0;
    virtual void WriteText(std::string_view AName, std::string_view AValue) = 0;
    virtual void WriteText(std::string_view AName, std::u16string_view AValue) = 0;
    virtual void WriteGUID(std::string_view AName, const TGUID& AValue) = 0;
    virtual void WriteEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t AOrdinal) = 0;
    virtual void WriteVarArray(std::string_view AName, TKWVarArrayPtr AValue) = 0;
    // From the stream's position to its end / up to ACount bytes (as many as it delivers).
    virtual void WriteRawData(std::string_view AName, TStream& AStream) = 0;
    virtual void WriteRawData(std::string_view AName, TStream& AStream, int64_t ACount) = 0;
    virtual void WriteRawData(std::string_view AName, const void* ABuffer, int64_t ACount) = 0;
    virtual void WriteRawData(std::string_view AName, const std::vector<uint8_t>& ABytes) = 0;
    // nil removes the item.
    virtual void WriteKWData(std::string_view AName, IKWDataPtr AValue) = 0;
    virtual IKWDataPtr WriteKWData(std::string_view AName) = 0;
    virtual void WriteKWData(const TGUID& AName, IKWDataPtr AValue) = 0;
    virtual IKWDataPtr WriteKWData(const TGUID& AName) = 0;
    virtual void WriteKWMem(std::string_view AName, IKWMemPtr AMem) = 0;
    virtual IKWMemPtr WriteKWMem(std::string_view AName) = 0;

    // --- Search by value: the first item of that type with an equal value, else -1
    virtual int32_t IndexOfGUID(const TGUID& AValue) = 0;
    virtual int32_t IndexOfInt8(int8_t AValue) = 0;
    virtual int32_t IndexOfInt16(int16_t AValue) = 0;
    virtual int32_t IndexOfInteger(int32_t AValue) = 0;
    virtual int32_t IndexOfInt64(int64_t AValue) = 0;
    virtual int32_t IndexOfString(std::string_view AValue) = 0;
    virtual int32_t IndexOfText(std::string_view AValue) = 0;
    virtual bool GUIDExists(const TGUID& AValue) = 0;
    virtual bool Int8Exists(int8_t AValue) = 0;
    virtual bool Int16Exists(int16_t AValue) = 0;
    virtual bool IntegerExists(int32_t AValue) = 0;
    virtual bool Int64Exists(int64_t AValue) = 0;
    virtual bool StringExists(std::string_view AValue) = 0;
    virtual bool TextExists(std::string_view AValue) = 0;

    // --- Structure
    virtual bool ContainsTextItems() = 0;
    virtual bool Exists(std::string_view AName) = 0;
    virtual bool Exists(const TGUID& AName) = 0;
    virtual int32_t IndexOf(std::string_view AName) = 0;
    virtual int32_t IndexOf(const TGUID& AName) = 0;
    virtual void Rename(int32_t AIndex, std::string_view ANewName) = 0;
    virtual bool Rename(std::string_view AOldName, std::string_view ANewName) = 0;
    virtual void AppendDataFrom(const IKWDataPtr& ASource) = 0;
    virtual void Assign(const IKWDataPtr& ASource) = 0;
    virtual IKWDataPtr Clone() = 0;
    virtual void Pack() = 0;
    virtual bool IsPacked() = 0;
    virtual void Clear() = 0;
    virtual void Sort() = 0;
    virtual IKWDataPtr ExtractData(std::string_view AName) = 0;
    virtual IKWDataPtr ExtractData(const std::vector<std::string>& ANames) = 0;
    virtual int32_t Remove(std::string_view AName) = 0;
    virtual int32_t Remove(const TGUID& AName) = 0;
    virtual void Delete(int32_t AIndex) = 0;
    virtual bool CompareGUIDList(const std::vector<TGUID>& AGUIDs) = 0;

    // --- Stream, packed and file forms
    virtual void LoadFromFile(const std::string& AFileName) = 0;
    // Reads one tree at the stream's position and leaves the stream after its terminator. Nested
    // trees at the end of a name path of APackedFilter stay packed when ALeavePacked.
    virtual void LoadFromStream(TStream& AStream, bool ALeavePacked, int32_t AFilterLevel,
                                const TKWPackedFilter& APackedFilter) = 0;
    virtual void LoadFromStream(TStream& AStream) = 0;
    virtual void LoadFromString(std::string_view AText) = 0;
    virtual void LoadFromBytes(const std::vector<uint8_t>& ABytes) = 0;
    virtual void LoadFromBuffer(const void* AData, int64_t ACount) = 0;
    virtual void LoadFromKWMem(const IKWMemPtr& AMem) = 0;
    virtual void SaveToFile(const std::string& AFileName, bool AUseWriteThroughMode = false) = 0;
    virtual void SaveToStream(TStream& AStream) = 0;
    virtual std::string SaveToString() = 0;
    virtual std::vector<uint8_t> SaveToBytes() = 0;
    virtual IKWMemPtr SaveToKWMem() = 0;
    // Saves the file form and returns the file name (an empty name: a new "KWD*.kwd" file in the
    // temporary directory).
    virtual std::string Dump(const std::string& AFileName) = 0;
    virtual std::string Show(const std::string& ADumpFileName) = 0;

    // --- Enumerations by value
    template <class E>
    void AddEnum(E AValue) { AddEnum(TypeInfo<E>(), static_cast<int32_t>(AValue)); }
    template <class E>
    void WriteEnum(std::string_view AName, E AValue) { WriteEnum(AName, TypeInfo<E>(), static_cast<int32_t>(AValue)); }
    template <class E>
    void SetEnumByIndex(int32_t AIndex, E AValue) { SetEnumByIndex(AIndex, TypeInfo<E>(), static_cast<int32_t>(AValue)); }
    // ADefault for a missing or unknown name.
    template <class E>
    E ReadEnumDef(std::string_view AName, E ADefault) {
        return static_cast<E>(ReadEnumDef(AName, TypeInfo<E>(), static_cast<int32_t>(ADefault)));
    }
};

class TKWData final : public TKWInterfacedPoolObject, public IKWData {
    KW_INTERFACES(TKWInterfacedPoolObject, IKWData)
public:
    explicit TKWData(IKWInterfacePoolPtr APool);

    // --- The tree itself
    TKWData* GetThisKWData() override;
    IKWDataPoolPtr GetPool() override;
    // The exact length of the binary stream, computed without writing.
    int64_t GetSize() override;
    int32_t GetCount() override;
    std::string GetName(int32_t AIndex) override;
    std::vector<std::string> GetNames() override;
    // The item's value record; by name nullptr when missing. Valid until the tree changes.
    const TKWDataValue* GetValueByName(std::string_view AName) override;
    const TKWDataValue* GetValueByIndex(int32_t AIndex) override;
    TKWDataType GetDataTypeByName(std::string_view AName) override;
    TKWDataType GetDataTypeByIndex(int32_t AIndex) override;
    int64_t GetRawDataSizeByName(std::string_view AName) override;
    int64_t GetRawDataSizeByIndex(int32_t AIndex) override;
    TKWDataType GetArrayDataTypeByName(std::string_view AName) override;
    TKWDataType GetArrayDataTypeByIndex(int32_t AIndex) override;

    // --- Reads by index: a wrong type yields the empty value (and a log line or EKWDataException)
    bool ReadBoolean(int32_t AIndex) override;
    int8_t ReadInt8(int32_t AIndex) override;
    int16_t ReadInt16(int32_t AIndex) override;
    int32_t ReadInteger(int32_t AIndex) override;
    int64_t ReadInt64(int32_t AIndex) override;
    double ReadDouble(int32_t AIndex) override;
    double ReadDateTime(int32_t AIndex) override;
    int64_t ReadUTCTime(int32_t AIndex) override;
    std::vector<int8_t> ReadInt8Array(int32_t AIndex) override;
    std::vector<int16_t> ReadInt16Array(int32_t AIndex) override;
    std::string ReadString(int32_t AIndex) override;
    std::string ReadText(int32_t AIndex) override;
    std::u16string ReadTextUtf16(int32_t AIndex) override;
    TGUID ReadGUID(int32_t AIndex) override;
    int32_t ReadEnum(int32_t AIndex, PTypeInfo ATypeInfo) override;
    int32_t ReadEnumDef(int32_t AIndex, PTypeInfo ATypeInfo, int32_t ADefault) override;
    TKWVarArrayPtr ReadVarArray(int32_t AIndex) override;
    int64_t ReadRawData(int32_t AIndex, TStream& AStream) override;
    int64_t ReadRawData(int32_t AIndex, void* ABuffer, int64_t ACount) override;
    std::vector<uint8_t> ReadRawData(int32_t AIndex) override;
    IKWDataPtr ReadKWData(int32_t AIndex) override;
    IKWMemPtr ReadKWMem(int32_t AIndex) override;
    // One element per item of the whole tree.
    std::vector<bool> ReadBooleans() override;
    std::vector<int32_t> ReadIntegers() override;
    std::vector<int64_t> ReadInt64s() override;
    std::vector<double> ReadDoubles() override;
    std::vector<std::string> ReadStrings() override;
    std::vector<std::string> ReadTexts() override;
    std::vector<TGUID> ReadGUIDs() override;
    std::vector<IKWDataPtr> ReadKWDatas() override;

    // --- Replacing a value by index (the name stays)
    void SetBooleanByIndex(int32_t AIndex, bool AValue) override;
    void SetInt8ByIndex(int32_t AIndex, int8_t AValue) override;
    void SetInt16ByIndex(int32_t AIndex, int16_t AValue) override;
    void SetIntegerByIndex(int32_t AIndex, int32_t AValue) override;
    void SetInt64ByIndex(int32_t AIndex, int64_t AValue) override;
    void SetDoubleByIndex(int32_t AIndex, double AValue) override;
    void SetDateTimeByIndex(int32_t AIndex, double AValue) override;
    void SetUTCTimeByIndex(int32_t AIndex, int64_t AValue) override;
    void SetInt8ArrayByIndex(int32_t AIndex, std::vector<int8_t> AValue) override;
    void SetInt16ArrayByIndex(int32_t AIndex, std::vector<int16_t> AValue) override;
    void SetStringByIndex(int32_t AIndex, std::string_view AValue) override;
    void SetTextByIndex(int32_t AIndex, std::string_view AValue) override;
    void SetGUIDByIndex(int32_t AIndex, const TGUID& AValue) override;
    void SetEnumByIndex(int32_t AIndex, PTypeInfo ATypeInfo, int32_t AOrdinal) override;
    void SetVarArrayByIndex(int32_t AIndex, TKWVarArrayPtr AValue) override;
    // nil stores a new empty tree / block.
    void SetKWDataByIndex(int32_t AIndex, IKWDataPtr AValue) override;
    void SetKWMemByIndex(int32_t AIndex, IKWMemPtr AValue) override;

    // --- Appending unnamed items
    void AddBoolean(bool AValue) override;
    void AddBooleans(const std::vector<bool>& AValues) override;
    void AddInt8(int8_t AValue) override;
    void AddInt16(int16_t AValue) override;
    void AddInteger(int32_t AValue) override;
    void AddIntegers(const std::vector<int32_t>& AValues) override;
    void AddInt64(int64_t AValue) override;
    void AddInt64s(const std::vector<int64_t>& AValues) override;
    void AddDouble(double AValue) override;
    void AddDoubles(const std::vector<double>& AValues) override;
    void AddDateTime(double AValue) override;
    void AddUTCTime(int64_t AValue) override;
    void AddUTCTimes(const std::vector<int64_t>& AValues) override;
    void AddInt8Array(std::vector<int8_t> AValue) override;
    void AddInt16Array(std::vector<int16_t> AValue) override;
    void AddString(std::string_view AValue) override;
    void AddStrings(const std::vector<std::string>& AValues) override;
    void AddStrings(const std::vector<std::u16string>& AValues) override;
    void AddText(std::string_view AValue) override;
    void AddText(std::u16string_view AValue) override;
    void AddTexts(const std::vector<std::string>& AValues) override;
    void AddTexts(const std::vector<std::u16string>& AValues) override;
    void AddGUID(const TGUID& AValue) override;
    void AddGUIDs(const std::vector<TGUID>& AValues) override;
    void AddEnum(PTypeInfo ATypeInfo, int32_t AOrdinal) override;
    void AddVarArray(TKWVarArrayPtr AValue) override;
    // Copies the bytes into a new block.
    void AddRawData(const void* ABuffer, int64_t ACount) override;
    // Appends AValue (a new empty tree when nil) and returns it.
    IKWDataPtr AddKWData(IKWDataPtr AValue) override;
    IKWDataPtr AddKWData() override;
    void AddKWDatas(const std::vector<IKWDataPtr>& AList) override;
    void AddKWMem(IKWMemPtr AMem) override;

    // --- Reads by name: the default when the name is missing, else the read by index
    bool ReadBoolean(std::string_view AName, bool ADefault = false) override;
    int8_t ReadInt8(std::string_view AName, int8_t ADefault = 0) override;
    int16_t ReadInt16(std::string_view AName, int16_t ADefault = 0) override;
    int32_t ReadInteger(std::string_view AName, int32_t ADefault = 0) override;
    int64_t ReadInt64(std::string_view AName, int64_t ADefault = 0) override;
    double ReadDouble(std::string_view AName, double ADefault = 0) override;
    double ReadDateTime(std::string_view AName, double ADefault = 0) override;
    int64_t ReadUTCTime(std::string_view AName, int64_t ADefault = 0) override;
    // The process clock's current time when the name is missing.
    int64_t ReadUTCTimeOrNow(std::string_view AName) override;
    std::vector<int8_t> ReadInt8Array(std::string_view AName) override;
    std::vector<int16_t> ReadInt16Array(std::string_view AName) override;
    std::string ReadString(std::string_view AName, std::string_view ADefault = {}) override;
    std::string ReadText(std::string_view AName, std::string_view ADefault = {}) override;
    TGUID ReadGUID(std::string_view AName) override;
    TGUID ReadGUID(std::string_view AName, const TGUID& ADefault) override;
    // -1 for a missing or unknown name.
    int32_t ReadEnum(std::string_view AName, PTypeInfo ATypeInfo) override;
    // ADefault for a missing name, -1 for an unknown one.
    int32_t ReadEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) override;
    // ADefault for a missing or unknown name.
    int32_t ReadEnumDef(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) override;
    TKWVarArrayPtr ReadVarArray(std::string_view AName) override;
    int64_t ReadRawData(std::string_view AName, TStream& AStream) override;
    int64_t ReadRawData(std::string_view AName, void* ABuffer, int64_t ACount) override;
    std::vector<uint8_t> ReadRawData(std::string_view AName) override;
    // A missing nested tree / block is created under that name and returned.
    IKWDataPtr ReadKWData(std::string_view AName) override;
    IKWDataPtr ReadKWData(const TGUID& AName) override;
    IKWMemPtr ReadKWMem(std::string_view AName) override;

    // --- Writes by name: replace in place (keeping the stored name) or append
    void WriteBoolean(std::string_view AName, bool AValue) override;
    void WriteInt8(std::string_view AName, int8_t AValue) override;
    void WriteInt16(std::string_view AName, int16_t AValue) override;
    void WriteInteger(std::string_view AName, int32_t AValue) override;
    void WriteInt64(std::string_view AName, int64_t AValue) override;
    void WriteDouble(std::string_view AName, double AValue) override;
    void WriteDateTime(std::string_view AName, double AValue) override;
    void WriteUTCTime(std::string_view AName, int64_t AValue) override;
    void WriteInt8Array(std::string_view AName, std::vector<int8_t> AValue) override;
    void WriteInt16Array(std::string_view AName, std::vector<int16_t> AValue) override;
    void WriteString(std::string_view AName, std::string_view AValue) override;
    void WriteText(std::string_view AName, std::string_view AValue) override;
    void WriteText(std::string_view AName, std::u16string_view AValue) override;
    void WriteGUID(std::string_view AName, const TGUID& AValue) override;
    void WriteEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t AOrdinal) override;
    void WriteVarArray(std::string_view AName, TKWVarArrayPtr AValue) override;
    // From the stream's position to its end / up to ACount bytes (as many as it delivers).
    void WriteRawData(std::string_view AName, TStream& AStream) override;
    void WriteRawData(std::string_view AName, TStream& AStream, int64_t ACount) override;
    void WriteRawData(std::string_view AName, const void* ABuffer, int64_t ACount) override;
    void WriteRawData(std::string_view AName, const std::vector<uint8_t>& ABytes) override;
    // nil removes the item.
    void WriteKWData(std::string_view AName, IKWDataPtr AValue) override;
    IKWDataPtr WriteKWData(std::string_view AName) override;
    void WriteKWData(const TGUID& AName, IKWDataPtr AValue) override;
    IKWDataPtr WriteKWData(const TGUID& AName) override;
    void WriteKWMem(std::string_view AName, IKWMemPtr AMem) override;
    IKWMemPtr WriteKWMem(std::string_view AName) override;

    // --- Search by value: the first item of that type with an equal value, else -1
    int32_t IndexOfGUID(const TGUID& AValue) override;
    int32_t IndexOfInt8(int8_t AValue) override;
    int32_t IndexOfInt16(int16_t AValue) override;
    int32_t IndexOfInteger(int32_t AValue) override;
    int32_t IndexOfInt64(int64_t AValue) override;
    int32_t IndexOfString(std::string_view AValue) override;
    int32_t IndexOfText(std::string_view AValue) override;
    bool GUIDExists(const TGUID& AValue) override;
    bool Int8Exists(int8_t AValue) override;
    bool Int16Exists(int16_t AValue) override;
    bool IntegerExists(int32_t AValue) override;
    bool Int64Exists(int64_t AValue) override;
    bool StringExists(std::string_view AValue) override;
    bool TextExists(std::string_view AValue) override;

    // --- Structure
    bool ContainsTextItems() override;
    bool Exists(std::string_view AName) override;
    bool Exists(const TGUID& AName) override;
    int32_t IndexOf(std::string_view AName) override;
    int32_t IndexOf(const TGUID& AName) override;
    void Rename(int32_t AIndex, std::string_view ANewName) override;
    bool Rename(std::string_view AOldName, std::string_view ANewName) override;
    void AppendDataFrom(const IKWDataPtr& ASource) override;
    void Assign(const IKWDataPtr& ASource) override;
    IKWDataPtr Clone() override;
    void Pack() override;
    bool IsPacked() override;
    void Clear() override;
    void Sort() override;
    IKWDataPtr ExtractData(std::string_view AName) override;
    IKWDataPtr ExtractData(const std::vector<std::string>& ANames) override;
    int32_t Remove(std::string_view AName) override;
    int32_t Remove(const TGUID& AName) override;
    void Delete(int32_t AIndex) override;
    bool CompareGUIDList(const std::vector<TGUID>& AGUIDs) override;

    // --- Stream, packed and file forms
    void LoadFromFile(const std::string& AFileName) override;
    // Reads one tree at the stream's position and leaves the stream after its terminator. Nested
    // trees at the end of a name path of APackedFilter stay packed when ALeavePacked.
    void LoadFromStream(TStream& AStream, bool ALeavePacked, int32_t AFilterLevel,
                                const TKWPackedFilter& APackedFilter) override;
    void LoadFromStream(TStream& AStream) override;
    void LoadFromString(std::string_view AText) override;
    void LoadFromBytes(const std::vector<uint8_t>& ABytes) override;
    void LoadFromBuffer(const void* AData, int64_t ACount) override;
    void LoadFromKWMem(const IKWMemPtr& AMem) override;
    void SaveToFile(const std::string& AFileName, bool AUseWriteThroughMode = false) override;
    void SaveToStream(TStream& AStream) override;
    std::string SaveToString() override;
    std::vector<uint8_t> SaveToBytes() override;
    IKWMemPtr SaveToKWMem() override;
    // Saves the file form and returns the file name (an empty name: a new "KWD*.kwd" file in the
    // temporary directory).
    std::string Dump(const std::string& AFileName) override;
    std::string Show(const std::string& ADumpFileName) override;

    // Walks one tree at the stream's position without building it and returns its length
    // (terminator included), leaving the stream after it.
    static int64_t TestLoadFromStreamAndGetSize(TStream& AStream);
    static void SaveEmptyKWDataToStream(TStream& AStream);

    // The binary stream into ABuffer, which holds exactly GetSize() bytes (EKWDataException when
    // the tree does not fit it).
    void SaveToBuffer(void* ABuffer, int64_t ASize);
    // A block left out of a SaveToBuffer: its place in the stream, and the bytes that belong there.
    struct TOutsidePart {
        size_t Offset;
        const uint8_t* Data;
        size_t Size;
    };
    // SaveToBuffer that leaves out the payloads of up to AMaxParts raw items of at least AMinSize
    // bytes: their places in ABuffer stay unwritten, and AParts lists them in stream order, so that
    // they can be sent from where they lie. Valid until the tree changes.
    void SaveToBuffer(void* ABuffer, int64_t ASize, size_t AMinSize, size_t AMaxParts, std::vector<TOutsidePart>& AParts);
    // LoadFromStream over bytes in memory, without a stream around them.
    void LoadFromBuffer(const void* AData, int64_t ACount, bool ALeavePacked, const TKWPackedFilter& APackedFilter);

    // The name of item AIndex without a copy; valid until the tree changes.
    std::string_view NameView(int32_t AIndex);

    int32_t Capacity() const { return FCapacity; }
    void Initialize() override;
    void Finalize() override;
    void FinalizeIdle(TKWInterfacePool& APool) override;
    int32_t IdleObjectsHeld() const override;

protected:
    ~TKWData() override;

private:
    friend struct TKWDataReader;
    friend struct TKWDataWriter;
    class TReentrantLock {
    public:
        void lock();
        void unlock();

    private:
        std::mutex FMutex;
        std::atomic<std::thread::id> FOwner{};
        int32_t FCounter = 0;
    };

    // Items access: unpacks a packed tree first.
    void Need() {
        if (FPacked.load(std::memory_order_acquire)) Unpack();
    }
    void Unpack();
    // Ends the items; a small block stays for the next fill, and so do the nested trees only this
    // tree held and the buffers of short strings, as spares of AKeeper (nil: none are kept).
    void ClearItems(TKWData* AKeeper);
    void ClearItems() { ClearItems(this); }
    void FreeItems();
    // Takes ATree, cleared, as a spare when this tree alone holds it (true: taken, ATree is nil).
    bool KeepTree(IKWDataPtr& ATree);
    void DropSpares();
    void SetCapacity(int32_t ANewCapacity);
    void Grow();
    TKWDataItem& Append(std::string_view AName);
    TKWDataItem& NewItem();
    // AName into AItemName; a long one is copied into this tree's name chunks (only for trees
    // that are filled whole after a clear: the chunks are given back when the items end).
    void SetChunkedName(TKWDataItemName& AItemName, const char* AName, size_t ALength);
    char* NameRoom(size_t ASize);
    // One chunk just large enough for the long names of ASize bytes (each with its terminator)
    // that are about to come, unless the newest chunk has that room: a level whose names are
    // known (read from a stream, copied from a tree) then takes one small block, not the
    // first-sized one a tree filled name by name starts with.
    void ReserveNames(size_t ASize);
    bool HasNameRoom(size_t ASize) const { return FNameChunks && FNameChunks->Size - FNameUsed >= ASize; }
    void NewNameChunk(size_t ASize);
    void FreeNameChunks(bool AKeepSmall);
    // An item whose payload is built in place from AArgs (no reset of an empty payload first).
    template <class... A>
    TKWDataItem& EmplaceItem(TKWDataType AType, uint8_t AExtra, A&&... AArgs) {
        if (FCount == FCapacity) Grow();
        TKWDataItem* item = new (&FList[FCount])
            TKWDataItem{TKWDataItemName(), TKWDataValue{AType, AExtra, TKWDataValue::TPayload(std::forward<A>(AArgs)...)}};
        ++FCount;
        return *item;
    }
    TKWDataItem& ItemForWrite(std::string_view AName);
    int32_t Find(std::string_view AName) const;
    // Find through the index of names: false when it cannot answer (the tree is small, searched
    // once only since it last changed, or holds one name in several cases), and the scan decides.
    bool FindIndexed(std::string_view AName, int32_t& AIndex) const;
    // Ends the index: items were removed, renamed or reordered.
    void DropIndex();
    void CheckIndex(int32_t AIndex, const char* ARoutine) const;
    const TKWDataValue* Typed(int32_t AIndex, TKWDataType AType, const char* ARoutine);
    IKWDataPtr NewTree();
    IKWMemPtr NewMem(int64_t ASize);
    int64_t ItemsSize() const;

    // Also taken by a search that builds the index of names.
    mutable TReentrantLock FLock;
    TKWHeapMem FByteStream;
    std::atomic<bool> FPacked{false};
    bool FPacking = false;
    // FSpareTrees[0, FDetachedSpares): spares kept while idle, without their pool reference.
    int32_t FDetachedSpares = 0;
    IKWHeapPtr FHeap;  // the heap FList lives on
    TKWDataItem* FList = nullptr;
    int32_t FCapacity = 0;
    int32_t FAllocated = 0;  // items the block FList has room for (at least FCapacity)
    int32_t FCount = 0;
    // Taken by the next read into this tree for its nested trees and string values at any level.
    std::vector<IKWDataPtr> FSpareTrees;
    std::vector<std::string> FSpareStrings;
    // The pool the tree was last handed out from (compared only: its reference is FPool, which
    // is nil while the tree is idle).
    IKWInterfacePool* FHomePool = nullptr;
    // The chunks of long names (newest first, each a TNameChunk followed by its bytes) and the
    // bytes used of the newest.
    struct TNameChunk {
        TNameChunk* Next;
        size_t Size;
    };
    TNameChunk* FNameChunks = nullptr;
    size_t FNameUsed = 0;
    // The length of the last stream read into or written from this tree: only chooses how the
    // next write is done.
    std::atomic<int64_t> FSizeHint{0};
    // The index of names of a large tree searched by name (a site's lists, keyed by ID): it
    // covers the items [0, FIndexed), and items appended since are added by the next search.
    // Searches of a tree that does not change may run at once on several threads: they read it
    // without a lock once it covers every item, and build or extend it under FLock.
    struct TNameIndex;
    mutable std::atomic<TNameIndex*> FIndex{nullptr};
    mutable std::atomic<int32_t> FIndexed{0};
    // Searches since the index was last dropped: a single one does not pay for building it.
    mutable std::atomic<int32_t> FUnindexedSearches{0};
};

// Trees from the default pool / from APool (nil: the default pool).
IKWDataPtr CreateKWData();
IKWDataPtr CreateKWDataFromPool(const IKWDataPoolPtr& APool);
IKWDataPtr CreateKWDataFromStream(TStream& AStream, const IKWDataPoolPtr& APool = nullptr, bool ALeavePacked = false,
                                  const TKWPackedFilter& APackedFilter = {});
IKWDataPtr CreateKWDataFromBytes(const std::vector<uint8_t>& ABytes);
IKWDataPtr CreateKWDataFromFile(const std::string& AFileName);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case: the name of an item keyed by a GUID.
std::string GUIDToName(const TGUID& AGUID);
std::string GUIDToAnsiString(const TGUID& AGUID);
// Raises EConvertError for a malformed text.
TGUID AnsiStringToGUID(std::string_view AText);

}  // namespace kw
