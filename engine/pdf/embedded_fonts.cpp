// Subsetting the faces with HarfBuzz and filling in the PDF font objects.
#include "engine/pdf/embedded_fonts.h"

#include <hb-subset.h>

#include <cstdio>

#include FT_TRUETYPE_TABLES_H

#include "engine/pdf/compressed_stream.h"

namespace qel::engine::pdf {
namespace {

using Handle = QPDFObjectHandle;

// Six capital letters from the glyph set, the tag a subset's font name starts with.
std::string SubsetTag(const std::map<std::uint32_t, std::u32string>& glyphs, const std::string& name) {
  // The hash covers the glyph ids, in the map's sorted order, and the name. The same subset
  // therefore gets the same tag whatever order its glyphs were used in.
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
  for (const auto& [glyph, text] : glyphs) mix(glyph);
  for (char c : name) mix(static_cast<unsigned char>(c));
  std::string tag;
  // Six digits in base 26, lowest first: a hash of 27 would give BBAAAA.
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag;
}

// A PDF name's characters: letters and digits of the PostScript name, nothing that needs escaping.
std::string NameCharacters(const std::string& name) {
  std::string out;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  // "Times New Roman" becomes TimesNewRoman. A name with none of these characters would leave
  // nothing after the tag's plus sign, hence the fallback.
  return out.empty() ? "Font" : out;
}

void AppendUtf16Hex(std::string& out, const std::u32string& text) {
  // Room for four digits and the closing zero; code points beyond four digits are split into
  // surrogates below and never reach unit whole.
  char hex[8];
  auto unit = [&](unsigned value) {
    std::snprintf(hex, sizeof hex, "%04X", value);
    out += hex;
  };
  for (char32_t c : text) {
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  }
}

std::string ToUnicodeMap(const std::map<std::uint32_t, std::u32string>& glyphs) {
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Glyphs without text, such as the later ones of a cluster, get no entry, and neither do ids
  // above FFFF, which the two-byte codes cannot express.
  std::vector<std::pair<std::uint32_t, const std::u32string*>> mapped;
  for (const auto& [glyph, text] : glyphs)
    if (!text.empty() && glyph <= 0xFFFF) mapped.emplace_back(glyph, &text);
  // A bfchar block may hold at most 100 entries, so 250 glyphs are written as blocks of 100, 100
  // and 50.
  for (std::size_t start = 0; start < mapped.size(); start += 100) {
    const std::size_t end = std::min(mapped.size(), start + 100);
    map += std::to_string(end - start) + " beginbfchar\n";
    char code[16];
    for (std::size_t i = start; i < end; ++i) {
      std::snprintf(code, sizeof code, "<%04X> <", mapped[i].first);
      map += code;
      AppendUtf16Hex(map, *mapped[i].second);
      map += ">\n";
    }
    map += "endbfchar\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return map;
}

// These owners release the HarfBuzz objects on each way out of Fill, the early returns included.
// HarfBuzz's destroy functions accept null, so an owner may hold a failed result.
struct BlobOwner {
  hb_blob_t* blob;
  ~BlobOwner() { hb_blob_destroy(blob); }
};
struct FaceOwner {
  hb_face_t* face;
  ~FaceOwner() { hb_face_destroy(face); }
};

}  // namespace

// Makes the font's objects empty and with their final ids, so that pages can refer to them before
// the glyphs are known. Fill later writes into these same objects. The face's address is the key,
// so each face gets one font.
Handle EmbeddedFonts::FontOf(const fonts::FacePtr& face) {
  auto found = fonts_.find(face.get());
  if (found != fonts_.end()) return found->second.font;
  Embedded embedded;
  embedded.face = face;
  embedded.program = pdf_.newStream();
  embedded.toUnicode = pdf_.newStream();
  embedded.descriptor = pdf_.makeIndirectObject(Handle::newDictionary());
  embedded.descendant = pdf_.makeIndirectObject(Handle::newDictionary());
  embedded.font = pdf_.makeIndirectObject(Handle::newDictionary());
  fonts_.emplace(face.get(), embedded);
  return embedded.font;
}

// FontOf comes first so that the entry exists for at(). The glyph is recorded even when its text
// is empty, because it still needs its outline and its width.
void EmbeddedFonts::Use(const fonts::FacePtr& face, std::uint32_t glyph, const std::u32string& text) {
  FontOf(face);
  std::u32string& kept = fonts_.at(face.get()).glyphs[glyph];
  // A glyph has one ToUnicode entry, so the first text that is not empty stays, even if the glyph
  // later stands for another.
  if (kept.empty()) kept = text;
}

// Works from the glyphs recorded so far, so it belongs after the last Use. It loads the font file
// afresh through HarfBuzz for the subset and takes the descriptor's values from the open FreeType
// face.
bool EmbeddedFonts::Fill(Embedded& embedded, std::string& error) {
  const fonts::FontFace& face = *embedded.face;
  BlobOwner file{hb_blob_create_from_file_or_fail(face.file().c_str())};
  if (!file.blob) {
    error = "cannot read the font file " + face.file();
    return false;
  }
  FaceOwner source{hb_face_create(file.blob, static_cast<unsigned>(face.index()))};
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) throw std::bad_alloc();
  hb_set_t* glyphSet = hb_subset_input_glyph_set(input);
  // Glyph 0 is the face's .notdef glyph, which a font program is expected to have.
  hb_set_add(glyphSet, 0);
  for (const auto& [glyph, text] : embedded.glyphs) hb_set_add(glyphSet, glyph);
  // Glyph ids are kept, so that the CIDs written in the pages stay valid.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  FaceOwner subset{hb_subset_or_fail(source.face, input)};
  // Released before the result is checked, so that the failing return does not leak it.
  hb_subset_input_destroy(input);
  if (!subset.face) {
    error = "cannot make a subset of the font " + face.file();
    return false;
  }
  BlobOwner subsetBlob{hb_face_reference_blob(subset.face)};
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(subsetBlob.blob, &length);
  // The bytes belong to the blob; the string is a copy of its own, and its size is also the
  // uncompressed length written below.
  const std::string program(bytes, length);
  BlobOwner cff{hb_face_reference_table(source.face, HB_TAG('C', 'F', 'F', ' '))};
  // Tells CFF outlines from TrueType ones: a table the face lacks comes back as an empty blob. The
  // choice decides the font file key, the CIDFont subtype and whether a CIDToGIDMap is written,
  // and these must agree.
  const bool compact = hb_blob_get_length(cff.blob) > 0;

