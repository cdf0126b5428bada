// fontconfig queries behind the font stand-ins. fontconfig is used under one lock: the stand-ins
// may be called from any thread, one call at a time per renderer.
#include "host/fonts/font_matching.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace qel::fonts {
namespace {

std::mutex& MatchingMutex() {
  static std::mutex mutex;
  return mutex;
}

FcConfig* Config() {
  static FcConfig* config = [] {
    FcInit();
    return FcConfigGetCurrent();
  }();
  return config;
}

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;
struct CharSetDeleter {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using CharSet = std::unique_ptr<FcCharSet, CharSetDeleter>;

// The request as a pattern; null when fontconfig runs out of memory building it.
Pattern RequestPattern(const std::string& family, bool bold, bool italic) {
  Pattern pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  const std::string asked = family.empty() ? "sans-serif" : family;
  bool built = FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(asked.c_str()));
  if (!family.empty())
    built = built && FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  built = built && FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  built = built && FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  built = built && FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  return built ? std::move(pattern) : nullptr;
}

// Adds the code points that a face must have; false when fontconfig runs out of memory.
bool AddCodePoints(FcPattern* pattern, const std::vector<std::uint32_t>& codePoints) {
  CharSet wanted(FcCharSetCreate());
  if (!wanted) return false;
  for (std::uint32_t codePoint : codePoints)
    if (!FcCharSetAddChar(wanted.get(), codePoint)) return false;
  return FcPatternAddCharSet(pattern, FC_CHARSET, wanted.get()) != FcFalse;
}

bool Substitute(FcPattern* pattern) {
  if (!FcConfigSubstitute(Config(), pattern, FcMatchPattern)) return false;
  FcDefaultSubstitute(pattern);
  return true;
}

FacePtr OpenPatternFace(const FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return nullptr;
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return OpenFace(reinterpret_cast<const char*>(file), index);
}

// The fonts ordered by how well they match the pattern (coverage included), best first.
FontSet SortedFonts(FcPattern* pattern) {
  if (!Substitute(pattern)) return nullptr;
  FcResult result = FcResultNoMatch;
  return FontSet(FcFontSort(Config(), pattern, FcFalse, nullptr, &result));
}

}  // namespace

FacePtr MatchFace(const FaceRequest& request) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  static std::map<std::tuple<std::string, bool, bool>, FacePtr> matches;
  const auto key = std::make_tuple(Lowercase(request.family), request.bold, request.italic);
  if (auto found = matches.find(key); found != matches.end()) return found->second;

  Pattern pattern = RequestPattern(request.family, request.bold, request.italic);
  if (!pattern || !Substitute(pattern.get())) return nullptr;
  FcResult result = FcResultNoMatch;
  Pattern matched(FcFontMatch(Config(), pattern.get(), &result));
  FacePtr face = matched ? OpenPatternFace(matched.get()) : nullptr;
  if (face) matches.emplace(key, face);
  return face;
}

bool IsFamilyInstalled(const std::string& family) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  // Listed once; a listing that ran out of memory is not kept, and the next call lists again.
  static std::optional<std::set<std::string>> families;
  if (!families) {
    Pattern any(FcPatternCreate());
    // Built and checked step by step: FcObjectSetBuild can return a set that lost its entry.
    FcObjectSet* objects = FcObjectSetCreate();
    const bool named = objects != nullptr && FcObjectSetAdd(objects, FC_FAMILY);
    FontSet listed(any && named ? FcFontList(Config(), any.get(), objects) : nullptr);
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (!listed) return false;
    std::set<std::string> names;
    for (int i = 0; i < listed->nfont; ++i) {
      FcChar8* name = nullptr;
      for (int n = 0; FcPatternGetString(listed->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
        names.insert(Lowercase(reinterpret_cast<const char*>(name)));
    }
    families = std::move(names);
  }
  return !family.empty() && families->count(Lowercase(family)) != 0;
}

FacePtr FindFaceWithCodePoint(std::uint32_t codePoint, bool bold, bool italic, bool preferColour) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  static std::map<std::tuple<std::uint32_t, bool, bool, bool>, FacePtr> answers;
  const auto key = std::make_tuple(codePoint, bold, italic, preferColour);
  if (auto found = answers.find(key); found != answers.end()) return found->second;

  Pattern pattern = RequestPattern("", bold, italic);
  if (!pattern || !AddCodePoints(pattern.get(), {codePoint})) return nullptr;
  if (preferColour && !FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue)) return nullptr;
  FontSet sorted = SortedFonts(pattern.get());
  if (!sorted) return nullptr;
  FacePtr face;
  // Only a search that ran to its end is kept: one cut short by memory is asked again next time.
  bool complete = true;
  for (int i = 0; i < sorted->nfont && !face; ++i) {
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch) continue;
    if (!FcCharSetHasChar(has, codePoint)) continue;
    FacePtr candidate = OpenPatternFace(sorted->fonts[i]);
    if (!candidate) complete = false;
    if (candidate && candidate->covers(codePoint)) face = candidate;
  }
  if (face || complete) answers.emplace(key, face);
  return face;
}

FacePtr FindFaceCovering(const std::vector<std::uint32_t>& codePoints, const FaceRequest& preferred) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  Pattern pattern = RequestPattern(preferred.family, preferred.bold, preferred.italic);
  if (!pattern || !AddCodePoints(pattern.get(), codePoints)) return nullptr;
  FontSet sorted = SortedFonts(pattern.get());

  const FcPattern* best = nullptr;
  std::size_t bestCount = 0;
  bool bestScalable = false;
  for (int i = 0; sorted && i < sorted->nfont; ++i) {
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch) continue;
    FcBool scalable = FcFalse;
    FcPatternGetBool(sorted->fonts[i], FC_SCALABLE, 0, &scalable);
    const auto count = static_cast<std::size_t>(
        std::count_if(codePoints.begin(), codePoints.end(), [&](std::uint32_t c) { return FcCharSetHasChar(has, c); }));
    // More coverage wins; at equal coverage an outline face wins over a bitmap one; then the order
    // of fontconfig's sort (family and style first).
    if (count > bestCount || (count == bestCount && count > 0 && scalable && !bestScalable)) {
      best = sorted->fonts[i];
      bestCount = count;
      bestScalable = scalable != FcFalse;
    }
    if (bestCount == codePoints.size() && bestScalable) break;
  }
  return best ? OpenPatternFace(best) : nullptr;
}

}  // namespace qel::fonts
