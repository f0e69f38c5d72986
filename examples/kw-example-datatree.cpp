// kw-example-datatree: the foundation's data tree at work. It builds a tree (a registered-procedure
// request, as the client sends one), saves it in the file form (the tree and its Adler-32),
// reads the file back, prints the tree and checks that it reads back byte for byte. The data
// tree is a foundation unit, not part of the SDK's object model: this example is built in the
// SDK's source tree and links the foundation's static library, not the SDK's shared library.
//
//   kw-example-datatree [--help] [--out DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/KWData.h"

namespace {

namespace fs = std::filesystem;

const char* const cUsage =
    "usage: kw-example-datatree [--help] [--out DIR]\n"
    "Builds a data tree of the SDK's foundation (a registered-procedure request), saves it in the\n"
    "file form as DIR/kw-example-datatree.kwd (default: the current directory), reads the file\n"
    "back, prints the tree and checks that it reads back unchanged; the file is kept.\n"
    "The data tree is not part of the SDK's object model: this program is built in the SDK's\n"
    "source tree against the foundation's static library (kw_common), not the SDK library.\n"
    "exit codes: 0 done, 1 the file could not be written or read back unchanged, 2 wrong arguments\n";

void Print(const kw::IKWDataPtr& tree, int indent) {
    for (int32_t i = 0; i < tree->GetCount(); ++i) {
        std::string name = tree->GetName(i);
        kw::TKWDataType type = tree->GetDataTypeByIndex(i);
        std::printf("%*s%s (%s)%s", indent, "", name.empty() ? "-" : name.c_str(), kw::GetKWDataTypeText(type).c_str(),
                    type == kw::dtKWData ? "" : ": ");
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

int main(int argc, char** argv) {
    fs::path out = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(cUsage, stdout);
            return 0;
        }
        if (arg == "--out" && i + 1 < argc && argv[i + 1][0] != '\0') {
            out = argv[++i];
            continue;
        }
        std::fprintf(stderr, "kw-example-datatree: %s (see --help)\n",
                     arg == "--out" ? "--out needs a value" : ("unknown argument " + arg).c_str());
        return 2;
    }
    std::error_code error;
    out = fs::absolute(out, error).lexically_normal();
    fs::create_directories(out, error);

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

    const std::string file = (out / "kw-example-datatree.kwd").string();
    try {
        request->SaveToFile(file);
        kw::IKWDataPtr loaded = kw::CreateKWDataFromFile(file);
        std::printf("%s: %lld bytes of tree + 4 bytes of Adler-32\n", file.c_str(), static_cast<long long>(loaded->GetSize()));
        Print(loaded, 2);
        if (loaded->SaveToBytes() != request->SaveToBytes()) {
            std::fprintf(stderr, "kw-example-datatree: %s does not read back as it was written\n", file.c_str());
            return 1;
        }
        std::printf("read back unchanged\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw-example-datatree: %s: %s\n", file.c_str(), e.what());
        return 1;
    }
    return 0;
}
