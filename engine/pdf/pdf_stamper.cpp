// The pages of a document stamped one by one, the shared resources filled in at the end.
#include "engine/pdf/pdf_stamper.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "engine/pdf/blurred_shadow.h"
#include "engine/pdf/compressed_stream.h"
#include "engine/pdf/document_fields.h"
#include "engine/pdf/embedded_fonts.h"
#include "engine/pdf/glyph_outlines.h"
#include "engine/pdf/image_xobject.h"
#include "engine/pdf/incremental_update.h"
#include "engine/pdf/mark_content.h"
#include "engine/pdf/mark_layout.h"
#include "engine/pdf/page_geometry.h"
#include "engine/pdf/pdf_document.h"
#include "engine/pdf/shaped_text.h"

namespace qel::engine::pdf {
namespace {

using Handle = QPDFObjectHandle;

// A page's resource dictionary of one kind (/Font, /ExtGState, /XObject), made when missing. With
// ownCopy, one that is an object of its own becomes a copy in the page's resources, so that only
// the page changes (for an incremental update).
Handle SubDictionary(Handle resources, const std::string& kind, bool ownCopy) {
  Handle sub = resources.getKey(kind);
  if (!sub.isDictionary()) {
    sub = Handle::newDictionary();
    resources.replaceKey(kind, sub);
  } else if (ownCopy && sub.isIndirect()) {
    sub = sub.shallowCopy();
    resources.replaceKey(kind, sub);
  }
  return sub;
}

// The name under which a page's resources hold object: name when it is free or holds object
// already, else name with a number that is free.
std::string ResourceName(Handle resources, const std::string& kind, const std::string& name, Handle object,
                         bool ownCopy) {
  Handle sub = SubDictionary(resources, kind, ownCopy);
  for (int suffix = 0;; ++suffix) {
    const std::string candidate = suffix == 0 ? name : name + "_" + std::to_string(suffix);
    Handle held = sub.getKey(candidate);
    if (held.isNull()) {
      sub.replaceKey(candidate, object);
      return candidate;
    }
    if (held.isIndirect() && held.getObjGen() == object.getObjGen()) return candidate;
  }
}

// One mark as the document draws it, with the objects made for it once.
struct PreparedMark {
  const MarkOptions* options = nullptr;
  std::unique_ptr<ImageXObject> image;
  std::string shapedFor;  // the text that shaped was made from
  ShapedText shaped;
  std::unique_ptr<BlurredShadow> shadow;  // for a blurred shadow: its image, for the text at shadowSize
  double shadowSize = 0;
};

class Stamper {
 public:
  // onlyPages: change no object but the pages stamped (the document is written as an update).
  Stamper(QPDF& pdf, const WatermarkOptions& options, const PdfStampRequest& request, bool onlyPages)
      : pdf_(pdf), options_(options), request_(request), onlyPages_(onlyPages), fonts_(pdf) {}

  bool Prepare(std::string& error) {
    info_ = DocumentFields(pdf_);
    if (DrawsSomething(options_)) marks_.push_back({&options_, nullptr, "", {}, nullptr, 0});
    for (const MarkOptions& mark : options_.marks) marks_.push_back({&mark, nullptr, "", {}, nullptr, 0});
    for (PreparedMark& mark : marks_) {
      if (mark.options->image.empty()) continue;
      mark.image = std::make_unique<ImageXObject>();
      if (!MakeImageXObject(pdf_, mark.options->image, *mark.image, error)) return false;
    }
    // The q that opens every page's own content, one stream shared by all of them.
    opening_ = pdf_.newStream("q\n");
    return true;
  }

