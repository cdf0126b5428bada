// The row readers' and writers' entry points: the input is opened as DecodeFile opens it (regular
// files only) and told by its first bytes; the writer is chosen by the output format.
#include "host/codecs/common/row_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "host/codecs/common/row_writers.h"
#include "host/colour/colour_profile.h"

namespace qel::codecs {

// Opens files for reading or writing a band of rows at a time. A path is checked to be a regular
// file, told by its first bytes, rewound and handed as a stream to its format's opener, which owns
// it from then on. A finished reader is kept only if its colour profile can be converted to sRGB.
// Writers are picked by output format instead and use a stream the caller already holds. Status
// starts at a failure value on both sides, so the early returns need not set it.
RowReaderOpening OpenRowReader(const std::string& utf8Path, const DecodeOptions& options,
                               std::unique_ptr<RowReader>& reader, DecodeStatus& status) {
  reader.reset();
  status = DecodeStatus::Unreadable;
  // O_NONBLOCK keeps the open from hanging on something like a FIFO with no writer. It is cleared
  // below once the file is known to be regular.
  const int descriptor = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    status = errno == ENOENT || errno == ENOTDIR ? DecodeStatus::NotFound : DecodeStatus::Unreadable;
    return RowReaderOpening::Failed;
  }
  struct stat info {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
      fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0)
    file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    // No stream took over the descriptor, so it is closed directly. From here on fclose closes
    // both.
    close(descriptor);
    return RowReaderOpening::Failed;
  }
  // The buffer has to be set before the first read on the stream.
  std::setvbuf(file, nullptr, _IOFBF, 256 * 1024);
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  const FileFormat format = SniffFormat(head, got);
  // An empty file fails here. One shorter than 16 bytes is still sniffed by what it has. The
  // rewind matters because the format openers expect the file at its start.
  if (got == 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return RowReaderOpening::Failed;
  }
  try {
    RowReaderOpening opening = RowReaderOpening::WholeImageNeeded;
    switch (format) {
      case FileFormat::Png: opening = detail::OpenPngRowReader(file, options, reader, status); break;
      case FileFormat::Jpeg: opening = detail::OpenJpegRowReader(file, options, reader, status); break;
      case FileFormat::Tiff: opening = detail::OpenTiffRowReader(file, options, reader, status); break;
      // No opener took the file, so it is closed here.
      default: std::fclose(file); return RowReaderOpening::WholeImageNeeded;
    }
    // The rows keep an RGB profile's colours; a profile DecodeFile would refuse is left for it to say so.
    if (opening == RowReaderOpening::Opened && !reader->metadata().icc.empty() &&
        !colour::ConvertsToSrgb(colour::Profile::Open(reader->metadata().icc))) {
      // Dropping the reader also closes its file, leaving the path free for a whole-image decode.
      reader.reset();
      return RowReaderOpening::WholeImageNeeded;
    }
    return opening;
  } catch (const std::bad_alloc&) {
    // The profile check can run out of memory after the reader was set, and a failed opening must
    // not leave one behind.
    reader.reset();
    status = DecodeStatus::OutOfMemory;
    return RowReaderOpening::Failed;
  }
}

bool WritesByRows(FileFormat format) {
  return format == FileFormat::Png || format == FileFormat::Jpeg || format == FileFormat::Tiff;
}

std::unique_ptr<RowWriter> OpenRowWriter(std::uint32_t width, std::uint32_t height, const ImageMetadata* metadata,
                                         const EncodeOptions& options, std::FILE* file, EncodeStatus& status,
                                         PixelLayout layout) {
  status = EncodeStatus::InvalidArgument;
  if (file == nullptr || width == 0 || height == 0 || !WritesByRows(options.format)) return nullptr;
  // BGRA rows pass for PNG only, which is why the PNG opener alone is given the layout.
  if (layout != PixelLayout::Bgr24 && (layout != PixelLayout::Bgra32 || options.format != FileFormat::Png)) return nullptr;
  try {
    const detail::MetadataToWrite toWrite = detail::PrepareMetadata(metadata, options);
    switch (options.format) {
      case FileFormat::Png: return detail::OpenPngRowWriter(width, height, toWrite, options, file, status, layout);
      case FileFormat::Jpeg: return detail::OpenJpegRowWriter(width, height, toWrite, options, file, status);
      case FileFormat::Tiff: return detail::OpenTiffRowWriter(width, height, toWrite, options, file, status);
      default: break;
    }
  } catch (const std::bad_alloc&) {
    status = EncodeStatus::OutOfMemory;
  }
  return nullptr;
}

}  // namespace qel::codecs
