// HEIC encoding through libheif's HEVC encoder (x265 in Debian's libheif): BGR or BGRA rows become
// an interleaved RGB(A) image; --quality is the encoder's lossy quality, lossless asks it for
// lossless coding. The ICC profile, EXIF and XMP are added to the file, assembled in memory and
// written at the end.
#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {
namespace {

// Copies the view into a libheif image, encodes it with the HEVC encoder, attaches the metadata to
// the result and writes the finished container in one go. The order is fixed by what each step
// feeds: the colour profile and orientation must be set before encoding, while EXIF and XMP need
// the handle that encoding returns. The FILE* is untouched until the last step, so an earlier
// failure leaves it without output. libheif objects sit in owners that release them on every
// return.
struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* profile) const { heif_nclx_color_profile_free(profile); }
};
struct EncodingOptionsDeleter {
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// Anything other than lack of memory is reported as EncoderFailed; a failed write is told apart
// through FileSink instead.
EncodeStatus StatusOf(const heif_error& error) {
  if (error.code == heif_error_Ok) return EncodeStatus::Ok;
  return error.code == heif_error_Memory_allocation_error ? EncodeStatus::OutOfMemory : EncodeStatus::EncoderFailed;
}

struct FileSink {
  std::FILE* file;
  bool failed = false;
};

// The returned error tells libheif that the write failed, and the flag lets EncodeHeif report
// WriteFailed where StatusOf would give EncoderFailed.
heif_error WriteToFile(heif_context*, const void* data, std::size_t size, void* userData) {
  auto* sink = static_cast<FileSink*>(userData);
  if (std::fwrite(data, 1, size, sink->file) != size) {
    sink->failed = true;
    return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
  }
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

EncodeStatus EncodeHeif(const ImageView& view, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  if (!CanEncodeHeic()) return EncodeStatus::Unsupported;
  // HEVC pictures are at most 16888 pixels a side at the highest level; libheif does not tile.
  if (view.width > 16384 || view.height > 16384) return EncodeStatus::TooLarge;
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return EncodeStatus::OutOfMemory;
  heif_encoder* made = nullptr;
  // A missing encoder is reported as Unsupported, whatever error libheif gives for it.
  if (const heif_error error = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &made);
      error.code != heif_error_Ok)
    return EncodeStatus::Unsupported;
  std::unique_ptr<heif_encoder, EncoderDeleter> encoder(made);
  const bool alpha = view.layout == PixelLayout::Bgra32;
  // The chroma setting keeps colour at full resolution, where subsampling would already lose
  // detail before HEVC coding starts. In the lossy branch the quality is brought into 1 to 100, so
  // 0 becomes 1 and 150 becomes 100.
  if (options.lossless) {
    // Lossless needs every chroma sample and the identity matrix (below), not just a lossless HEVC.
    if (heif_encoder_set_lossless(encoder.get(), 1).code != heif_error_Ok ||
        heif_encoder_set_parameter(encoder.get(), "chroma", "444").code != heif_error_Ok)
      return EncodeStatus::EncoderFailed;
  } else if (heif_encoder_set_lossy_quality(encoder.get(), std::clamp(options.quality, 1, 100)).code != heif_error_Ok) {
    return EncodeStatus::EncoderFailed;
  }

  heif_image* created = nullptr;
  if (const heif_error error = heif_image_create(static_cast<int>(view.width), static_cast<int>(view.height),
                                                 heif_colorspace_RGB,
                                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                 &created);
      error.code != heif_error_Ok)
    return StatusOf(error);
  std::unique_ptr<heif_image, ImageDeleter> image(created);
  // Interleaved RGB(A) lives in a single plane, with 8 bits for each sample rather than for the
  // whole pixel.
  if (const heif_error error = heif_image_add_plane(image.get(), heif_channel_interleaved,
                                                    static_cast<int>(view.width), static_cast<int>(view.height), 8);
      error.code != heif_error_Ok)
    return StatusOf(error);
  // libheif picks the stride of its plane and may pad the rows, so source and target rows are each
  // found with their own stride.
  int planeStride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &planeStride);
  if (plane == nullptr) return EncodeStatus::OutOfMemory;
  const std::size_t channels = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < view.height; ++y) {
    const std::uint8_t* in = view.pixels + static_cast<std::size_t>(y) * view.stride;
    std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(planeStride);
    for (std::uint32_t x = 0; x < view.width; ++x, in += channels, out += channels) {
      // The view holds BGR and libheif expects RGB, so the first and third bytes change places;
      // alpha stays fourth.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (alpha) out[3] = in[3];
    }
  }
  // The profile is attached to the image before encoding, because the encode call takes it from
  // there into the file.
  if (!metadata.icc.empty() &&
      heif_image_set_raw_color_profile(image.get(), "prof", metadata.icc.data(), metadata.icc.size()).code != heif_error_Ok)
    return EncodeStatus::EncoderFailed;

  std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> encoding(heif_encoding_options_alloc());
  if (!encoding) return EncodeStatus::OutOfMemory;
  encoding->save_alpha_channel = alpha ? 1 : 0;
  // The encoding options only borrow this profile through a raw pointer, so it has to live until
  // heif_context_encode_image has returned.
  std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx;
  if (options.lossless) {
    nclx.reset(heif_nclx_color_profile_alloc());
    if (!nclx) return EncodeStatus::OutOfMemory;
    // With this matrix the green, blue and red samples are coded as they are. A conversion to
    // YCbCr would round them and the result would no longer be exact, even with lossless HEVC. The
    // full range flag likewise keeps the values 0 to 255 unscaled.
    nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
    nclx->full_range_flag = 1;
    encoding->output_nclx_profile = nclx.get();
  }
  // The orientation goes into the container's rotation and mirror, which HEIF readers apply.
  if (metadata.orientation >= 1 && metadata.orientation <= 8)
    encoding->image_orientation = static_cast<heif_orientation>(metadata.orientation);
  heif_image_handle* encodedHandle = nullptr;
  if (const heif_error error = heif_context_encode_image(context.get(), image.get(), encoder.get(), encoding.get(),
                                                         &encodedHandle);
      error.code != heif_error_Ok)
    return StatusOf(error);
  // The handle names the encoded image inside the context; the EXIF and XMP blocks below are
  // linked to it.
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(encodedHandle);
  // HEIF has no resolution field: the resolution goes into the EXIF block, as for WebP.
  std::vector<std::uint8_t> exif = metadata.exif;
  // The resolution is written into a copy, as the caller's metadata is const, and only if both
  // values are positive. The test for an empty block comes afterwards, so a block that gains its
  // first content here is added too.
  if (metadata.dpiX > 0 && metadata.dpiY > 0) WriteExifResolution(exif, metadata.dpiX, metadata.dpiY);
  if (!exif.empty() && heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(),
                                                      static_cast<int>(exif.size())).code != heif_error_Ok)
    return EncodeStatus::EncoderFailed;
  if (!metadata.xmp.empty() && heif_context_add_XMP_metadata(context.get(), handle.get(), metadata.xmp.data(),
                                                             static_cast<int>(metadata.xmp.size())).code != heif_error_Ok)
    return EncodeStatus::EncoderFailed;
  // The context has to be complete at this point, since heif_context_write serialises all of it
  // through WriteToFile.
  FileSink sink{file};
  heif_writer writer{1, WriteToFile};
  const heif_error written = heif_context_write(context.get(), &writer, &sink);
  // The flag is looked at first because libheif's own error would turn a full disk into
  // EncoderFailed.
  if (sink.failed) return EncodeStatus::WriteFailed;
  return StatusOf(written);
}

}  // namespace qel::codecs::detail

namespace qel::codecs {
// Asks the libheif in use at run time, since HEVC encoding depends on how that library was built
// and which plugins it has. EncodeHeif makes the same check before anything else.
bool CanEncodeHeic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }
}  // namespace qel::codecs
