// The loader of the modern codec module and the entry points that go through it: the module is
// looked for in the folder of the library holding this code, loaded once, and a format whose
// module is missing is refused by name rather than crashing or passing for another format.
#include "host/codecs/common/modern_codecs.h"

#include <dlfcn.h>

#include <mutex>

#include "host/codecs/common/unsupported_variant.h"

namespace qel::codecs::detail {
namespace {

// Passes AVIF, HEIC and JPEG XL work to function pointers in a table supplied by a separately
// loaded library. Each entry point asks ModernCodecs for the table, which runs Load on the first
// call and afterwards gives back the remembered outcome, then either calls through the table or
// falls back. The fallback fits what the caller can carry: decoders refuse with the load problem
// as text, page readers get a source that reports it from Count, encoders return a bare
// Unsupported, and animation sinks are null.
struct Loaded {
  const ModernCodecTable* table = nullptr;
  std::string problem;
};

Loaded Load() {
  Loaded loaded;
  Dl_info self{};
  std::string folder;
  // dladdr, given the address of a function in this very library, reports the path the library was
  // loaded from, so the module is found beside it whatever the working directory is.
  if (dladdr(reinterpret_cast<const void*>(&Load), &self) != 0 && self.dli_fname != nullptr) {
    folder = self.dli_fname;
    const auto slash = folder.find_last_of('/');
    // The slash is kept so that the module name can be appended directly: "/opt/app/libx.so"
    // becomes "/opt/app/".
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  // Kept loaded for the life of the process: its pages and frames may outlive any one caller.
  void* handle = dlopen((folder + kModernCodecModule).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null and clears its message once read, so it is called once and the
    // module name stands in when there is no text.
    const char* why = dlerror();
    loaded.problem = why != nullptr ? why : kModernCodecModule;
    return loaded;
  }
  using Getter = const ModernCodecTable* (*)();
  const auto getter = reinterpret_cast<Getter>(dlsym(handle, kModernCodecTableSymbol));
  if (getter == nullptr) {
    loaded.problem = std::string(kModernCodecModule) + " has no codec table";
    return loaded;
  }
  loaded.table = getter();
  return loaded;
}

// The sentence names the format first and ends with the loader's own reason in brackets, so a
// refused file can be told from a damaged one.
DecodeStatus Missing(const char* format, const DecodeOptions& options, const std::string& problem) {
  return RefuseVariant(options, std::string(format) + ", whose codec module could not be loaded (" + problem + ")");
}

// A page source that only says why the frames cannot be read.
class MissingFrames : public PageReader::Source {
 public:
  // The format pointer is kept, not copied, so it must outlive the source; the callers here pass
  // string literals.
  MissingFrames(const char* format, std::string problem) : format_(format), problem_(std::move(problem)) {}
  // PageReader::Open calls this before any page is read and drops the source on a status other
  // than Ok, so the reason must be given here. The counts are left untouched.
  DecodeStatus Count(std::uint32_t&, int&, std::string& problem) override {
    problem = std::string("the ") + format_ + " codec module could not be loaded (" + problem_ + ")";
    return DecodeStatus::Unsupported;
  }
  DecodeStatus Read(std::uint32_t, const DecodeOptions&, DecodedImage&, int&, std::string&) override {
    return DecodeStatus::Unsupported;
  }

 private:
  const char* format_;
  std::string problem_;
};

}  // namespace

// Overwrites problem on each call, with an empty string after a clean load. A null table is the
// sign of failure.
const ModernCodecTable* ModernCodecs(std::string& problem) {
  static std::once_flag once;
  static Loaded loaded;
  // Concurrent first callers wait here until one of them has finished loading, and later reads of
  // loaded need no lock because nothing writes it again. A failed load is remembered too, so a
  // module installed afterwards is not seen until the process restarts.
  std::call_once(once, [] { loaded = Load(); });
  problem = loaded.problem;
  return loaded.table;
}

DecodeStatus DecodeAvif(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->decodeAvif(source, options, image) : Missing("AVIF", options, problem);
}

DecodeStatus DecodeHeif(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->decodeHeif(source, options, image) : Missing("HEIC", options, problem);
}

DecodeStatus DecodeJxl(ByteSource& source, const DecodeOptions& options, DecodedImage& image) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->decodeJxl(source, options, image) : Missing("JPEG XL", options, problem);
}

// EncodeStatus has no room for text, so the load problem is dropped here and the caller learns
// only that the format is unsupported.
EncodeStatus EncodeAvif(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->encodeAvif(image, metadata, options, file) : EncodeStatus::Unsupported;
}

EncodeStatus EncodeHeif(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                        std::FILE* file) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->encodeHeif(image, metadata, options, file) : EncodeStatus::Unsupported;
}

EncodeStatus EncodeJxl(const ImageView& image, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->encodeJxl(image, metadata, options, file) : EncodeStatus::Unsupported;
}

// Never returns the null table's failure as a null source: PageReader::Open uses the result at
// once, and MissingFrames lets it fail through the ordinary Count path.
std::unique_ptr<PageReader::Source> MakeAvifFrames() {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->makeAvifFrames() : std::make_unique<MissingFrames>("AVIF", problem);
}

// Null stands for a missing module here, and PageWriter::Open turns it into Unsupported.
std::unique_ptr<PageWriter::Sink> MakeAvifSequenceSink(std::FILE* file, const EncodeOptions& options) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->makeAvifSequenceSink(file, options) : nullptr;
}

std::unique_ptr<PageReader::Source> MakeJxlFrames() {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->makeJxlFrames() : std::make_unique<MissingFrames>("JPEG XL", problem);
}

std::unique_ptr<PageWriter::Sink> MakeJxlAnimationSink(std::FILE* file, const EncodeOptions& options, int plays) {
  std::string problem;
  const ModernCodecTable* table = ModernCodecs(problem);
  return table != nullptr ? table->makeJxlAnimationSink(file, options, plays) : nullptr;
}

}  // namespace qel::codecs::detail

namespace qel::codecs {

// Asking is enough to load the module. The answer is false both when the module is missing and
// when it is there but reports no HEIC encoder.
bool CanEncodeHeic() {
  std::string problem;
  const detail::ModernCodecTable* table = detail::ModernCodecs(problem);
  return table != nullptr && table->canEncodeHeic();
}

}  // namespace qel::codecs
