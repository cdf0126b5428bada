// FaceRunsFor: the Unicode ranges of each candidate face are read once a call (a logical font like
// the requested one but for its face, selected into a memory context); the installed families are
// enumerated only when a cluster is covered by neither the requested face nor the service's face.
#include "draw/FontRuns.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "draw/FindFallbackFont.h"
#include "draw/FontCharacterMap.h"
#include "draw/FontCoversChar.h"
#include "draw/GdiOwners.h"
#include "draw/TextClusters.h"

namespace font_runs {
namespace {

using FaceName = WideString;

// Copies a face name into a face field, cut to leave room for the terminator.
void CopyFace(const FaceName& face, WCHAR (&field)[LF_FACESIZE]) {
  const std::size_t length = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(length), field);
  field[length] = 0;
}

FaceName NameOf(const WCHAR (&face)[LF_FACESIZE]) {
  std::size_t length = 0;
  while (length < LF_FACESIZE && face[length] != 0) ++length;
  return FaceName(face, length);
}

// The Unicode ranges of one face, as GDI wrote them. Every face GDI enumerates has them, so ranges
// that cannot be read are for lack of memory: std::bad_alloc is thrown.
using Ranges = std::vector<BYTE>;

Ranges RangesOf(const LOGFONTW& logicalFont) {
  Ranges ranges;
  const MemoryContext context;
  const OwnedFontHandle font(CreateFontIndirectW(&logicalFont));
  if (context.get() == nullptr || font.get() == nullptr) throw std::bad_alloc();
  const SelectedObject selection(context.get(), ToGdiObject(font.get()));
  const DWORD size = GetFontUnicodeRanges(context.get(), nullptr);
  if (size == 0) throw std::bad_alloc();
  ranges.resize(size);
  const DWORD written = GetFontUnicodeRanges(context.get(), reinterpret_cast<GLYPHSET*>(ranges.data()));
  if (written == 0) throw std::bad_alloc();
  ranges.resize(written < size ? written : size);
  return ranges;
}

bool HasWideCharacters(const WideString& text, std::size_t start, std::size_t end) {
  for (std::size_t index = start; index < end;) {
    std::size_t units = 1;
    if (text_clusters::CodePointAt(text, index, end, units) > 0xFFFF) return true;
    index += units;
  }
  return false;
}

// The character map of a face, read through a logical font like the requested one.
FontCharacterMap MapOf(const LOGFONTW& logicalFont) {
  const MemoryContext context;
  const OwnedFontHandle font(CreateFontIndirectW(&logicalFont));
  if (context.get() == nullptr || font.get() == nullptr) throw std::bad_alloc();
  const SelectedObject selection(context.get(), ToGdiObject(font.get()));
  return FontCharacterMap::Read(context.get());
}

bool MapCovers(const FontCharacterMap& map, const WideString& text, std::size_t start, std::size_t end) {
  for (std::size_t index = start; index < end;) {
    std::size_t units = 1;
    const char32_t codePoint = text_clusters::CodePointAt(text, index, end, units);
    index += units;
    if (!text_clusters::IsDefaultIgnorable(codePoint) && map.GlyphOf(codePoint) == 0) return false;
  }
  return true;
}

bool RangesCover(const Ranges& ranges, const WideString& text, std::size_t start, std::size_t end) {
  for (std::size_t index = start; index < end;) {
    std::size_t units = 1;
    const char32_t codePoint = text_clusters::CodePointAt(text, index, end, units);
    index += units;
    // Line breaks start a new line and draw no glyph, so no face needs them.
    if (text_clusters::IsDefaultIgnorable(codePoint) || codePoint == U'\n' || codePoint == U'\r') continue;
    if (codePoint > 0xFFFF) return false;
    if (ranges.empty() || !GlyphSetCovers(reinterpret_cast<const GLYPHSET*>(ranges.data()),
                                          static_cast<DWORD>(ranges.size()), static_cast<WCHAR>(codePoint))) {
      return false;
    }
  }
  return true;
}

int CALLBACK CollectFamily(const LOGFONTW* logicalFont, const TEXTMETRICW*, DWORD, LPARAM data) {
  auto* names = reinterpret_cast<std::vector<FaceName>*>(data);
  const FaceName name = NameOf(logicalFont->lfFaceName);
  // Vertical ("@") faces draw the same glyphs turned; they are never a fallback.
  if (!name.empty() && name[0] != '@') names->push_back(name);
  return 1;
}

// The installed families, once each, in the order of their names.
std::vector<FaceName> InstalledFaces() {
  std::vector<FaceName> names;
  const ScreenContext screen;
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(screen.get(), &all, CollectFamily, reinterpret_cast<LPARAM>(&names), 0);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The candidate faces of one call and their ranges, read on first need.
class Candidates {
 public:
  explicit Candidates(const LOGFONTW& requested) : requested_(requested) {}

  const Ranges& RangesOfFace(const FaceName& face) {
    auto found = ranges_.find(face);
    if (found != ranges_.end()) return found->second;
    return ranges_.emplace(face, RangesOf(LogicalFontOf(face))).first->second;
  }

  const FontCharacterMap& MapOfFace(const FaceName& face) {
    auto found = maps_.find(face);
    if (found != maps_.end()) return found->second;
    return maps_.emplace(face, MapOf(LogicalFontOf(face))).first->second;
  }

  // Whether the face has every character of text[start, end): by its character map when some are
  // past 16 bits, by its Unicode ranges otherwise.
  bool Covers(const FaceName& face, const WideString& text, std::size_t start, std::size_t end) {
    return HasWideCharacters(text, start, end) ? MapCovers(MapOfFace(face), text, start, end)
                                               : RangesCover(RangesOfFace(face), text, start, end);
  }

  const std::vector<FaceName>& Installed() {
    if (!enumerated_) {
      installed_ = InstalledFaces();
      enumerated_ = true;
    }
    return installed_;
  }

 private:
  LOGFONTW LogicalFontOf(const FaceName& face) const {
    LOGFONTW logical = requested_;
    std::memset(logical.lfFaceName, 0, sizeof logical.lfFaceName);
    CopyFace(face, logical.lfFaceName);
    return logical;
  }

  LOGFONTW requested_;
  std::map<FaceName, Ranges> ranges_;
  std::map<FaceName, FontCharacterMap> maps_;
  std::vector<FaceName> installed_;
  bool enumerated_ = false;
};

// The face for one cluster: the first candidate that covers it, else the requested face. Throws
// std::bad_alloc when memory runs out.
FaceName FaceForCluster(Candidates& candidates, const FaceName& requested, HDC requestedContext,
                        const WideString& text, const text_clusters::Cluster& cluster) {
  const std::size_t end = cluster.start + cluster.length;
  if (candidates.Covers(requested, text, cluster.start, end)) return requested;
  WCHAR mapped[LF_FACESIZE] = {};
  bool ranOut = false;
  if (MappedFaceFor(requestedContext, text.c_str() + cluster.start, static_cast<LONG>(cluster.length), mapped,
                    &ranOut)) {
    const FaceName name = NameOf(mapped);
    if (!name.empty() && candidates.Covers(name, text, cluster.start, end)) return name;
  }
  if (ranOut) throw std::bad_alloc();
  for (const FaceName& face : candidates.Installed())
    if (candidates.Covers(face, text, cluster.start, end)) return face;
  return requested;
}

}  // namespace

bool FaceCoversText(const LOGFONTW& logicalFont, const WideString& text, std::size_t start, std::size_t end,
                    bool stringsSetPairs, bool* outOfMemory) {
  try {
    if (stringsSetPairs && HasWideCharacters(text, start, end)) {
      Candidates candidates(logicalFont);
      return candidates.Covers(NameOf(logicalFont.lfFaceName), text, start, end);
    }
    return RangesCover(RangesOf(logicalFont), text, start, end);
  } catch (const std::bad_alloc&) {
    if (outOfMemory != nullptr) *outOfMemory = true;
    return false;
  }
}

bool FaceRunsFor(const LOGFONTW& requested, const WideString& text, std::size_t start, std::size_t end,
                 bool stringsSetPairs, std::vector<FaceRun>& runs, bool* outOfMemory) {
  try {
    runs.clear();
    Candidates candidates(requested);
    const FaceName requestedName = NameOf(requested.lfFaceName);
    const MemoryContext context;
    const OwnedFontHandle font(CreateFontIndirectW(&requested));
    if (context.get() == nullptr || font.get() == nullptr) throw std::bad_alloc();
    const SelectedObject selection(context.get(), ToGdiObject(font.get()));
    FaceName previous;
    for (const text_clusters::Cluster& cluster : text_clusters::ClustersOf(text, start, end)) {
      // A space stays in the run before it when that run's face has it.
      const WCHAR first = text[cluster.start];
      if (!runs.empty() && !runs.back().byGlyphs && cluster.length == 1 &&
          (first == 0x20 || first == 0xA0 || first == 0x3000) &&
          RangesCover(candidates.RangesOfFace(previous), text, cluster.start, cluster.start + 1)) {
        runs.back().length += 1;
        continue;
      }
      const FaceName face = FaceForCluster(candidates, requestedName, context.get(), text, cluster);
      const bool byGlyphs =
          !stringsSetPairs && HasWideCharacters(text, cluster.start, cluster.start + cluster.length);
      if (!runs.empty() && face == previous && runs.back().byGlyphs == byGlyphs) {
        runs.back().length += cluster.length;
        continue;
      }
      FaceRun run;
      run.start = cluster.start;
      run.length = cluster.length;
      CopyFace(face, run.face);
      run.byGlyphs = byGlyphs;
      runs.push_back(run);
      previous = face;
    }
    return true;
  } catch (const std::bad_alloc&) {
    if (outOfMemory != nullptr) *outOfMemory = true;
    runs.clear();
    return false;
  }
}

}  // namespace font_runs
