#include "tools/lpr-plates/jpeg_frame.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace kwlib::lprplates {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the decoder's setjmp with the message kept.
struct JumpingError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JumpingError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// A corrupt-data warning is a frame cut short or damaged: refused, not read as gray filler.
void EmitMessage(j_common_ptr info, int level) {
    if (level < 0) ErrorExit(info);
}

// Only plain C objects live between setjmp and the jumps back to it (no destructors skipped).
bool Decode(FILE* file, CLPImage& image, char* message) {
    jpeg_decompress_struct info;
    JumpingError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ErrorExit;
    err.mgr.emit_message = EmitMessage;
    err.message[0] = '\0';
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, sizeof err.message);
        jpeg_destroy_decompress(&info);
        image.Release();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (info.image_width > kMaxJpegSide || info.image_height > kMaxJpegSide) {
        std::snprintf(message, JMSG_LENGTH_MAX, "a picture of %u x %u is not read (at most %u a side)",
                      info.image_width, info.image_height, kMaxJpegSide);
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    if (info.output_components != 1 || !image.Create(info.output_width, info.output_height)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "no image of %u x %u can be had", info.output_width,
                      info.output_height);
        jpeg_destroy_decompress(&info);
        image.Release();
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.Row(info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool LoadJpegGray(const char* path, CLPImage& image, std::string& error) {
    image.Release();
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = Decode(file, image, message);
    std::fclose(file);
    if (!ok) error = std::string(path) + ": " + message;
    return ok;
}

}  // namespace kwlib::lprplates
