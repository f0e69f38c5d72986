// Shows the foundation at work: builds a data tree, saves it in the file form, reads it back and
// prints it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/KWData.h"

namespace {

void Print(const kw::IKWDataPtr& tree, int indent) {
    for (int32_t i = 0; i < tree->GetCount(); ++i) {
        std::string name = tree->GetName(i);
        kw::TKWDataType type = tree->GetDataTypeByIndex(i);
        std::printf("%*s%s (%s): ", indent, "", name.empty() ? "-" : name.c_str(), kw::GetKWDataTypeText(type).c_str());
        switch (type) {
            case kw::dtBoolean: std::printf("%s\n", tree->ReadBoolean(i) ? "true" : "false"); break;
            case kw::dtInteger: std::printf("%d\n", tree->ReadInteger(i)); break;
            case kw::dtInt64:
            case kw::dtUTCTime: std::printf("%lld\n", static_cast<long long>(type == kw::dtInt64 ? tree->ReadInt64(i) : tree->ReadUTCTime(i))); break;
            case kw::dtDouble: std::printf("%g\n", tree->ReadDouble(i)); break;
            case kw::dtString: std::printf("\"%s\"\n", tree->ReadString(i).c_str()); break;
            case kw::dtText: std::printf("\"%s\"\n", tree->ReadText(i).c_str()); break;
            case kw::dtGUID: std::printf("%s\n", tree->ReadGUID(i).ToString().c_str()); break;
            case kw::dtRawData: std::printf("%lld bytes\n", static_cast<long long>(tree->GetRawDataSizeByIndex(i))); break;
            case kw::dtKWData:
                std::printf("\n");
                Print(tree->ReadKWData(i), indent + 2);
                break;
            default: std::printf("...\n"); break;
        }
    }
}

}  // namespace

int main() {
    kw::IKWDataPtr request = kw::CreateKWData();
    request->WriteGUID("ComponentID", kw::TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    request->WriteString("ProcName", "GetDeviceList");
    request->WriteInteger("Timeout", 300000);
    kw::IKWDataPtr data = request->WriteKWData("Data");
    data->WriteBoolean("IncludeDisabled", true);
    data->WriteText("Filter", std::string_view("Entr\xC3\xA9" "e"));
    data->WriteDouble("Ratio", 4.0 / 3.0);
    const uint8_t thumbnail[16] = {0xFF, 0xD8, 0xFF};
    data->WriteRawData("Thumbnail", thumbnail, sizeof thumbnail);

    std::string file = (std::filesystem::temp_directory_path() / "kw-example-datatree.kwd").string();
    request->SaveToFile(file);
    kw::IKWDataPtr loaded = kw::CreateKWDataFromFile(file);
    std::printf("%s: %lld bytes of tree + 4 bytes of Adler-32\n", file.c_str(), static_cast<long long>(loaded->GetSize()));
    Print(loaded, 2);
    std::filesystem::remove(file);
    return loaded->SaveToBytes() == request->SaveToBytes() ? 0 : 1;
}
