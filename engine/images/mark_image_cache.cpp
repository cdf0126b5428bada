// A few decoded images kept by path with the identity of the file they were read from (device,
// inode, size, modification time); a file that changed is decoded again.
#include "engine/images/mark_image_cache.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace qel::engine {
namespace {

// Images up to this many bytes of pixels are kept, and at most this many of them.
constexpr std::size_t kKeptImageBytes = std::size_t{16} << 20;
constexpr std::size_t kKeptImages = 4;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct KeptImage {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const codecs::DecodedImage> image;
};

std::mutex keptMutex;
std::vector<KeptImage> kept;  // guarded by keptMutex

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  identity = FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
  return true;
}

}  // namespace

codecs::DecodeStatus DecodeMarkImage(const std::string& path, std::shared_ptr<const codecs::DecodedImage>& image,
                                     std::string* variant) {
  image.reset();
  FileIdentity identity;
  const bool identified = IdentityOf(path, identity);
  if (identified) {
    std::lock_guard hold(keptMutex);
    for (const KeptImage& entry : kept) {
      if (entry.path == path && entry.identity == identity) {
        image = entry.image;
        return codecs::DecodeStatus::Ok;
      }
    }
  }
  auto decoded = std::make_shared<codecs::DecodedImage>();
  codecs::DecodeOptions options;
  options.readMetadata = true;
  options.variant = variant;
  if (codecs::DecodeFile(path, options, *decoded) != codecs::DecodeStatus::Ok) {
    // The status of the pixels alone, as a caller that asks for no metadata would see it.
    codecs::DecodedImage pixelsOnly;
    codecs::DecodeOptions plain;
    plain.variant = variant;
    return codecs::DecodeFile(path, plain, pixelsOnly);
  }
  image = decoded;
  if (identified && decoded->pixels.size() <= kKeptImageBytes) {
    std::lock_guard hold(keptMutex);
    std::erase_if(kept, [&](const KeptImage& entry) { return entry.path == path; });
    if (kept.size() >= kKeptImages) kept.erase(kept.begin());
    kept.push_back(KeptImage{path, identity, std::move(decoded)});
  }
  return codecs::DecodeStatus::Ok;
}

void ForgetMarkImages() {
  std::lock_guard hold(keptMutex);
  kept.clear();
}

}  // namespace qel::engine
