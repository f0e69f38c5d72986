/*
 * Connects libjpeg to C++ exceptions and byte vectors. The setup functions at the end install the
 * callbacks above them, which the library then calls while it codes or decodes. Source and
 * destination live in the JPEG object's permanent pool and go with it, so the object must be
 * created first, with the error manager already in place.
 */
#include "legacy/lib1x/codec/JpegGlue.h"

#include <jerror.h>

#include "legacy/lib1x/base/Runtime.h"

namespace NCompress::NKWVideoCodec {
namespace {

[[noreturn]] void ThrowingErrorExit(j_common_ptr cinfo) {
  // Leaves the object reusable: the image's memory freed and the object back at its start state.
  jpeg_abort(cinfo);
  // libjpeg does not expect error_exit to return, so the throw is the only way out.
  throw NBase::EException(kJpegLibraryError);
}

// ---- Source ----
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
// TRUE tells the library that data arrived, so it does not suspend.
boolean FillInput(j_decompress_ptr cinfo) {
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}
void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0)
    return;
  jpeg_source_mgr* src = cinfo->src;
  // With 10 bytes left, a skip of 14 takes those 10, then a refill of 2, then the last 2.
  while (static_cast<size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    FillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

// ---- Destination ----
struct TVectorDestination {
  // Must stay first: the library's pointer to it is cast back to the whole struct.
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* buffer;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TVectorDestination*>(cinfo->dest);
  // The floor also keeps the doubling in GrowDestination from starting at zero.
  if (d->buffer->size() < 4096)
    d->buffer->resize(4096);
  d->pub.next_output_byte = d->buffer->data();
  d->pub.free_in_buffer = d->buffer->size();
}
boolean GrowDestination(j_compress_ptr cinfo) {
  // Called with the whole buffer full (free_in_buffer is not to be trusted here).
  auto* d = reinterpret_cast<TVectorDestination*>(cinfo->dest);
  const size_t used = d->buffer->size();
  d->buffer->resize(used * 2);
  // The resize may move the bytes, so the pointer is set anew: 4096 full bytes become 8192, with
  // writing resumed at 4096.
  d->pub.next_output_byte = d->buffer->data() + used;
  d->pub.free_in_buffer = d->buffer->size() - used;
  return TRUE;
}
void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TVectorDestination*>(cinfo->dest);
  d->buffer->resize(d->buffer->size() - d->pub.free_in_buffer);
}

} // namespace

void SetupJpegErrorManager(jpeg_error_mgr& manager) {
  jpeg_std_error(&manager);
  manager.error_exit = ThrowingErrorExit;
}

void SetJpegMemorySource(j_decompress_ptr cinfo, const uint8_t* data, size_t length) {
  if (cinfo->src == nullptr)
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
  jpeg_source_mgr* src = cinfo->src;
  src->init_source = InitSource;
  src->fill_input_buffer = FillInput;
  src->skip_input_data = SkipInput;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = TermSource;
  src->next_input_byte = data;
  src->bytes_in_buffer = length;
}

void SetJpegVectorDestination(j_compress_ptr cinfo, std::vector<uint8_t>& buffer) {
  // An existing destination is taken for one made here, so do not mix with jpeg_mem_dest.
  if (cinfo->dest == nullptr)
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TVectorDestination)));
  auto* d = reinterpret_cast<TVectorDestination*>(cinfo->dest);
  d->pub.init_destination = InitDestination;
  d->pub.empty_output_buffer = GrowDestination;
  d->pub.term_destination = TermDestination;
  d->buffer = &buffer;
}

} // namespace NCompress::NKWVideoCodec
