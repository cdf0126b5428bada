// Loading the PDF module from the folder of the platform library that this process has loaded.
#include "engine/page/pdf_module_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>

#include "engine/base/atomic_output.h"
#include "engine/images/mark_image_cache.h"
#include "engine/images/standard_streams.h"

namespace qel::engine {
namespace {

// Loads the PDF module once per process and hands out its table of functions. The first call of
// PdfModule runs Load, which finds the folder of the platform library, opens the module there and
// passes it kServices, through which the module reaches the engine's outputs and mark images. The
// result stays in a static, so a failed load is not tried again: later callers get the same
// problem text.
constexpr const char* kPlatformLibrary = "libqelplatform.so";

// The engine's AtomicOutput behind the module's interface.
class AtomicOutputTarget final : public pdf::OutputTarget {
 public:
  // Not part of the interface: OpenOutput calls it before the object is handed over, so the module
  // only ever receives a target that is already open.
  bool Open(const std::string& target, std::string& error) { return output_.Open(target, error); }
  std::FILE* file() const override { return output_.file(); }
  bool Commit(bool overwrite, std::string& error, bool sync) override { return output_.Commit(overwrite, error, sync); }
  void Abandon() override { output_.Abandon(); }
  std::string WriteError(const char* fallback) const override { return output_.WriteError(fallback); }

 private:
  AtomicOutput output_;
};

std::unique_ptr<pdf::OutputTarget> OpenOutput(const std::string& target, std::string& error) {
  auto output = std::make_unique<AtomicOutputTarget>();
  if (!output->Open(target, error)) return nullptr;
  return output;
}

codecs::DecodeStatus DecodeMark(const std::string& path, std::shared_ptr<const codecs::DecodedImage>& image,
                                std::string* variant) {
  return DecodeMarkImage(path, image, variant);
}

// Filled by position, so the order must follow the members of EngineServices. It has static
// storage because the module is given its address.
const pdf::EngineServices kServices = {OpenOutput, WriteToStandardOutput, DecodeMark};

struct Loaded {
  const pdf::PdfModuleTable* table = nullptr;
  std::string problem;
};

// The folder (with its final slash) of the platform library, empty when it is not loaded.
std::string PlatformFolder() {
  // RTLD_NOLOAD loads nothing and yields a handle only if the library is already in the process.
  // That handle still counts as a reference, which the dlclose below gives back.
  void* platform = dlopen(kPlatformLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (platform == nullptr) return {};
  std::string folder;
  link_map* map = nullptr;
  if (dlinfo(platform, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    folder = map->l_name;
    const auto slash = folder.find_last_of('/');
    // Keeps the slash: "/opt/lib/libqelplatform.so" has its last slash at 8, so the first 9
    // characters, "/opt/lib/", remain.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  dlclose(platform);
  return folder;
}

Loaded Load() {
  Loaded loaded;
  // With an empty folder this is the bare module name, which dlopen looks for along its usual
  // search path.
  const std::string path = PlatformFolder() + pdf::kPdfModule;
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a job. The handle
  // is not closed after success, since the table's functions live in the module.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    loaded.problem = std::string("the PDF module ") + pdf::kPdfModule + " could not be loaded (" +
                     (why != nullptr ? why : path) + ")";
    return loaded;
  }
  using Getter = const pdf::PdfModuleTable* (*)(const pdf::EngineServices*);
  const auto getter = reinterpret_cast<Getter>(dlsym(handle, pdf::kPdfModuleTableSymbol));
  if (getter == nullptr) {
    loaded.problem = std::string("the PDF module ") + path + " has no entry table";
    return loaded;
  }
  loaded.table = getter(&kServices);
  return loaded;
}

}  // namespace

const pdf::PdfModuleTable* PdfModule(std::string& problem) {
  static std::once_flag once;
  static Loaded loaded;
  // Callers on other threads wait here until the first has finished loading; after that the result
  // is only read.
  std::call_once(once, [] { loaded = Load(); });
  problem = loaded.problem;
  return loaded.table;
}

}  // namespace qel::engine
