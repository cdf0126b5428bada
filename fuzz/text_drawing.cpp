// Fuzz target: the text watermark, drawn by the band renderer on a small page from random UTF-8
// (valid or not) or raw UTF-16, with random sizes, angles, styles, colours, opacities, resolutions and
// faces ("@" faces lay the text out vertically). The render never crashes; an invisible brush leaves
// the page as it was; a render squeezed into bands through the spool file gives the same page as the
// render in one band, or fails; no spool file is left behind.

#include <cstdint>
#include <limits>
#include <string>

#include "draw/DrawTextWatermark.h"
#include "fuzz/support/fuzz_bitmaps.h"
#include "fuzz/support/fuzz_checks.h"
#include "fuzz/support/fuzz_input.h"
#include "host/win/memory_budget.h"
#include "include/WatermarkSettings.h"
#include "plugin/Utf8ToWide.h"
#include "render/RenderWatermark.h"

namespace {

constexpr const char* kFaces[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "WenQuanYi Micro Hei",
                                  "Lohit Devanagari", "Noto Color Emoji", "FreeSerif", "FreeMono", "Tahoma",
                                  "dejavu sans", "", "@"};
constexpr int kSizes[] = {1, 2, 8, 12, 20, 48, 72, 200, 1000, 10000, 0, -1, -12, 65536,
                          std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
constexpr int kAngles[] = {0, 1, 45, 89, 90, 91, 180, 270, 359, 360, 361, 720, -1, -45, -90, -360,
                           std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
constexpr int kResolutions[] = {96, 72, 150, 300, 600, 1, 0, -96, 100000, std::numeric_limits<int>::max()};
constexpr double kAlphas[] = {1.0, 0.5, 0.0, 0.25, 1.5, -0.5, 256.0 / 255.0, 1e300, -1e300,
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};

std::u16string Face(fuzz::FuzzInput& in) {
  const unsigned choice = in.Pick(4);
  if (choice == 3) return Utf8ToWide(in.ShortBytes().c_str());
  std::u16string face = Utf8ToWide(in.PickFrom(kFaces));
  if (choice == 2) face.insert(face.begin(), u'@');
  return face;
}

std::u16string Text(fuzz::FuzzInput& in, bool utf16) {
  const std::string bytes = in.Rest();
  if (!utf16) return Utf8ToWide(bytes.c_str());
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& spool = fuzz::PrivateTemporaryDirectory();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const unsigned width = 1 + in.Word16() % 320;
  const unsigned height = 1 + in.Word16() % 240;
  const int resolution = (mode & 4) != 0 ? static_cast<int>(in.Word32()) : in.PickFrom(kResolutions);

  WatermarkSettings settings;
  settings.size = (mode & 8) != 0 ? static_cast<int>(in.Word32()) : in.PickFrom(kSizes);
  settings.angle = (mode & 16) != 0 ? static_cast<std::int16_t>(in.Word16()) : in.PickFrom(kAngles);
  settings.colour = static_cast<int>(in.Word32());
  settings.alpha = (mode & 32) != 0 ? in.Byte() / 255.0 : in.PickFrom(kAlphas);
  settings.style = static_cast<std::int8_t>(in.Byte());
  settings.faceName = Face(in);
  const unsigned squeeze = 1 + in.Pick(8);
  settings.text = Text(in, (mode & 1) != 0);
  if (settings.text.empty()) return 0;

  qel::memory::ScopedLimit generous(qel::memory::InUse() + (std::size_t{256} << 20));
  fuzz::OwnedBitmap source(fuzz::NewBitmap(width, height, 0, Bgr24, resolution, mode));
  fuzz::OwnedBitmap whole(fuzz::NewBlankBitmap(source.get()));
  if (source.get() == nullptr || whole.get() == nullptr) fuzz::Broken("a small page can be made");
  const bool drawn = RenderWatermark(whole.get(), source.get(), &settings, nullptr);
  if (!fuzz::DirectoryEmpty(spool)) fuzz::Broken("no spool file is left behind");

  if (drawn && (text_watermark::BrushColour(settings.colour, settings.alpha) >> 24) == 0 &&
      fuzz::RowsChecksum(whole.get()) != fuzz::RowsChecksum(source.get()))
    fuzz::Broken("an invisible brush leaves the page as it was");

  if ((mode & 2) != 0 && drawn) {
    // What is in use, one 64 KiB chunk and a fraction of a page: the render goes in bands through the spool.
    fuzz::OwnedBitmap banded(fuzz::NewBlankBitmap(source.get()));
    if (banded.get() == nullptr) fuzz::Broken("a small page can be made");
    const std::size_t page = std::size_t{source.get()->stride} * height;
    qel::memory::ScopedLimit tight(qel::memory::InUse() + (std::size_t{64} << 10) + page * squeeze / 8);
    const bool bandedDrawn = RenderWatermark(banded.get(), source.get(), &settings, nullptr);
    if (!fuzz::DirectoryEmpty(spool)) fuzz::Broken("no spool file is left behind");
    if (bandedDrawn && fuzz::RowsChecksum(banded.get()) != fuzz::RowsChecksum(whole.get()))
      fuzz::Broken("a render in bands gives the page of a render in one");
  }
  return 0;
}