  bool StampPage(QPDFPageObjectHelper& page, int number, int pages, std::string& error) {
    const VisiblePage view = VisiblePageOf(page);
    // For an update only the page changes: inherited or shared resources become its own copy.
    Handle resources = onlyPages_ ? page.getAttribute("/Resources", true) : page.getObjectHandle().getKey("/Resources");
    if (!resources.isDictionary()) {
      resources = Handle::newDictionary();
      page.getObjectHandle().replaceKey("/Resources", resources);
    }
    // Outside the visible box nothing is drawn (tiles would reach beyond it).
    std::string content = "\nQ\nq\n" + Number(view.left) + ' ' + Number(view.bottom) + ' ' +
                          Number(view.right - view.left) + ' ' + Number(view.top - view.bottom) + " re W n\n";
    TemplateContext context{request_.shownName, request_.number, static_cast<std::uint32_t>(view.width + 0.5),
                            static_cast<std::uint32_t>(view.height + 0.5), number, pages, nullptr, &info_};
    for (PreparedMark& mark : marks_)
      if (!AppendMark(mark, view, context, resources, content, error)) return false;
    content += "Q\n";
    page.addPageContents(opening_, true);
    // Pages that look alike share one stream.
    if (content != lastContent_) {
      lastStream_ = NewCompressedStream(pdf_, content);
      lastContent_ = content;
    }
    page.addPageContents(lastStream_, false);
    return true;
  }

  bool Finish(std::string& error) { return fonts_.Finish(error); }

 private:
  std::string StateName(Handle resources, double opacity) {
    auto found = states_.find(opacity);
    if (found == states_.end()) {
      Handle state = Handle::newDictionary();
      state.replaceKey("/Type", Handle::newName("/ExtGState"));
      state.replaceKey("/ca", Handle::newReal(opacity, 4));
      state.replaceKey("/CA", Handle::newReal(opacity, 4));
      found = states_.emplace(opacity, pdf_.makeIndirectObject(state)).first;
    }
    return ResourceName(resources, "/ExtGState", "/QelMarkGS" + std::to_string(std::distance(states_.begin(), found)),
                        found->second, onlyPages_);
  }

