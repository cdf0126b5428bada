// HEIC (HEIF) decoding through libheif: the primary image of the file, read whole, decoded to
// interleaved RGB or RGBA (deeper samples brought to 8 bits) and turned to BGR(A); libheif applies
// the container's rotation, mirror and crop. The ICC profile and the EXIF and XMP blocks come along.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/exif_payload.h"
#include "host/codecs/common/unsupported_variant.h"

namespace qel::codecs::detail {
namespace {

// Loads the whole file into a libheif context, takes its primary image, checks the size and
// decodes to 8-bit interleaved samples, which are then copied in swapped channel order. libheif
// objects are held by owners that release them on every return, in reverse order of creation.
// Problems with the container, the pixels or the memory end the decode with a status, whereas an
// unreadable profile or metadata block is left out and the picture still succeeds.
struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct DecodingOptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Unsupported is kept apart from Corrupt because DecodeHeif turns it into a RefuseVariant call
// carrying libheif's message. Codes not listed here count as damage.
DecodeStatus StatusOf(const heif_error& error) {
  switch (error.code) {
    case heif_error_Ok: return DecodeStatus::Ok;
    case heif_error_Memory_allocation_error: return DecodeStatus::OutOfMemory;
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype: return DecodeStatus::Unsupported;
    default: return DecodeStatus::Corrupt;
  }
}

// Takes the first usable EXIF block and the first usable XMP block; later ones are ignored. XMP is
// recognised by its MIME content type, since the item type alone only says mime. A block that is
// empty or cannot be read is skipped.
void ReadMetadataBlocks(const heif_image_handle* handle, ImageMetadata& metadata) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0) return;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  // The loop runs to the number of ids really filled in, which need not equal the count asked for.
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (int i = 0; i < listed; ++i) {
    const std::string type = heif_image_handle_get_metadata_type(handle, ids[i]);
    const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
    const bool exif = type == "Exif";
    const bool xmp = type == "mime" && content != nullptr && std::strcmp(content, "application/rdf+xml") == 0;
    if (!exif && !xmp) continue;
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle, ids[i]));
    if (block.empty() || heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok) continue;
    if (exif && metadata.exif.empty()) metadata.exif = ExifBlockOfPayload(block.data(), block.size());
    if (xmp && metadata.xmp.empty()) metadata.xmp = std::move(block);
  }
}

}  // namespace

DecodeStatus DecodeHeif(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  // libheif reads these bytes without copying them, so they have to stay in place as long as the
  // context exists. Being declared before context, storage and held are destroyed after it.
  std::vector<std::uint8_t> storage;
  BudgetReservation held;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (const DecodeStatus read = source.Whole(storage, held, bytes, size); read != DecodeStatus::Ok) return read;
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return DecodeStatus::OutOfMemory;
  if (const heif_error read = heif_context_read_from_memory_without_copy(context.get(), bytes, size, nullptr);
      read.code != heif_error_Ok)
    return StatusOf(read) == DecodeStatus::Unsupported ? RefuseVariant(options, std::string("a HEIF variant (") + read.message + ")")
                                                      : StatusOf(read);
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) return DecodeStatus::Corrupt;
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(primary);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) return DecodeStatus::Corrupt;
  // The limit is applied to the size the file announces, before pixels are decoded. The product is
  // formed in 64 bits because two int sides can overflow an int: 65536 x 65536 is already 2^32.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > options.maxPixels)
    return DecodeStatus::TooLarge;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter> decoding(heif_decoding_options_alloc());
  if (!decoding) return DecodeStatus::OutOfMemory;
  // The copy loop below reads one byte per sample, so deeper images have to arrive reduced to 8
  // bits.
  decoding->convert_hdr_to_8bit = 1;
  heif_image* decodedImage = nullptr;
  const heif_error decodedError =
      heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, decoding.get());
  // Ownership is taken before the error is examined, so an image handed back along with an error
  // is released too.
  std::unique_ptr<heif_image, ImageDeleter> decoded(decodedImage);
  if (decodedError.code != heif_error_Ok) {
    const DecodeStatus status = StatusOf(decodedError);
    return status == DecodeStatus::Unsupported
               ? RefuseVariant(options, std::string("a HEIF coding without a decoder here (") + decodedError.message + ")")
               : status;
  }
  int planeStride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &planeStride);
  // From here on the size of the decoded image counts, not the one announced by the handle,
  // because the loop reads from this plane.
  const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (plane == nullptr || decodedWidth <= 0 || decodedHeight <= 0) return DecodeStatus::Corrupt;
  const PixelLayout layout = alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24;
  const std::size_t channels = alpha ? 4 : 3;
  // A row of 100 RGBA pixels needs a stride of at least 400 bytes, or the loop would read beyond
  // the row. The negative case is tested first because the cast would turn it into a huge value
  // that passes.
  if (planeStride < 0 || static_cast<std::size_t>(planeStride) < static_cast<std::size_t>(decodedWidth) * channels)
    return DecodeStatus::Corrupt;
  if (const DecodeStatus status = AllocatePixels(static_cast<std::uint32_t>(decodedWidth),
                                                 static_cast<std::uint32_t>(decodedHeight), layout, options, image);
      status != DecodeStatus::Ok)
    return status;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(planeStride);
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x, in += channels, out += channels) {
      // RGB becomes BGR: the samples 10, 20, 30 are stored as 30, 20, 10.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (alpha) out[3] = in[3];
    }
  }
  image.format = FileFormat::Heif;
  ImageMetadata& metadata = image.metadata;
  // This is the bit depth in the file, so it can be above 8 although the pixels delivered are
  // 8-bit.
  metadata.storedBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  if (const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get()); iccSize > 0) {
    std::vector<std::uint8_t> icc(iccSize);
    // An ICC header names its colour space in bytes 16 to 19, and grey only tells that the profile
    // is long enough to compare them. A profile marked GRAY is dropped because it does not
    // describe the RGB pixels produced here.
    const bool grey = iccSize >= 20;
    if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok &&
        !(grey && std::memcmp(icc.data() + 16, "GRAY", 4) == 0))
      metadata.icc = std::move(icc);
  }
  if (options.readMetadata) ReadMetadataBlocks(handle.get(), metadata);
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail
