// libtiff, giflib and libwebp writers for the page and frame fixtures.
#include "page_fixtures.h"

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <memory>

namespace enginetest {

// Each page becomes one TIFF directory: tags first, then rows from top to bottom, then the
// directory itself. After a failure ok stays false, so later pages write no rows, and the file is
// still closed.
bool WriteTiffPages(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return false;
  bool ok = true;
  for (const TiffPage& page : pages) {
    const Picture& picture = page.picture;
    // libtiff starts a fresh directory after each TIFFWriteDirectory, so the tags must be set
    // again for every page, and before its first row.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    const std::uint16_t samples = page.grey ? 1 : 3;
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // JPEG codes blocks of eight rows, so strips of eight suit that compression too. A picture of
    // 21 rows gets strips of 8, 8 and 5.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dpi);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dpi);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The tag takes a 32-bit count and then a pointer through variable arguments, where nothing
    // converts a size_t; hence the cast.
    if (!page.icc.empty())
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.icc.size()), page.icc.data());
    std::vector<std::uint8_t> row(picture.width * samples);
    for (std::uint32_t y = 0; ok && y < picture.height; ++y) {
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        // Pictures store blue first and TIFF wants red first, so the outer channels swap. A grey
        // page takes green alone, one byte per pixel.
        const std::uint8_t* bgr = picture.at(x, y);
        if (page.grey) {
          row[x] = bgr[1];
          continue;
        }
        row[x * 3] = bgr[2];
        row[x * 3 + 1] = bgr[1];
        row[x * 3 + 2] = bgr[0];
      }
      // Rows go in order because compressed strips cannot be written at random. The last argument,
      // the sample plane, has no effect with interleaved samples.
      ok = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return ok;
}

std::vector<std::uint8_t> GifColour(std::uint8_t index) {
  static const std::uint8_t kColours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  // The mask keeps any index inside the table: 5 gives entry 1, green.
  return {kColours[index & 3][0], kColours[index & 3][1], kColours[index & 3][2]};
}

bool WriteGifFrames(const std::string& path, std::uint16_t width, std::uint16_t height,
                    const std::vector<GifFrame>& frames, int loops) {
  int error = 0;
  // The false lets giflib overwrite an existing file.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  ColorMapObject* map = GifMakeMapObject(4, nullptr);
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::uint8_t> bgr = GifColour(static_cast<std::uint8_t>(i));
    map->Colors[i] = GifColorType{bgr[2], bgr[1], bgr[0]};
  }
  // The version is written with the screen descriptor, so GIF89a must be chosen before it; the
  // extensions below need that version.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
  if (ok && loops >= 0) {
    const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The block is the number 1 followed by the loop count, low byte first: 300 is stored as 1,
    // 44, 1. A count of 0 means loop forever.
    const GifByteType count[] = {1, static_cast<GifByteType>(loops & 0xFF), static_cast<GifByteType>(loops >> 8)};
    ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, netscape) == GIF_OK && EGifPutExtensionBlock(gif, 3, count) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
  }
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock control{};
    control.DisposalMode = frame.disposal;
    control.DelayTime = frame.delayCentiseconds;
    control.TransparentColor = frame.transparent;
    GifByteType extension[4];
    // Packs the fields into the four bytes of the extension. A transparent index of -1 is giflib's
    // "none" and leaves the transparency flag clear.
    EGifGCBToExtension(&control, extension);
    // A graphics control extension applies to the image after it, so it has to come before the
    // image descriptor.
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    // Without a colour map of its own, the frame uses the screen's four colours.
    ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(frame.width, frame.index);
    for (int y = 0; ok && y < frame.height; ++y) ok = EGifPutLine(gif, line.data(), frame.width) == GIF_OK;
  }
  // The close comes first in the expression so that it also runs after a failure; it frees the
  // handle and may itself report a write error.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  // giflib keeps its own copy of the map, so this one is still ours to free.
  GifFreeMapObject(map);
  return ok;
}

bool WriteWebpFrames(const std::string& path, const std::vector<Picture>& frames, const std::vector<int>& delays,
                     int loops) {
  // The canvas size comes from the first frame, and each frame needs a delay. All frames must have
  // the first one's size, because the import below reads that many pixels from each.
  if (frames.empty() || frames.size() != delays.size()) return false;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return false;
  options.anim_params.loop_count = loops;
  const int width = static_cast<int>(frames[0].width), height = static_cast<int>(frames[0].height);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  if (encoder == nullptr) return false;
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  bool ok = true;
  int timestamp = 0;
  for (std::size_t i = 0; ok && i < frames.size(); ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Set before the import, so the pixels land in the ARGB buffer that lossless coding uses and
    // not in YUV planes.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    ok = frames[i].alpha ? WebPPictureImportBGRA(&picture, frames[i].pixels.data(), static_cast<int>(frames[i].stride()))
                         : WebPPictureImportBGR(&picture, frames[i].pixels.data(), static_cast<int>(frames[i].stride()));
    // The time given is when the frame starts. Delays of 100 and 50 put the frames at 0 and 100,
    // leaving 150 as the end.
    ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += delays[i];
  }
  // A null frame ends the input, and its time gives the last frame its duration.
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  ok = ok && WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  if (ok) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ok = file != nullptr && std::fwrite(data.bytes, 1, data.size, file) == data.size;
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write.
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  }
  // The assembled bytes do not belong to the encoder, so they outlive its deletion above and are
  // released here.
  WebPDataClear(&data);
  return ok;
}

// An unreadable page ends the loop and returns the pages before it, so a caller notices a damaged
// file by the number of pages. A file that does not open gives none.
std::vector<TiffPageRead> ReadTiffPages(const std::string& path) {
  std::vector<TiffPageRead> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return pages;
  do {
    TiffPageRead page;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Without a resolution tag the dpi keeps its 0, whereas the two defaulted reads below fill in
    // TIFF's own default for a missing tag.
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.dpi);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // libtiff puts the bottom row first unless asked otherwise; top-left order matches how Picture
    // stores its rows.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) break;
    page.picture = Picture{width, height, true, {}};
    // Each raster value packs four channels into one integer, and the macros take them out in the
    // same way on any byte order.
    for (std::uint32_t value : raster)
      page.picture.pixels.insert(page.picture.pixels.end(),
                                 {static_cast<std::uint8_t>(TIFFGetB(value)), static_cast<std::uint8_t>(TIFFGetG(value)),
                                  static_cast<std::uint8_t>(TIFFGetR(value)), static_cast<std::uint8_t>(TIFFGetA(value))});
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

bool ReadGif(const std::string& path, GifRead& out) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return false;
  }
  // The result is reset only after the whole file has been read, so a failure leaves the caller's
  // value untouched.
  out = GifRead{};
  out.width = static_cast<std::uint16_t>(gif->SWidth);
  out.height = static_cast<std::uint16_t>(gif->SHeight);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      // The loop count sits in the block after the application name, so that block must exist. Its
      // bytes 1, 44, 1 give 44 + 256 = 300.
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0" && e + 1 < image.ExtensionBlockCount)
        out.loops = image.ExtensionBlocks[e + 1].Bytes[1] | (image.ExtensionBlocks[e + 1].Bytes[2] << 8);
    }
    GraphicsControlBlock control{};
    // A frame without a control extension leaves this struct as it is; with a plain zero, palette
    // entry 0 would be taken as transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &control);
    GifFrameRead frame;
    frame.left = static_cast<std::uint16_t>(image.ImageDesc.Left);
    frame.top = static_cast<std::uint16_t>(image.ImageDesc.Top);
    frame.delayCentiseconds = control.DelayTime;
    frame.disposal = control.DisposalMode;
    // A frame's own colour map takes precedence over the screen's.
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const auto width = static_cast<std::uint32_t>(image.ImageDesc.Width);
    const auto height = static_cast<std::uint32_t>(image.ImageDesc.Height);
    frame.picture = Picture{width, height, true, {}};
    // Transparent pixels keep their palette colour and differ only in alpha, so tests can still
    // see which entry was stored.
    for (std::uint32_t p = 0; p < width * height; ++p) {
      const int index = image.RasterBits[p];
      const GifColorType colour = map->Colors[index];
      frame.picture.pixels.insert(frame.picture.pixels.end(),
                                  {colour.Blue, colour.Green, colour.Red,
                                   static_cast<std::uint8_t>(index == control.TransparentColor ? 0 : 255)});
    }
    out.frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return true;
}

bool ReadWebp(const std::string& path, WebpRead& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_BGRA;
  // The decoder refers to these bytes without copying them, so the vector must outlive it.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return false;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  out = WebpRead{};
  out.loops = static_cast<int>(info.loop_count);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) break;
    Picture picture{info.canvas_width, info.canvas_height, true, {}};
    // The canvas belongs to the decoder and is reused for the next frame, so the pixels are copied
    // out at once, four bytes each.
    picture.pixels.assign(canvas, canvas + std::size_t{info.canvas_width} * info.canvas_height * 4);
    out.frames.push_back(std::move(picture));
    // This is the time the frame ends, so delays of 100 and 50 read back as 100 and 150.
    out.timestamps.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  return true;
}

}  // namespace enginetest