  bool AppendMark(PreparedMark& mark, const VisiblePage& view, const TemplateContext& context, Handle resources,
                  std::string& content, std::string& error) {
    const MarkOptions& options = *mark.options;
    const PlacementOptions& placement = options.placement;
    const double shorter = std::min(view.width, view.height);
    if (mark.image) {
      double width = mark.image->width, height = mark.image->height;
      const double factor = placement.imageWidthShare > 0 ? placement.imageWidthShare * view.width / width
                                                          : (placement.imageFactor > 0 ? placement.imageFactor : 1);
      width *= factor, height *= factor;
      const std::vector<Matrix> copies = PlaceMark(placement, {0, 0, width, height}, placement.imageAngle, view.width, view.height);
      std::vector<Matrix> onPage;
      for (const Matrix& copy : copies) onPage.push_back(Multiply(copy, view.toPage));
      const std::string name = ResourceName(resources, "/XObject", "/QelMarkImage" + std::to_string(&mark - marks_.data()),
                                            mark.image->object, onlyPages_);
      AppendImageCopies(content, name, width, height,
                        StateName(resources, options.imageOpacity.value_or(options.opacity)), onPage);
    }
    if (options.text.empty()) return true;
    const std::string text = options.textTemplate.HasFields() ? options.textTemplate.Expand(context) : options.text;
    if (text.empty()) return true;
    if (mark.shapedFor != text || mark.shaped.runs.empty()) {
      TextStyle style{options.font, options.bold, options.italic, placement.legibility.align,
                      placement.legibility.lineSpacing};
      if (!ShapeText(text, style, mark.shaped, error)) return false;
      mark.shapedFor = text;
      mark.shadow.reset();
      if (!options_.outlineText)
        for (const GlyphRun& run : mark.shaped.runs)
          for (const ShapedGlyph& glyph : run.glyphs) fonts_.Use(run.face, glyph.glyph, glyph.text);
    }
    const ShapedText& shaped = mark.shaped;
    if (shaped.ink.empty) return true;
    const MarkBox em{shaped.ink.left, shaped.ink.bottom, shaped.ink.right, shaped.ink.top};
    double size = options.size;
    if (placement.sizeShare > 0) size = placement.sizeShare * shorter;
    if (placement.fitShare > 0) {
      const MarkBox turned = TurnedBox(em, options.angle);
      size = placement.fitShare * view.width / std::max(turned.right - turned.left, 1e-6);
    }
    // The outline widens the box; the shadow is placed with the text as one.
    const LegibilityOptions& legible = placement.legibility;
    const double outline = legible.strokeWidth;
    const MarkBox box{em.left * size - outline, em.bottom * size - outline, em.right * size + outline,
                      em.top * size + outline};
    const std::vector<Matrix> copies = PlaceMark(placement, box, options.angle, view.width, view.height,
                                                 legible.shadow ? legible.shadowX : 0, legible.shadow ? -legible.shadowY : 0);
    std::vector<Matrix> onPage;
    for (const Matrix& copy : copies) onPage.push_back(Multiply(copy, view.toPage));
    // Under the text: its shadow, then its outline, both as glyph paths so that the text is extracted once.
    const std::string state = StateName(resources, options.opacity);
    if (legible.shadow) {
      std::vector<Matrix> shadows;
      for (const Matrix& copy : copies)
        shadows.push_back(Multiply(Multiply(copy, Translation(legible.shadowX, -legible.shadowY)), view.toPage));
      if (legible.shadowBlur > 0) {
        // A blurred shadow is an image, made once for the text and size.
        if (!mark.shadow || mark.shadowSize != size) {
          mark.shadow = std::make_unique<BlurredShadow>();
          mark.shadowSize = size;
          if (!MakeBlurredShadow(pdf_, shaped, size, legible.shadowBlur + outline, legible.shadowColour, *mark.shadow))
            mark.shadow.reset();
        }
        if (mark.shadow) {
          const MarkBox& at = mark.shadow->box;
          std::vector<Matrix> placed;
          for (const Matrix& copy : shadows) placed.push_back(Multiply(Translation(at.left, at.bottom), copy));
          const std::string name = ResourceName(resources, "/XObject", "/QelMarkShadow" + std::to_string(&mark - marks_.data()),
                                                mark.shadow->image, onlyPages_);
          AppendImageCopies(content, name, at.right - at.left, at.top - at.bottom, state, placed);
        }
      } else {
        AppendPathCopies(content, shaped, outlines_, size, legible.shadowColour, outline > 0 ? 2 * outline / size : 0,
                         state, shadows);
        if (outline > 0) AppendPathCopies(content, shaped, outlines_, size, legible.shadowColour, 0, state, shadows);
      }
    }
    if (legible.strokeWidth > 0)
      AppendPathCopies(content, shaped, outlines_, size, legible.strokeColour, 2 * legible.strokeWidth / size, state, onPage);
    if (options_.outlineText) {
      AppendPathCopies(content, shaped, outlines_, size, options.colour, 0, state, onPage);
      return true;
    }
    FontNames names;
    for (const GlyphRun& run : shaped.runs) {
      const fonts::FontFace* face = run.face.get();
      if (names.count(face)) continue;
      auto index = faceIndices_.emplace(face, faceIndices_.size()).first->second;
      names[face] = ResourceName(resources, "/Font", "/QelMarkF" + std::to_string(index), fonts_.FontOf(run.face), onlyPages_);
    }
    AppendTextCopies(content, shaped, names, size, options.colour, state, onPage);
    return true;
  }

