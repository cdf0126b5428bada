// GDI's logical fonts and device contexts over the font engine: fonts are matched to installed
// faces through fontconfig, a device context holds a selected font, and the Unicode ranges and face
// name of the selected font come from its face's character map and family name.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include "host/fonts/font_face.h"
#include "host/fonts/font_matching.h"
#include "host/fonts/installed_fonts.h"
#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi.h"
#include "host/gdi/gdi_objects.h"

// Keeps GDI fonts and device contexts as objects whose addresses serve as the handles. Calls that
// work on a handle take one lock and look the address up in the registry before they touch the
// object, so an unknown handle yields the call's failure value. A new font stores only its logical
// description; its face is matched when a query first needs it. Queries go from the context to its
// selected font, then to that font's face. The family enumeration stands apart: it ignores its
// context and runs without this lock.
struct GdiObject {
  virtual ~GdiObject() = default;
};

struct GdiFont final : GdiObject {
  // Nothing changes this after creation, so a face matched from it stays the right one to keep.
  LOGFONTW logical{};
  qel::fonts::FacePtr face;  // matched on first use
};

struct GdiDeviceContext {
  // Decides which call may end the context: ReleaseDC takes screen contexts, DeleteDC the others.
  bool screen = false;
  // Does not own the font. It stays valid because DeleteObject refuses a font that some context
  // still holds.
  HFONT selected = nullptr;
};

namespace qel::gdi {
namespace {

// 12 points * 96 dpi / 72 = 16 pixels. The minus sign marks an em height rather than a cell
// height. PixelEmOf also uses it for a height of 0.
constexpr LONG kStockFontHeight = -16;  // 12 points on the 96 dpi screen

// Recursive, so a thread that already holds it can call LogicalFontOf, SelectedFont or FaceOf.
// Matching and FaceLock are entered here with this mutex already held; keep that order, since
// taking them the other way round could deadlock.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Owns the objects behind the handles; erasing an entry destroys its object. The keys are plain
// addresses, so a lookup compares a handle without dereferencing it. Use it only under Mutex.
struct Registry {
  std::map<const GdiObject*, std::unique_ptr<GdiFont>> fonts;
  std::map<const GdiDeviceContext*, std::unique_ptr<GdiDeviceContext>> contexts;
};
Registry& Objects() {
  static Registry registry;
  return registry;
}

// The font a new device context holds: sans-serif, regular, 12 points. Never deleted.
GdiFont* StockFont() {
  // The font lives outside the registry, which is why FindFont and DeleteObject treat it
  // separately.
  static GdiFont* stock = [] {
    static GdiFont font;
    font.logical.lfHeight = kStockFontHeight;
    font.logical.lfWeight = FW_NORMAL;
    font.logical.lfCharSet = DEFAULT_CHARSET;
    font.logical.lfPitchAndFamily = FF_SWISS;
    return &font;
  }();
  return stock;
}

// Resolves a handle to its font, null for a null or unregistered one. Handles are compared as bare
// addresses, which relies on a GdiFont and its GdiObject base starting at the same address. The
// caller holds Mutex.
GdiFont* FindFont(const void* handle) {
  if (handle == nullptr) return nullptr;
  if (handle == static_cast<const void*>(StockFont())) return StockFont();
  auto& fonts = Objects().fonts;
  auto found = fonts.find(static_cast<const GdiObject*>(handle));
  return found == fonts.end() ? nullptr : found->second.get();
}

GdiDeviceContext* FindContext(HDC context) {
  auto& contexts = Objects().contexts;
  auto found = contexts.find(context);
  return found == contexts.end() ? nullptr : found->second.get();
}

// Matches once and keeps the result, so a private file added later does not change a font that
// already has its face. A failed match leaves the field null and is tried again on the next call.
const fonts::FacePtr& FaceOfFont(GdiFont& font) {
  if (!font.face) font.face = MatchLogicalFont(font.logical);
  return font.face;
}

HDC MakeContext(bool screen) {
  auto made = std::make_unique<GdiDeviceContext>();
  made->screen = screen;
  made->selected = reinterpret_cast<HFONT>(static_cast<GdiObject*>(StockFont()));
  // The address is taken before the move below, which leaves made empty.
  GdiDeviceContext* context = made.get();
  Objects().contexts.emplace(context, std::move(made));
  return context;
}

// Walks all contexts, as a font keeps no count of its selections.
bool IsSelectedAnywhere(const GdiFont* font) {
  for (const auto& [key, context] : Objects().contexts)
    if (FindFont(context->selected) == font) return true;
  return false;
}

// The GLYPHSET of a face, made once per face: its BMP code points as ascending runs.
const std::vector<std::uint8_t>& GlyphSetOf(const fonts::FontFace& face) {
  // Has no lock of its own: callers hold Mutex. Map elements do not move, so the returned
  // reference survives later insertions.
  static std::map<const fonts::FontFace*, std::vector<std::uint8_t>> sets;
  if (auto found = sets.find(&face); found != sets.end()) return found->second;
  std::vector<WCRANGE> ranges;
  for (std::uint16_t code : face.basicPlaneCodePoints()) {
    // Extends the last run when the code follows directly on it, which needs ascending codes:
    // 0x41, 0x42, 0x43, 0x61 become {0x41, 3} and {0x61, 1}. The cap starts a new run before the
    // 16-bit count could wrap to 0.
    if (!ranges.empty() && std::uint32_t{ranges.back().wcLow} + ranges.back().cGlyphs == code &&
        ranges.back().cGlyphs < 0xFFFF) {
      ++ranges.back().cGlyphs;
    } else {
      ranges.push_back(WCRANGE{static_cast<WCHAR>(code), 1});
    }
  }
  // GLYPHSET already declares one range, so its sizeof would count that one twice. The header is
  // 16 bytes and a range 4, so two ranges take 24 bytes.
  const std::size_t header = offsetof(GLYPHSET, ranges);
  std::vector<std::uint8_t> bytes(header + ranges.size() * sizeof(WCRANGE));
  GLYPHSET head{};
  head.cbThis = static_cast<DWORD>(bytes.size());
  head.flAccel = 0;
  head.cGlyphsSupported = static_cast<DWORD>(face.basicPlaneCodePoints().size());
  head.cRanges = static_cast<DWORD>(ranges.size());
  std::memcpy(bytes.data(), &head, header);
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!ranges.empty()) std::memcpy(bytes.data() + header, ranges.data(), ranges.size() * sizeof(WCRANGE));
  return sets.emplace(&face, std::move(bytes)).first->second;
}

}  // namespace

