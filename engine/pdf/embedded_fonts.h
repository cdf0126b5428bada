// The fonts a document's marks are set in, one PDF font per face for the whole document: a Type0
// font with Identity-H encoding over a CIDFont whose CIDs are the face's glyph ids, its program a
// HarfBuzz subset of the glyphs used (glyph ids kept), its /W widths the face's advances, and a
// ToUnicode map from each glyph to the text it was shaped from, so that the mark can be selected,
// searched and extracted. The pages refer to the font objects at once; the subset is made at the end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "host/fonts/font_face.h"

namespace qel::engine::pdf {

class EmbeddedFonts {
 public:
  explicit EmbeddedFonts(QPDF& pdf) : pdf_(pdf) {}

  // The Type0 font object of face, made on first use.
  QPDFObjectHandle FontOf(const fonts::FacePtr& face);
  // Records that glyph of face is shown, standing for text (empty when it is not a cluster's first).
  void Use(const fonts::FacePtr& face, std::uint32_t glyph, const std::u32string& text);

  // Puts the subsets, widths and ToUnicode maps into the font objects. False with a message when a
  // face cannot be subset.
  bool Finish(std::string& error);

 private:
  struct Embedded {
    fonts::FacePtr face;
    QPDFObjectHandle font, descendant, descriptor, program, toUnicode;
    std::map<std::uint32_t, std::u32string> glyphs;  // glyph id -> its text
  };
  bool Fill(Embedded& embedded, std::string& error);

  QPDF& pdf_;
  std::map<const fonts::FontFace*, Embedded> fonts_;
};

}  // namespace qel::engine::pdf
