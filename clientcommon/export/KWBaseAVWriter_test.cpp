/*
 * Checks the small helpers directly, then drives real AVI, MP4 and WAV writers through the ways
 * making or filling the partial file can fail. Kinds() wraps each writer in a function that takes
 * a target path, feeds it data, closes it and returns the first bad result with the error number.
 * The failure tests loop over these kinds, so a new writer added there is put through all of them.
 * Each pass uses its own scratch folder, which lets a test judge leftovers by looking at the
 * folder.
 */
#include "clientcommon/export/KWBaseAVWriter.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "clientcommon/export/KWAudioFileWriter.h"
#include "clientcommon/export/KWAviWriter.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "common/KWTestFileLimit.h"

using namespace kw;

namespace {

// 'Q' is 0x51, 'Z' 0x5A, 'V' 0x56 and '1' 0x31, so the number reads backwards in hex while its
// bytes in little-endian memory spell QZV1.
TEST(KWBaseAVWriterTest, FourCCKeepsTheFirstCharacterInTheLowestByte) {
    EXPECT_EQ(MakeFourCC('Q', 'Z', 'V', '1'), 0x31565A51u);  // as ffprobe shows the codec tag
    EXPECT_EQ(MakeFourCC('v', 'i', 'd', 's'), 0x73646976u);
}

// The suffix counts only at the end and in this exact case, and a name that is nothing but the
// suffix becomes empty.
TEST(KWBaseAVWriterTest, TrackTitlesDropTheAudioSuffix) {
    std::pair<const char*, const char*> cases[] = {
        {"Door mic (Audio)", "Door mic"}, {"  Yard (Audio)  ", "Yard"}, {"Hall (audio)", "Hall (audio)"},
        {"(Audio)", ""}, {"Gate (Audio) 2", "Gate (Audio) 2"}};
    for (auto& [in, out] : cases) EXPECT_EQ(AudioTrackTitle(in), out) << in;
}

TEST(KWBaseAVWriterTest, PayloadBehindTheWrapperOrTheFrameHeader) {
    using namespace kw::exporttest;
    const std::vector<uint8_t> one{0xAB};
    // Offset and Size follow from the block lengths: 16 + 1 bytes leave 1 after the wrapper, 16 +
    // 100 leave 4 after a 112-byte header, and 112 + 9 leave 9.
    struct {
        const char* Name;
        std::vector<uint8_t> Block;
        size_t Offset, Size;
    } cases[] = {
        {"FRM with one payload byte", WrapFRM(0x8002, 2, 2, one), 16, 1},
        {"16-byte FRM block is no wrapper and too short for a header", WrapFRM(0x8002, 2, 2, {}), 0, 0},
        {"FRM of an own format is read as a header frame", WrapFRM(0x7FFF, 2, 2, std::vector<uint8_t>(100, 1)), 112, 4},
        {"own header", WrapOwnHeader(6, 2, 2, std::vector<uint8_t>(9, 1)), 112, 9},
        {"shorter than a header", std::vector<uint8_t>(50, 0), 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // VideoFormat stays 0 even for wrapped blocks, because UnpackVideoPayload takes the format
        // from the block's own bytes.
        TKWExportVideoFrame f{0, true, 1, c.Block};
        TKWPayload p = UnpackVideoPayload(f);
        EXPECT_EQ(p.Size, c.Size);
        // An empty payload has a null Data pointer, so the offset is compared only when there are
        // bytes. The comparison uses f.Data since f holds its own copy of the block.
        if (c.Size) {
            EXPECT_EQ(p.Data, f.Data.data() + c.Offset);
        }
    }
}

}  // namespace

namespace partialfiles {

using namespace kw::exporttest;

// Must not be zero: the base video writer takes an FFirstPacket of 0 to mean that no origin is set
// yet.
constexpr TUTCTime kT0 = 13'400'000'000'000;
const TGUID kMic = KW_GUID("{0B0E0A0D-1111-2222-3333-444455556666}");

// One writer of each kind, given a few seconds of its data and closed: the first result that was
// not erOk (erOk when all were) and the writer's WriteError.
struct TWriterKind {
    const char* Name;
    const char* Extension;
    std::function<std::pair<TKWExportResult, int>(const std::string&)> Run;
};

std::vector<TWriterKind> Kinds() {
    // Close runs even after a failed add, and WriteError is read after it so that errors met while
    // closing are included. The earlier failure wins as the result. The writer lambdas capture
    // this one by value because they outlive the call to Kinds.
    const auto finish = [](TKWBaseAVWriter& AWriter, TKWExportResult AAdded) {
        const TKWExportResult closed = AWriter.Close();
        return std::pair{AAdded != erOk ? AAdded : closed, AWriter.WriteError()};
    };
    return {
        {"avi", ".avi",
         [finish](const std::string& ATarget) {
             TKWAviCompressOptions o;
             o.fccType = MakeFourCC('v', 'i', 'd', 'c');
             o.fccHandler = KWSystemCodecFourCC;
             TKWAviWriter w(ATarget, 25, 0, &o, {});
             TKWExportResult added = erOk;
             // 50 pictures 40 ms apart make two seconds of video, and the loop stops at the first
             // failure.
             for (int i = 0; i < 50 && added == erOk; ++i)
                 added = w.AddFrame(std::vector<uint8_t>(320 * 240 * 4, uint8_t(i)), 320, 240, kT0 + i * 40);
             return finish(w, added);
         }},
        {"mp4", ".mp4",
         [finish](const std::string& ATarget) {
             TKWMp4Writer w(ATarget, 25, 0, {}, {});
             TKWExportResult added = erOk;
             for (auto& p : EncodeVideo("libx264", 320, 240, 25, 0)) {
                 TKWExportVideoFrame f;
                 f.VideoFormat = 0x8002;
                 f.KeyFrame = p.Key;
                 // Pts counts frames at 25 per second, so the last of the 25 pictures, Pts 24, is
                 // stamped 960 ms after kT0.
                 f.ImageTime = kT0 + p.Pts * 40;
                 f.Data = WrapFRM(0x8002, 320, 240, p.Bytes);
                 if (added == erOk) added = w.AddFrame(f, nullptr);
             }
             return finish(w, added);
         }},
        {"wav", ".wav",
         [finish](const std::string& ATarget) {
             // G.711 takes one byte per sample, so 8000 bytes at 8000 Hz last one second, which
             // matches the 1000 ms step of the loop below.
             auto muLaw = [](TUTCTime ATime) {
                 return Create<TKWAudioFrame, IKWAudioFrame>(ATime, TKWAudioFrameID(1),
                                                             TKWAudioFormat{acG711_PCMU, 8000, 64000, {}},
                                                             std::vector<uint8_t>(8000, 0x55));
             };
             TKWWAVAudioFileCreator w(ATarget, {AudioSource(kMic, "Door mic (Audio)")}, {{kMic, {muLaw(kT0)}}});
             TKWExportResult added = erOk;
             for (int s = 0; s < 40 && added == erOk; ++s)
                 added = w.AddAudioFrame(kMic, {muLaw(kT0 + s * 1000)}, kT0, kT0 + 60000);
             return finish(w, added);
         }},
    };
}

// Opening follows symbolic links, and a file that cannot be opened reads as an empty string.
std::string Contents(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The partial file is made new: a link planted at its name is not written through (its target
// keeps its bytes, the link stays), a file already there is neither replaced nor removed, and the
// export fails with the reason.
TEST(KWBaseAVWriterTest, ThePartialFileIsMadeNewNeverThroughALinkOrOverAFile) {
    for (const TWriterKind& kind : Kinds()) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(kind.Name) + (link ? ": a link" : ": a file"));
            TScratchDir dir;
            const std::string target = dir.File(std::string("export") + kind.Extension), part = target + ".part";
            const std::string outside = dir.File("outside.txt");
            // The temporary stream is closed at the end of the statement, so the bytes are on file
            // before the writer runs.
            std::ofstream(outside) << "the user's own file";
            if (link)
                std::filesystem::create_symlink(outside, part);
            else
                std::ofstream(part) << "another export's part";
            const auto [result, error] = kind.Run(target);
            EXPECT_NE(result, erOk);
            EXPECT_EQ(error, EEXIST) << std::strerror(error);
            EXPECT_EQ(Contents(outside), "the user's own file");
            // In the link case the link must still be there; in the file case the name must not
            // have turned into one, and the bytes are compared next.
            EXPECT_EQ(std::filesystem::is_symlink(part), link);
            if (!link) {
                EXPECT_EQ(Contents(part), "another export's part");
            }
            // symlink_status does not follow links, so even a dangling link left under the target
            // name would fail this check.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        }
    }
}

// In a read-only folder (a read-only bind mount in a mount namespace of a child of its own) the
// export fails with the system's reason and nothing appears.
TEST(KWBaseAVWriterTest, AReadOnlyFolderFailsWithTheSystemsReason) {
    for (const TWriterKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        TScratchDir dir;
        const std::string folder = dir.File("ro");
        std::filesystem::create_directories(folder);
        // The mounts are made in a child process so that they vanish with it and the test process
        // keeps its own view of the folder.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Order matters: mounts are made private first so that nothing spreads to the parent,
            // then the folder is bound onto itself to become a mount point, and only that can be
            // remounted read-only.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(100);  // no mount namespace here
            // The folder already exists, so creating it succeeds and the failure comes from making
            // the partial file. The child leaves through _exit, which runs no destructors, so the
            // scratch folder stays for the parent to inspect and remove.
            const auto [result, error] = kind.Run(folder + "/export" + kind.Extension);
            ::_exit(result == erOk ? 101 : error == EROFS ? 0 : 102);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // The skip returns from the whole test, so the remaining kinds are not tried either.
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no read-only bind mount can be made here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "101: the export succeeded; 102: another reason";
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    EXPECT_STREQ(std::strerror(EROFS), "Read-only file system");  // what the export's message then says
}

// Under a file-size limit the write fails with EFBIG (the limit's SIGXFSZ ignored here, as the
// export manager holds it back) and no partial file stays.
TEST(KWBaseAVWriterTest, AFileSizeLimitLeavesNoPartialFile) {
    for (const TWriterKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        TScratchDir dir;
        const std::string target = dir.File(std::string("export") + kind.Extension);
        std::pair<TKWExportResult, int> run;
        {
            // The inner block ends the limit's lifetime before the checks, while run is declared
            // outside it to keep the result.
            TKWTestFileSizeLimit limit(20000);
            run = kind.Run(target);
        }
        EXPECT_NE(run.first, erOk);
        // The target's parent is the scratch folder itself, so being empty rules out both the
        // target and its .part file.
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(target).parent_path())) << dir.Names().size();
    }
}

}  // namespace partialfiles
