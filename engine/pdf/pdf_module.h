// The PDF code (qpdf, Poppler and what they pull in) is a module of its own, libqelpdf.so beside
// libqelplatform.so, loaded on the first PDF input so that every other run starts without it. This
// is the module's table of entry points; nothing here needs qpdf's or Poppler's headers.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/pdf/pdf_stamper.h"
#include "host/codecs/common/image_codecs.h"
#include "host/codecs/common/image_encoders.h"

namespace qel::engine::pdf {

// A document's pages rendered with Poppler, for --flatten.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  virtual int pages() const = 0;
  // Page index (from 0) as seen, in points.
  virtual bool PageSize(int index, double& width, double& height) const = 0;
  // Renders page index at dpi into a Bgr24 image. False with a message.
  virtual bool Render(int index, double dpi, codecs::DecodedImage& image, std::string& error) const = 0;
};

// A PDF made of page images, written once every page is added.
class PageImagesWriter {
 public:
  virtual ~PageImagesWriter() = default;
  virtual bool AddPage(const codecs::ImageView& rows, double width, double height, int jpegQuality,
                       std::string& error) = 0;
  virtual bool Write(const std::string& output, bool overwrite, bool sync, std::string& error) = 0;
};

// What --flatten must know of a document before it renders it.
struct FlattenChecks {
  bool encrypted = false;
  bool isSigned = false;
};

// A file written beside its target and renamed over it on Commit (the engine's AtomicOutput).
class OutputTarget {
 public:
  virtual ~OutputTarget() = default;  // removes the temporary file unless committed
  virtual std::FILE* file() const = 0;
  virtual bool Commit(bool overwrite, std::string& error, bool sync) = 0;
  virtual void Abandon() = 0;
  virtual std::string WriteError(const char* fallback) const = 0;
};

// What the module calls back into the loading engine for: the calls that use the process's own
// state (the interrupt cleanup of temporary files, the saved standard output, the kept mark
// images), so that the module never has copies of it.
struct EngineServices {
  // Null with a message when the temporary file cannot be made.
  std::unique_ptr<OutputTarget> (*openOutput)(const std::string& target, std::string& error);
  bool (*writeToStandardOutput)(const std::function<bool(const std::string& path, std::string& error)>& write,
                                std::string& error);
  codecs::DecodeStatus (*decodeMarkImage)(const std::string& path, std::shared_ptr<const codecs::DecodedImage>& image,
                                          std::string* variant);
};

struct PdfModuleTable {
  bool (*stampPdf)(const PdfStampRequest&, const WatermarkOptions&, PdfStampResult&, std::string& error);
  bool (*readPasswordFile)(const std::string& path, std::string& password, std::string& error);
  // Opens the document with qpdf (false with a message) and tells whether it is encrypted or signed.
  bool (*checkForFlatten)(const std::string& path, const std::string& password, FlattenChecks& checks,
                          std::string& error);
  // Null with a message when the document cannot be opened.
  std::unique_ptr<PageRenderer> (*openRenderer)(const std::string& path, const std::string& password,
                                                std::string& error);
  std::unique_ptr<PageImagesWriter> (*makePageImagesWriter)();
};

// The C name the module exports its table under (a function taking the engine's services, which
// live as long as the process), and the module's file name.
inline constexpr const char* kPdfModuleTableSymbol = "qel_pdf_module_table";
inline constexpr const char* kPdfModule = "libqelpdf.so";

}  // namespace qel::engine::pdf
