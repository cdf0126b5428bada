// JPEG XL decoding through libjxl: the file (a bare codestream or the container) is read whole and
// decoded to 8-bit RGB or RGBA, turned to BGR(A); libjxl applies the codestream's orientation.
// The ICC profile of the decoded pixels, and the Exif and xml (XMP) boxes, come along. Of an
// animation the first frame is read here (the frame reader reads them all).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/exif_payload.h"
#include "host/codecs/common/image_pages.h"
#include "host/codecs/jxl/jxl_reading.h"

namespace qel::codecs::detail {
namespace {

// Turns libjxl's stream of events into one image, and holds the helpers that other code here
// shares for profiles, boxes, frame counts and channel order. DecodeJxl asks for one event at a
// time: the basic info sizes the pixel buffer, the colour event fills in the profile, and box
// events go to OnJxlBoxEvent. The caller's JxlBox carries the one box being read from event to
// event. A box ends only when the next one starts, so FinishJxlBox has to be called once more
// after the loop. Red and blue change places last, when libjxl has finished writing pixels.
bool IsSrgb(const JxlColorEncoding& colour) {
  return colour.color_space == JXL_COLOR_SPACE_RGB && colour.white_point == JXL_WHITE_POINT_D65 &&
         colour.primaries == JXL_PRIMARIES_SRGB && colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Box contents are taken in steps of this size, so a large box costs memory only as its bytes
// arrive.
constexpr std::size_t kBoxChunk = 64 * 1024;
constexpr std::size_t kMaxBox = kMaxMetadataBytes;

// Offers libjxl the part of the box buffer after the bytes already filled. The resize may move the
// vector, so an earlier buffer must be released before this is called. With 65536 bytes filled,
// the buffer grows to 131072 and the second half is offered. False means the limit is reached or
// libjxl refused, and the callers then drop the box.
bool GiveBoxRoom(JxlDecoder* decoder, JxlBox& box) {
  if (box.bytes.size() >= kMaxBox) return false;
  box.bytes.resize(box.bytes.size() + kBoxChunk);
  return JxlDecoderSetBoxBuffer(decoder, box.bytes.data() + box.filled, box.bytes.size() - box.filled) ==
         JXL_DEC_SUCCESS;
}

}  // namespace

// Counts by subscribing to frame events alone, so no pixel buffer is ever asked for. Failed setup
// gives 0, as does a file that ends or breaks before its first frame; damage further on ends the
// count at the frames found so far.
std::uint32_t CountJxlFrames(const std::uint8_t* bytes, std::size_t size) {
  std::unique_ptr<JxlDecoder, JxlDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FRAME) != JXL_DEC_SUCCESS) return 0;
  if (JxlDecoderSetInput(decoder.get(), bytes, size) != JXL_DEC_SUCCESS) return 0;
  JxlDecoderCloseInput(decoder.get());
  // The loop can reach kMaxPages + 1 and no further, which lets a caller tell "too many" from
  // "exactly the limit" without walking a huge file.
  std::uint32_t frames = 0;
  while (frames <= kMaxPages && JxlDecoderProcessInput(decoder.get()) == JXL_DEC_FRAME) ++frames;
  return frames;
}

// Leaves metadata.icc as it was when the decoded pixels are plain sRGB or the profile can't be
// had. The target is the data, so the profile describes the pixels handed out.
void ReadJxlProfile(JxlDecoder* decoder, ImageMetadata& metadata) {
  JxlColorEncoding colour;
  // This query fails for colours that only an ICC profile can express; those go on to the ICC path
  // below.
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &colour) == JXL_DEC_SUCCESS &&
      IsSrgb(colour))
    return;
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS || size == 0)
    return;
  std::vector<std::uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) != JXL_DEC_SUCCESS)
    return;
  // The colour space signature takes bytes 16 to 19 of an ICC header, so at least 20 bytes are
  // needed before comparing. A grey profile would not fit three-channel pixels.
  if (size >= 20 && std::memcmp(icc.data() + 16, "GRAY", 4) == 0) return;  // grey comes out as RGB
  metadata.icc = std::move(icc);
}

// Closes the box being read and files its bytes under Exif or XMP; the first non-empty one of each
// kind wins. It does nothing when no wanted box is open, so it can be called before the first box
// and after the last.
void FinishJxlBox(JxlDecoder* decoder, JxlBox& box, ImageMetadata& metadata) {
  if (!box.wanted) return;
  // libjxl returns how many bytes at the buffer's end it left unwritten. A box of 70000 bytes has
  // a buffer of 131072 by then, 61072 are unused, and the resize leaves 70000.
  const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder);
  box.bytes.resize(box.bytes.size() - std::min(unused, box.bytes.size()));
  if (box.exif && metadata.exif.empty()) metadata.exif = ExifBlockOfPayload(box.bytes.data(), box.bytes.size());
  if (!box.exif && metadata.xmp.empty()) metadata.xmp = std::move(box.bytes);
  box = JxlBox{};
}