  std::string postScriptName, family = face.familyName();
  double box[4] = {0, 0, 0, 0};
  double italicAngle = 0, capHeight = face.ascent();
  {
    // Covers the calls that use the FreeType face itself; the values are copied out, so the rest
    // of the method needs no lock.
    auto lock = fonts::FaceLock();
    if (const char* name = FT_Get_Postscript_Name(face.face())) postScriptName = name;
    const FT_BBox& bbox = face.face()->bbox;
    const double scale = 1000.0 / face.unitsPerEm();
    box[0] = bbox.xMin * scale, box[1] = bbox.yMin * scale, box[2] = bbox.xMax * scale, box[3] = bbox.yMax * scale;
    // The angle is in 16.16 fixed point: -819200 stands for -12.5 degrees. Without a post table it
    // stays 0, and the font is not flagged as italic.
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face.face(), FT_SFNT_POST)))
      italicAngle = post->italicAngle / 65536.0;
    // A face that gives no capital height keeps its ascent as the value.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.face(), FT_SFNT_OS2)); os2 && os2->sCapHeight > 0)
      capHeight = os2->sCapHeight;
  }
  // PDF measures glyphs in thousandths of an em, so with 2048 units per em an advance of 1139
  // becomes 556.15.
  const double scale = 1000.0 / face.unitsPerEm();
  const std::string baseName = SubsetTag(embedded.glyphs, postScriptName) + "+" + NameCharacters(postScriptName.empty() ? family : postScriptName);

  Handle fontBox = Handle::newArray();
  for (double value : box) fontBox.appendItem(Handle::newReal(value, 0));
  Handle descriptor = embedded.descriptor;
  descriptor.replaceKey("/Type", Handle::newName("/FontDescriptor"));
  descriptor.replaceKey("/FontName", Handle::newName("/" + baseName));
  // 4 marks the font as symbolic and 64 as italic.
  descriptor.replaceKey("/Flags", Handle::newInteger(4 | (italicAngle != 0 ? 64 : 0)));
  descriptor.replaceKey("/FontBBox", fontBox);
  descriptor.replaceKey("/ItalicAngle", Handle::newReal(italicAngle, 1));
  descriptor.replaceKey("/Ascent", Handle::newReal(face.ascent() * scale, 0));
  // PDF wants the descent as a negative number below the baseline, hence the sign.
  descriptor.replaceKey("/Descent", Handle::newReal(-face.descent() * scale, 0));
  descriptor.replaceKey("/CapHeight", Handle::newReal(capHeight * scale, 0));
  descriptor.replaceKey("/StemV", Handle::newInteger(80));
  if (compact) {
    embedded.program.getDict().replaceKey("/Subtype", Handle::newName("/OpenType"));
    descriptor.replaceKey("/FontFile3", embedded.program);
  } else {
    // Length1 is the length of the program before compression, not the stream's own.
    embedded.program.getDict().replaceKey("/Length1", Handle::newInteger(static_cast<long long>(program.size())));
    descriptor.replaceKey("/FontFile2", embedded.program);
  }
  SetCompressedData(embedded.program, program);

  // Widths: one entry per glyph used, as the face advances it (without the run's kerning, which
  // the page's TJ adjustments carry).
  Handle widths = Handle::newArray();
  for (const auto& [glyph, text] : embedded.glyphs) {
    // Each entry is a glyph id followed by an array with its one width, as in 36 [556.15], so the
    // ids need not be consecutive.
    widths.appendItem(Handle::newInteger(glyph));
    Handle one = Handle::newArray();
    one.appendItem(Handle::newReal(hb_font_get_glyph_h_advance(face.shaper(), glyph) * scale, 2));
    widths.appendItem(one);
  }
  Handle systemInfo = Handle::newDictionary();
  systemInfo.replaceKey("/Registry", Handle::newString("Adobe"));
  systemInfo.replaceKey("/Ordering", Handle::newString("Identity"));
  systemInfo.replaceKey("/Supplement", Handle::newInteger(0));
  Handle descendant = embedded.descendant;
  descendant.replaceKey("/Type", Handle::newName("/Font"));
  descendant.replaceKey("/Subtype", Handle::newName(compact ? "/CIDFontType0" : "/CIDFontType2"));
  descendant.replaceKey("/BaseFont", Handle::newName("/" + baseName));
  descendant.replaceKey("/CIDSystemInfo", systemInfo);
  descendant.replaceKey("/FontDescriptor", descriptor);
  // Every recorded glyph has its entry in W, so this default applies to none of them.
  descendant.replaceKey("/DW", Handle::newInteger(0));
  descendant.replaceKey("/W", widths);
  // Only a TrueType CIDFont takes this key. Identity is right because the subset kept the glyph
  // ids.
  if (!compact) descendant.replaceKey("/CIDToGIDMap", Handle::newName("/Identity"));

  SetCompressedData(embedded.toUnicode, ToUnicodeMap(embedded.glyphs));
  Handle descendants = Handle::newArray();
  descendants.appendItem(descendant);
  Handle font = embedded.font;
  font.replaceKey("/Type", Handle::newName("/Font"));
  font.replaceKey("/Subtype", Handle::newName("/Type0"));
  font.replaceKey("/BaseFont", Handle::newName("/" + baseName));
  // Each two-byte code in a page's text is taken directly as the CID, which here is the glyph id.
  font.replaceKey("/Encoding", Handle::newName("/Identity-H"));
  font.replaceKey("/DescendantFonts", descendants);
  font.replaceKey("/ToUnicode", embedded.toUnicode);
  return true;
}

// Call it once all pages have recorded their glyphs and before the document is written. It stops
// at the first face that fails, and the fonts after that one stay empty, so the document is not
// usable then.
bool EmbeddedFonts::Finish(std::string& error) {
  for (auto& [key, embedded] : fonts_)
    if (!Fill(embedded, error)) return false;
  return true;
}

}  // namespace qel::engine::pdf
