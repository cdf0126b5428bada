// Rendering PDF pages with poppler-cpp.
#include "engine/pdf/page_raster.h"

#include <cmath>
#include <cstring>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace qel::engine::pdf {

// Renders single pages of one loaded document into 24-bit BGR rows. Open has to succeed before
// PageSize or Render, which both go straight through document_; pages can be asked earlier and
// then gives 0. Render takes the page's size as seen from PageSize, turns points into pixels at
// the wanted resolution, and copies Poppler's rows into a buffer of its own.
PageRasterizer::PageRasterizer() = default;
// Defined here because the header only declares poppler::document, and the unique_ptr needs the
// complete type to delete it.
PageRasterizer::~PageRasterizer() = default;

bool PageRasterizer::Open(const std::string& path, const std::string& password, std::string& error) {
  // The one password is tried as both the owner's and the user's, so either kind opens the
  // document.
  document_.reset(poppler::document::load_from_file(path, password, password));
  if (!document_) {
    error = "cannot be rendered: Poppler cannot open it (damaged, or the password does not open it)";
    return false;
  }
  if (document_->is_locked()) {
    error = "is encrypted and needs a password (give it with --password-file FILE)";
    return false;
  }
  return true;
}

int PageRasterizer::pages() const { return document_ ? document_->pages() : 0; }

bool PageRasterizer::PageSize(int index, double& width, double& height) const {
  std::unique_ptr<poppler::page> page(document_->create_page(index));
  if (!page) return false;
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  width = box.width(), height = box.height();
  const auto turn = page->orientation();
  // The box is measured before /Rotate, so a quarter turn swaps its sides: 612 by 792 is seen as
  // 792 by 612. Upside down changes nothing.
  if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
  return width > 0 && height > 0;
}

bool PageRasterizer::Render(int index, double dpi, codecs::DecodedImage& image, std::string& error) const {
  std::unique_ptr<poppler::page> page(document_->create_page(index));
  double width = 0, height = 0;
  if (!page || !PageSize(index, width, height)) {
    error = "page " + std::to_string(index + 1) + " cannot be rendered";
    return false;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing |
                            poppler::page_renderer::text_hinting);
  renderer.set_image_format(poppler::image::format_bgr24);
  renderer.set_paper_color(0xFFFFFFFF);
  // A point is 1/72 inch: 612 by 792 points at 150 dpi give 1275 columns and 1650 rows.
  const int columns = static_cast<int>(std::lround(width * dpi / 72)), rows = static_cast<int>(std::lround(height * dpi / 72));
  const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi, 0, 0, columns, rows);
  if (!rendered.is_valid() || rendered.width() <= 0 || rendered.height() <= 0) {
    error = "page " + std::to_string(index + 1) + " cannot be rendered at " + std::to_string(static_cast<int>(dpi)) + " dpi";
    return false;
  }
  // Reset only once rendering has succeeded, so the failures above leave the caller's image as it
  // was.
  image = codecs::DecodedImage{};
  image.width = static_cast<std::uint32_t>(rendered.width());
  image.height = static_cast<std::uint32_t>(rendered.height());
  image.layout = codecs::PixelLayout::Bgr24;
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of 16.
  image.stride = (std::size_t{image.width} * 3 + 3) / 4 * 4;
  image.pixels = qel::memory::PixelBuffer::Allocate(image.stride * image.height, false);
  if (image.pixels.empty()) throw std::bad_alloc();
  // Copied row by row, as Poppler's bytes_per_row need not equal this stride.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.pixels.data() + y * image.stride, rendered.const_data() + std::size_t{y} * rendered.bytes_per_row(),
                std::size_t{image.width} * 3);
  image.format = codecs::FileFormat::Unknown;
  image.metadata.dpiX = image.metadata.dpiY = dpi;
  return true;
}

}  // namespace qel::engine::pdf