// An empty name, or "@" alone, gives an empty string, which MatchFace takes as a request for
// sans-serif.
std::string FaceNameOf(const LOGFONTW& logicalFont) {
  std::size_t length = fonts::BoundedLength(logicalFont.lfFaceName, LF_FACESIZE);
  const char16_t* name = logicalFont.lfFaceName;
  // "@" names the vertical use of a face; the face is the same.
  if (length > 0 && name[0] == u'@') {
    ++name;
    --length;
  }
  return fonts::Utf16ToUtf8(name, length);
}

fonts::FacePtr MatchLogicalFont(const LOGFONTW& logicalFont) {
  // The request knows only bold or not, so the weight is split at 600: 400 and 500 ask for
  // regular, 600 and 700 for bold.
  return fonts::MatchFace({FaceNameOf(logicalFont), logicalFont.lfWeight >= 600, logicalFont.lfItalic != 0});
}

// Gives the em size in pixels. A negative height is the em itself; a positive one is the cell
// height, ascent plus descent, and is scaled down: height 20 with 1000 units per em and a cell of
// 1250 units gives 20 * 1000 / 1250 = 16.
double PixelEmOf(const LOGFONTW& logicalFont, const fonts::FontFace& face) {
  const LONG height = logicalFont.lfHeight;
  // Converted before the sign is changed, because the lowest LONG has no positive counterpart.
  if (height < 0) return -static_cast<double>(height);
  if (height == 0) return -static_cast<double>(kStockFontHeight);
  // In floating point: a cell height near the top of LONG times the em would overflow an integer.
  return static_cast<double>(height) * face.unitsPerEm() / (face.ascent() + face.descent());
}

bool LogicalFontOf(HFONT font, LOGFONTW* logicalFont) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiFont* found = FindFont(ToGdiObject(font));
  // The caller's structure is left untouched on failure.
  if (found == nullptr) return false;
  *logicalFont = found->logical;
  return true;
}

HFONT SelectedFont(HDC context) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiDeviceContext* found = FindContext(context);
  return found ? found->selected : nullptr;
}

// Null means either an unknown handle or a font for which no face could be opened.
fonts::FacePtr FaceOf(HFONT font) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiFont* found = FindFont(ToGdiObject(font));
  return found ? FaceOfFont(*found) : nullptr;
}

}  // namespace qel::gdi

using namespace qel::gdi;

namespace {
// Runs a call's body and gives its failure value when the body throws (memory ran out), so that
// nothing thrown reaches the caller.
template <typename Result, typename Body>
Result Guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}
}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* logicalFont) {
  return Guarded<HFONT>(nullptr, [&]() -> HFONT {
    if (logicalFont == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    // No face is matched here, so creation succeeds whatever family is named.
    auto made = std::make_unique<GdiFont>();
    made->logical = *logicalFont;
    GdiObject* object = made.get();
    Objects().fonts.emplace(object, std::move(made));
    return ToFont(object);
  });
}

HDC GetDC(HWND window) {
  return Guarded<HDC>(nullptr, [&]() -> HDC {
    if (window != nullptr) return nullptr;  // there are no windows, only the screen
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    // Each call makes a context of its own, which lives until ReleaseDC.
    return MakeContext(true);
  });
}

int ReleaseDC(HWND window, HDC context) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiDeviceContext* found = FindContext(context);
  if (window != nullptr || found == nullptr || !found->screen) return 0;
  Objects().contexts.erase(context);
  return 1;
}

HDC CreateCompatibleDC(HDC context) {
  return Guarded<HDC>(nullptr, [&]() -> HDC {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    // Null is accepted and stands for the screen. The given context is only checked: the new one
    // starts with the stock font, not with the font selected there.
    if (context != nullptr && FindContext(context) == nullptr) return nullptr;
    return MakeContext(false);
  });
}

BOOL DeleteDC(HDC context) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiDeviceContext* found = FindContext(context);
  if (found == nullptr || found->screen) return FALSE;
  Objects().contexts.erase(context);
  return TRUE;
}

HGDIOBJ SelectObject(HDC context, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiDeviceContext* found = FindContext(context);
  // Both handles are checked before anything changes, so a failed call keeps the current
  // selection.
  if (found == nullptr || FindFont(object) == nullptr) return nullptr;
  // The caller needs this handle to select the old font back, after which DeleteObject accepts the
  // new one.
  HGDIOBJ previous = ToGdiObject(found->selected);
  found->selected = ToFont(object);
  return previous;
}

int GetObjectA(HGDIOBJ object, int bufferSize, void* buffer) {
  return Guarded<int>(0, [&]() -> int {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    GdiFont* font = FindFont(object);
    if (font == nullptr) return 0;
    if (buffer == nullptr) return static_cast<int>(sizeof(LOGFONTA));
    // Must come before the cast to size_t below, where a negative size would become a huge one.
    if (bufferSize <= 0) return 0;
    LOGFONTA ansi{};
    const LOGFONTW& wide = font->logical;
    // Every field before the face name lies alike in both forms: they are copied at once.
    static_assert(offsetof(LOGFONTA, lfFaceName) == offsetof(LOGFONTW, lfFaceName));
    std::memcpy(&ansi, &wide, offsetof(LOGFONTA, lfFaceName));
    // The ANSI code page is UTF-8: the whole name survives, cut only to the field.
    const std::size_t length = qel::fonts::BoundedLength(wide.lfFaceName, LF_FACESIZE);
    qel::fonts::CopyTerminated(qel::fonts::Utf16ToUtf8(wide.lfFaceName, length), ansi.lfFaceName, LF_FACESIZE);
    // A short buffer gets the leading part: 28 bytes hold every field before the face name.
    const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(bufferSize), sizeof(LOGFONTA));
    std::memcpy(buffer, &ansi, copied);
    return static_cast<int>(copied);
  });
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(Mutex());
  GdiFont* font = FindFont(object);
  if (font == nullptr) return FALSE;
  if (font == StockFont()) return TRUE;  // stock objects are never deleted
  // A font still selected into a context stays: deleting it would leave the context without one.
  if (IsSelectedAnywhere(font)) return FALSE;
  Objects().fonts.erase(object);
  return TRUE;
}

// There is no size parameter, so a caller first asks with a null glyphSet, allocates that many
// bytes and calls again with the same font selected.
DWORD GetFontUnicodeRanges(HDC context, GLYPHSET* glyphSet) {
  return Guarded<DWORD>(0, [&]() -> DWORD {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    GdiDeviceContext* found = FindContext(context);
    if (found == nullptr) return 0;
    GdiFont* font = FindFont(found->selected);
    if (font == nullptr || !FaceOfFont(*font)) return 0;
    const std::vector<std::uint8_t>& bytes = GlyphSetOf(*FaceOfFont(*font));
    if (glyphSet != nullptr) std::memcpy(static_cast<void*>(glyphSet), bytes.data(), bytes.size());
    return static_cast<DWORD>(bytes.size());
  });
}