  QPDF& pdf_;
  const WatermarkOptions& options_;
  const PdfStampRequest& request_;
  const bool onlyPages_;
  EmbeddedFonts fonts_;
  GlyphOutlines outlines_;
  std::vector<PreparedMark> marks_;
  std::map<double, Handle> states_;
  std::map<std::string, std::string> info_;
  std::map<const fonts::FontFace*, std::size_t> faceIndices_;
  Handle opening_;
  std::string lastContent_;
  Handle lastStream_;
};

}  // namespace

bool StampPdf(const PdfStampRequest& request, const WatermarkOptions& options, PdfStampResult& result,
              std::string& error) {
  std::string password;
  if (!options.passwordFile.empty() && !ReadPasswordFile(options.passwordFile, password, error)) return false;
  QPDF pdf;
  if (!OpenPdf(pdf, request.input, password, error)) return false;
  // qpdf encrypts again with what it read: from a damaged encryption its output cannot be trusted.
  if (pdf.isEncrypted() && pdf.anyWarnings()) {
    error = "is encrypted and damaged (" + RepairNote(pdf) + "); it cannot be written again safely, nothing written";
    return false;
  }
  std::vector<std::string> notes;
  bool update = false;
  std::vector<Handle> stampedPages;
  try {
    if (IsSigned(pdf)) {
      if (!options.force) {
        error = "is signed: stamping it invalidates the signature (use --force to stamp it anyway)";
        return false;
      }
      // The signed revision is kept byte for byte under an update; an encrypted file's update would
      // need its objects encrypted, so it is written again whole.
      update = !pdf.isEncrypted();
      notes.push_back(update ? "signed: stamped as an incremental update, the signed revision kept as it was "
                               "(readers show the stamp as a change made after signing)"
                             : "signed and encrypted: written again whole, so its signature is no longer valid");
    }
    QPDFPageDocumentHelper document(pdf);
    // Resources, boxes and the rotation that pages inherit from the page tree become their own, so
    // that adding the mark's resources to one page leaves the others alone (an update makes copies
    // page by page instead, leaving the page tree as it was).
    if (!update) document.pushInheritedAttributesToPage();
    std::vector<QPDFPageObjectHelper> pages = document.getAllPages();
    const int count = static_cast<int>(pages.size());
    const std::uint32_t first = options.page.value_or(1);
    const std::uint32_t last = options.lastPage.value_or(options.page.value_or(static_cast<std::uint32_t>(count)));
    if (last > pages.size()) {
      error = "--page " + std::to_string(options.page.value_or(1)) +
              (options.lastPage ? "-" + std::to_string(*options.lastPage) : std::string()) + ": the document has " +
              std::to_string(count) + " pages";
      return false;
    }
    Stamper stamper(pdf, options, request, update);
    if (!stamper.Prepare(error)) return false;
    for (int i = 0; i < count; ++i) {
      if (static_cast<std::uint32_t>(i + 1) < first || static_cast<std::uint32_t>(i + 1) > last) continue;
      if (!stamper.StampPage(pages[static_cast<std::size_t>(i)], i + 1, count, error)) return false;
      ++result.pages;
      stampedPages.push_back(pages[static_cast<std::size_t>(i)].getObjectHandle());
    }
    if (!stamper.Finish(error)) return false;
    if (pdf.isLinearized() && !options.linearize)
      notes.push_back(update ? "the update leaves it no longer linearised"
                             : "the output is not linearised (--linearize writes it so)");
    if (update && options.linearize) notes.push_back("--linearize does not apply to an incremental update");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    error = std::string("cannot be stamped, nothing written: ") + failure.what();
    return false;
  }
  const bool overwrite = options.force || options.inPlace;
  if (!(update ? WriteIncrementalUpdate(pdf, request.input, stampedPages, request.output, overwrite, options.sync, error)
               : WritePdf(pdf, request.output, overwrite, options.sync, error, options.linearize)))
    return false;
  const std::string repaired = RepairNote(pdf);
  if (!repaired.empty()) notes.insert(notes.begin(), repaired);
  for (const std::string& note : notes) result.note += (result.note.empty() ? "" : "; ") + note;
  return true;
}

}  // namespace qel::engine::pdf
