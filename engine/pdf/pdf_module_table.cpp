// The PDF module's one export: the table of its entry points, with the renderer and the page-image
// writer behind the table's interfaces. Everything else in the module is hidden (its version
// script), so that none of its functions binds to a copy of the same name in the loading program.
#include <qpdf/QPDF.hh>

#include "engine/pdf/engine_services.h"
#include "engine/pdf/image_pages_document.h"
#include "engine/pdf/page_raster.h"
#include "engine/pdf/pdf_document.h"
#include "engine/pdf/pdf_module.h"
#include "engine/pdf/pdf_stamper.h"

namespace qel::engine::pdf {
namespace {

class PopplerPageRenderer final : public PageRenderer {
 public:
  bool Open(const std::string& path, const std::string& password, std::string& error) {
    return rasterizer_.Open(path, password, error);
  }
  int pages() const override { return rasterizer_.pages(); }
  bool PageSize(int index, double& width, double& height) const override {
    return rasterizer_.PageSize(index, width, height);
  }
  bool Render(int index, double dpi, codecs::DecodedImage& image, std::string& error) const override {
    return rasterizer_.Render(index, dpi, image, error);
  }

 private:
  PageRasterizer rasterizer_;
};

class SpooledPageImagesWriter final : public PageImagesWriter {
 public:
  bool AddPage(const codecs::ImageView& rows, double width, double height, int jpegQuality,
               std::string& error) override {
    return document_.AddPage(rows, width, height, jpegQuality, error);
  }
  bool Write(const std::string& output, bool overwrite, bool sync, std::string& error) override {
    return document_.Write(output, overwrite, sync, error);
  }

 private:
  ImagePagesDocument document_;
};

bool CheckForFlatten(const std::string& path, const std::string& password, FlattenChecks& checks, std::string& error) {
  QPDF document;
  if (!OpenPdf(document, path, password, error)) return false;
  checks.encrypted = document.isEncrypted();
  checks.isSigned = IsSigned(document);
  return true;
}

std::unique_ptr<PageRenderer> OpenRenderer(const std::string& path, const std::string& password, std::string& error) {
  auto renderer = std::make_unique<PopplerPageRenderer>();
  if (!renderer->Open(path, password, error)) return nullptr;
  return renderer;
}

std::unique_ptr<PageImagesWriter> MakePageImagesWriter() { return std::make_unique<SpooledPageImagesWriter>(); }

const PdfModuleTable kTable = {StampPdf, ReadPasswordFile, CheckForFlatten, OpenRenderer, MakePageImagesWriter};

}  // namespace
}  // namespace qel::engine::pdf

extern "C" __attribute__((visibility("default"))) const qel::engine::pdf::PdfModuleTable* qel_pdf_module_table(
    const qel::engine::pdf::EngineServices* services) {
  qel::engine::pdf::UseEngineServices(*services);
  return &qel::engine::pdf::kTable;
}