int GetTextFaceW(HDC context, int count, LPWSTR faceName) {
  return Guarded<int>(0, [&]() -> int {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    GdiDeviceContext* found = FindContext(context);
    GdiFont* font = found ? FindFont(found->selected) : nullptr;
    if (font == nullptr || !FaceOfFont(*font)) return 0;
    // This is the name of the matched face, which can differ from the name the logical font asked
    // for.
    const std::u16string name = qel::fonts::Utf8ToUtf16(FaceOfFont(*font)->familyName());
    if (faceName == nullptr) return static_cast<int>(name.size() + 1);
    if (count <= 0) return 0;
    qel::fonts::CopyTerminated(name, faceName, static_cast<std::size_t>(count));
    // Counts what was stored, terminator included: "Arial" with a count of 4 is cut to "Ari" and
    // returns 4.
    return static_cast<int>(qel::fonts::BoundedLength(faceName, static_cast<std::size_t>(count)) + 1);
  });
}

int EnumFontFamiliesExW(HDC context, LOGFONTW* logicalFont, FONTENUMPROCW procedure, LPARAM data, DWORD flags) {
  return Guarded<int>(0, [&]() -> int {
    if (procedure == nullptr || logicalFont == nullptr) return 0;
    const std::size_t length = qel::fonts::BoundedLength(logicalFont->lfFaceName, LF_FACESIZE);
    const std::string wanted = qel::fonts::Utf16ToUtf8(logicalFont->lfFaceName, length);
    int answer = 1;
    // The loop runs over a copy of the list, and no lock is held during the callbacks, so the
    // procedure may itself call GDI or the font queries.
    for (const std::string& family : qel::fonts::InstalledFamilies()) {
      if (!wanted.empty() && family != wanted) continue;
      LOGFONTW found{};
      found.lfCharSet = DEFAULT_CHARSET;
      found.lfWeight = FW_NORMAL;
      qel::fonts::CopyTerminated(qel::fonts::Utf8ToUtf16(family), found.lfFaceName, LF_FACESIZE);
      // The metrics stay zero; a callback learns only the name, weight and character set. Both
      // structures live for one iteration, so it must copy what it wants to keep.
      TEXTMETRICW metrics{};
      answer = procedure(&found, &metrics, TRUETYPE_FONTTYPE, data);
      if (answer == 0) break;
    }
    return answer;
  });
}

DWORD GetFontData(HDC context, DWORD table, DWORD offset, void* buffer, DWORD size) {
  return Guarded<DWORD>(GDI_ERROR, [&]() -> DWORD {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    GdiDeviceContext* found = FindContext(context);
    GdiFont* font = found ? FindFont(found->selected) : nullptr;
    if (font == nullptr || !FaceOfFont(*font)) return GDI_ERROR;
    // The tag is byte-reversed below: "head" arrives as 0x64616568 and becomes 0x68656164.
    const FT_Face face = FaceOfFont(*font)->face();
    // GDI's tag has the first letter in its lowest byte, FreeType's in its highest.
    const FT_ULong tag = ((table & 0xFF) << 24) | ((table & 0xFF00) << 8) | ((table >> 8) & 0xFF00) | (table >> 24);
    // The FT_Face may be shared by several fonts, and FreeType does not allow concurrent use of
    // one face. The lock covers both the size query and the read.
    const auto lock = qel::fonts::FaceLock();
    FT_ULong length = 0;
    // A length of 0 with no buffer makes FreeType report the table's size. The offset check keeps
    // the unsigned subtractions below from wrapping.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || offset > length) return GDI_ERROR;
    if (buffer == nullptr) return static_cast<DWORD>(length - offset);
    // Cut to what the table still holds: for 54 bytes, offset 50 and size 100 leave 4 to read.
    FT_ULong wanted = std::min<FT_ULong>(size, length - offset);
    if (FT_Load_Sfnt_Table(face, tag, static_cast<FT_Long>(offset), static_cast<FT_Byte*>(buffer), &wanted) != 0)
      return GDI_ERROR;
    return static_cast<DWORD>(wanted);
  });
}