// Starts a box or gives the current one more room. A new box event is also the sign that the
// previous box is complete, so that one is stored before its state is overwritten.
void OnJxlBoxEvent(JxlDecoder* decoder, JxlDecoderStatus event, JxlBox& box, ImageMetadata& metadata) {
  if (event == JXL_DEC_BOX) {
    FinishJxlBox(decoder, box, metadata);
    JxlBoxType type;
    // JXL_TRUE asks for the type inside a Brotli-compressed box, so compressed Exif and xml boxes
    // are recognised too.
    if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    box.exif = std::memcmp(type, "Exif", 4) == 0;
    box.wanted = box.exif || std::memcmp(type, "xml ", 4) == 0;
    if (box.wanted && !GiveBoxRoom(decoder, box)) box = JxlBox{};
  } else if (event == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
    // The release must come before GiveBoxRoom resizes the vector, as libjxl would otherwise keep
    // a pointer into the old memory.
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder);
    box.filled = box.bytes.size() - unused;
    if (!GiveBoxRoom(decoder, box)) box = JxlBox{};
  }
}

// Works in place and steps by stride, so padding after a row is left alone; with four channels the
// alpha byte stays where it is.
void SwapJxlRedAndBlue(DecodedImage& image, std::size_t channels) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* pixel = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    for (std::uint32_t x = 0; x < image.width; ++x, pixel += channels) std::swap(pixel[0], pixel[2]);
  }
}

DecodeStatus DecodeJxl(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::vector<std::uint8_t> storage;
  BudgetReservation held;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // The decoder reads straight from these bytes, so storage and held are declared before it and
  // outlive it.
  if (const DecodeStatus read = source.Whole(storage, held, bytes, size); read != DecodeStatus::Ok) return read;
  std::unique_ptr<JxlDecoder, JxlDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) return DecodeStatus::OutOfMemory;
  std::unique_ptr<void, JxlRunnerDeleter> runner(
      JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
  // Without a runner libjxl decodes on the calling thread, so a null one is no error.
  if (runner && JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS)
    return DecodeStatus::Corrupt;
  const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                     (options.readMetadata ? JXL_DEC_BOX : 0);
  if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS) return DecodeStatus::Corrupt;
  if (options.readMetadata) JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE);
  if (JxlDecoderSetInput(decoder.get(), bytes, size) != JXL_DEC_SUCCESS) return DecodeStatus::Corrupt;
  // The last box may run to the end of the file, and libjxl can only see that it is complete once
  // it knows no more input will come.
  JxlDecoderCloseInput(decoder.get());

  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlBox box;
  bool haveImage = false, animated = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_SUCCESS) break;
    // The whole file was given at the start, so a call for more input means it is cut short.
    if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
      // Past the pixels a damaged or cut box is only metadata lost; before them the file is bad.
      if (haveImage) break;
      image = DecodedImage{};
      return DecodeStatus::Corrupt;
    }
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return DecodeStatus::Corrupt;
      if (info.xsize == 0 || info.ysize == 0) return DecodeStatus::Corrupt;
      // Checked before anything is allocated, and in 64 bits: 70000 by 70000 is 4.9 billion, which
      // would wrap in 32.
      if (std::uint64_t{info.xsize} * info.ysize > options.maxPixels) return DecodeStatus::TooLarge;
      animated = info.have_animation;
      const bool alpha = info.alpha_bits > 0;
      format.num_channels = alpha ? 4 : 3;
      format.align = options.rowAlignment;
      image.metadata.storedBits = static_cast<int>(info.bits_per_sample);
      if (const DecodeStatus allocated = AllocatePixels(info.xsize, info.ysize,
                                                        alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24, options, image);
          allocated != DecodeStatus::Ok)
        return allocated;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      ReadJxlProfile(decoder.get(), image.metadata);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t needed = 0;
      const std::size_t have = image.stride * image.height;
      // Empty pixels mean no basic info came first. The buffer is handed over only if libjxl's
      // size for this format equals the image's exactly, so it can't write past the end.
      if (image.pixels.empty() || JxlDecoderImageOutBufferSize(decoder.get(), &format, &needed) != JXL_DEC_SUCCESS ||
          needed != have || JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.pixels.data(), have) != JXL_DEC_SUCCESS)
        return DecodeStatus::Corrupt;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      haveImage = true;
      // Of an animation the first frame: boxes come before its codestream (as libjxl writes them).
      if (!options.readMetadata || animated) break;
    } else if (status == JXL_DEC_BOX || status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      OnJxlBoxEvent(decoder.get(), status, box, image.metadata);
    }
  }
  if (!haveImage) {
    image = DecodedImage{};
    return DecodeStatus::Corrupt;
  }
  // The loop may have ended with a box still open; this stores it.
  FinishJxlBox(decoder.get(), box, image.metadata);
  SwapJxlRedAndBlue(image, format.num_channels);
  image.format = FileFormat::Jxl;
  // Drops Exif and XMP the caller's image may have held from before. The ICC profile stays,
  // because the pixel values mean little without it.
  if (!options.readMetadata) {
    image.metadata.exif.clear();
    image.metadata.xmp.clear();
  }
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail
