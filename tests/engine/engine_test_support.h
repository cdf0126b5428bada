// Helpers for the tests that drive the built qel program: running it with arguments and extra
// environment, capturing its output and exit status, scratch folders, and small image fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/codecs/common/image_encoders.h"

namespace enginetest {

struct Outcome {
  int exitCode = -1;  // the exit status, or 128 + signal when the process was killed
  std::string out;
  std::string err;
};

// Runs QEL_BIN/qel with the arguments (and "NAME=value" additions to the environment).
Outcome RunQel(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
               const std::string& workingDirectory = "");
std::string QelPath();
// The same under the shell's resource limits, e.g. "-f 100" (file size, KiB) or "-v 48000".
Outcome RunQelLimited(const std::string& limits, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// Starts qel in a process group of its own, standard output and error into the files; returns its id.
int StartQel(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath);
// Waits for a process from StartQel: its exit status, or 128 + signal.
int WaitQel(int pid);
std::string BinFolder();

// A new empty folder, removed with its content when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder (not recursive), sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);

// Pixels of a test image: 24-bit BGR or 32-bit BGRA rows, packed.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  std::vector<std::uint8_t> pixels;
  std::size_t stride() const { return width * (alpha ? 4u : 3u); }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + y * stride() + x * (alpha ? 4 : 3); }
};

// A 24-bit picture of one colour.
Picture Solid(std::uint32_t width, std::uint32_t height, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
// A picture whose every pixel differs from its neighbours (so turns and shifts are seen).
Picture Pattern(std::uint32_t width, std::uint32_t height, bool alpha, unsigned seed = 1);
// Writes a picture with the codecs; fails the test when that fails.
void WritePicture(const std::string& path, const Picture& picture, qel::codecs::FileFormat format,
                  const qel::codecs::ImageMetadata* metadata = nullptr, int quality = 95);
// Decodes a file (no orientation applied) with its metadata; fails the test when that fails.
Picture ReadPicture(const std::string& path, qel::codecs::ImageMetadata* metadata = nullptr);

// A minimal EXIF block holding an orientation and an ImageDescription with the text in its main
// directory, and DateTimeOriginal (kExifDateTaken) in its EXIF sub-directory.
inline constexpr const char* kExifDateTaken = "2026:12:22 16:00:00";
std::vector<std::uint8_t> ExifBlock(int orientation, const std::string& description);

// A small RGB display profile that Little CMS accepts (sRGB's, with a private tag of incompressible bytes).
std::vector<std::uint8_t> IccProfile();

}  // namespace enginetest
