// libtiff client procedures: reads over a ByteSource, writes over a FILE* from its position.
#include "host/codecs/tiff/tiff_io.h"

#include <sys/types.h>

#include <algorithm>

namespace qel::codecs::detail {
namespace {

// Callbacks that let libtiff work on a ByteSource or an open FILE*, and the functions that open a
// TIFF with them. The reading set refuses writes; the writing set shifts positions by the sink's
// base, so a TIFF can begin in the middle of a file. The options are made first, since they carry
// the error flag and the allocation cap into the open. The handlers return 1 so that libtiff does
// not go on to its global handlers and print; failures reach the caller through the flag, the
// return values and writeFailed.
int SilentError(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<TiffErrors*>(user)->failed = true;
  return 1;
}
int SilentWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tmsize_t ReadSource(thandle_t handle, void* out, tmsize_t count) {
  if (count < 0) return -1;
  return static_cast<tmsize_t>(static_cast<ByteSource*>(handle)->Read(out, static_cast<std::size_t>(count)));
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(handle);
  std::uint64_t target = offset;
  // toff_t is unsigned, so a backward seek arrives as a huge offset and the sum wraps to the right
  // place: position 100 with an offset of -20 gives 80.
  if (whence == SEEK_CUR) target = source->Position() + offset;
  else if (whence == SEEK_END) target = source->Size() + offset;
  if (!source->Seek(target)) return static_cast<toff_t>(-1);
  return target;
}
// TIFFClose calls this; the source or file belongs to the caller and stays open.
int CloseNothing(thandle_t) { return 0; }
toff_t SourceSize(thandle_t handle) { return static_cast<ByteSource*>(handle)->Size(); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

tmsize_t ReadSink(thandle_t handle, void* out, tmsize_t count) {
  auto* sink = static_cast<TiffFileSink*>(handle);
  if (count < 0 || sink->file == nullptr) return -1;
  return static_cast<tmsize_t>(std::fread(out, 1, static_cast<std::size_t>(count), sink->file));
}
tmsize_t WriteSink(thandle_t handle, void* data, tmsize_t count) {
  auto* sink = static_cast<TiffFileSink*>(handle);
  if (count < 0 || sink->file == nullptr) return -1;
  const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), sink->file);
  // The flag stays set after a short write, so that callers can tell a failed file from a failed
  // encoder once libtiff has returned.
  if (written != static_cast<std::size_t>(count)) sink->writeFailed = true;
  return static_cast<tmsize_t>(written);
}
toff_t SeekSink(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<TiffFileSink*>(handle);
  if (sink->file == nullptr) return static_cast<toff_t>(-1);
  int result;
  // Only an absolute seek needs base added: with base 100, a seek to 8 lands on byte 108 and is
  // reported as 8 again.
  if (whence == SEEK_SET) result = fseeko(sink->file, static_cast<off_t>(sink->base + static_cast<long long>(offset)), SEEK_SET);
  else result = fseeko(sink->file, static_cast<off_t>(offset), whence);
  if (result != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(sink->file) - sink->base);
}
toff_t SinkSize(thandle_t handle) {
  auto* sink = static_cast<TiffFileSink*>(handle);
  if (sink->file == nullptr) return 0;
  // The position is put back after measuring, because libtiff's next read or write goes on from
  // it.
  const off_t here = ftello(sink->file);
  fseeko(sink->file, 0, SEEK_END);
  const off_t end = ftello(sink->file);
  fseeko(sink->file, here, SEEK_SET);
  return static_cast<toff_t>(end - sink->base);
}

}  // namespace

// The handler keeps the address of errors, so errors must outlive any TIFF opened with these
// options.
TIFFOpenOptions* MakeTiffOptions(TiffErrors& errors) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, SilentError, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentWarning, nullptr);
  // No one allocation of libtiff's (a strip, a tag's values) may pass what the budget has left,
  // beyond a megabyte for the directories, so that a full budget is told by the pixels' refusal.
  const std::size_t cap = std::max(LargestAllocationWithin(std::size_t{1} << 30), std::size_t{1} << 20);
  // The larger of the two values wins: if the budget allows 300 KiB, the cap is still 1 MiB.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(cap));
  return options;
}

TIFF* OpenTiffForReading(ByteSource& source, TIFFOpenOptions* options) {
  // "m": no memory mapping; the first directory is read at open.
  return TIFFClientOpenExt("image", "rm", &source, ReadSource, NoWrite, SeekSource, CloseNothing, SourceSize,
                           NoMap, NoUnmap, options);
}

TIFF* OpenTiffForWriting(TiffFileSink& sink, TIFFOpenOptions* options, bool bigEndian) {
  // The file must not be null here. A stream that cannot tell its position, such as a pipe, gives
  // -1 and is refused.
  sink.base = ftello(sink.file);
  if (sink.base < 0) return nullptr;
  return TIFFClientOpenExt("image", bigEndian ? "wmb" : "wml", &sink, ReadSink, WriteSink, SeekSink, CloseNothing, SinkSize, NoMap,
                           NoUnmap, options);
}

}  // namespace qel::codecs::detail
