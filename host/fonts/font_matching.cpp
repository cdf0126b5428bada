// fontconfig queries behind the font stand-ins. fontconfig is used under one lock: the stand-ins
// may be called from any thread, one call at a time per renderer. The answers are cached, and the
// caches are emptied when a private font file is added.
#include "host/fonts/font_matching.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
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

// What the queries remember, all under MatchingMutex.
struct Caches {
  std::map<std::tuple<std::string, bool, bool>, FacePtr> matches;
  std::map<std::tuple<std::uint32_t, bool, bool, bool>, FacePtr> codePointAnswers;
  std::set<std::string> familiesLowercase;
  std::vector<std::string> families;  // as named, sorted
  bool familiesListed = false;
  std::set<std::string> privateFamiliesLowercase;
};
Caches& Cached() {
  static Caches caches;
  return caches;
}

// Lists the installed families once; false (nothing kept, the next call lists again) when
// fontconfig runs out of memory.
bool ListFamilies(Caches& caches) {
  if (caches.familiesListed) return true;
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
      names.insert(reinterpret_cast<const char*>(name));
  }
  caches.families.assign(names.begin(), names.end());
  for (const std::string& name : names) caches.familiesLowercase.insert(Lowercase(name));
  caches.familiesListed = true;
  return true;
}

// The best of the private faces for a pattern whose family one of them has; null otherwise.
Pattern MatchPrivateFace(FcPattern* pattern) {
  FcFontSet* privateFonts = FcConfigGetFonts(Config(), FcSetApplication);
  if (privateFonts == nullptr) return nullptr;
  FcResult result = FcResultNoMatch;
  FcFontSet* sets[] = {privateFonts};
  return Pattern(FcFontSetMatch(Config(), sets, 1, pattern, &result));
}

}  // namespace

FacePtr MatchFace(const FaceRequest& request) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  auto& matches = Cached().matches;
  const auto key = std::make_tuple(Lowercase(request.family), request.bold, request.italic);
  if (auto found = matches.find(key); found != matches.end()) return found->second;

  Pattern pattern = RequestPattern(request.family, request.bold, request.italic);
  if (!pattern || !Substitute(pattern.get())) return nullptr;
  Pattern matched;
  if (Cached().privateFamiliesLowercase.count(std::get<0>(key)) != 0) matched = MatchPrivateFace(pattern.get());
  if (!matched) {
    FcResult result = FcResultNoMatch;
    matched.reset(FcFontMatch(Config(), pattern.get(), &result));
  }
  FacePtr face = matched ? OpenPatternFace(matched.get()) : nullptr;
  if (face) matches.emplace(key, face);
  return face;
}

std::string MatchedFamily(const FaceRequest& request) {
  const FacePtr face = MatchFace(request);
  return face ? face->familyName() : std::string();
}

bool MatchedFile(const FaceRequest& request, std::string& file, int& index) {
  const FacePtr face = MatchFace(request);
  if (!face) return false;
  file = face->file();
  index = face->index();
  return true;
}

bool IsFamilyInstalled(const std::string& family) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  if (!ListFamilies(Cached())) return false;
  return !family.empty() && Cached().familiesLowercase.count(Lowercase(family)) != 0;
}

std::vector<std::string> InstalledFamilies() {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  if (!ListFamilies(Cached())) return {};
  return Cached().families;
}

int AddPrivateFontFile(const std::string& utf8Path) {
  // fontconfig would take a folder's fonts, all of them; a font file is asked for.
  struct stat info {};
  if (stat(utf8Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::lock_guard<std::mutex> guard(MatchingMutex());
  const auto* file = reinterpret_cast<const FcChar8*>(utf8Path.c_str());
  if (!FcConfigAppFontAddFile(Config(), file)) return 0;
  // Count the faces of this file among the private ones, and remember their families.
  Caches& caches = Cached();
  int added = 0;
  FcFontSet* privateFonts = FcConfigGetFonts(Config(), FcSetApplication);
  for (int i = 0; privateFonts != nullptr && i < privateFonts->nfont; ++i) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(privateFonts->fonts[i], FC_FILE, 0, &path) != FcResultMatch ||
        std::strcmp(reinterpret_cast<const char*>(path), utf8Path.c_str()) != 0)
      continue;
    ++added;
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(privateFonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
      caches.privateFamiliesLowercase.insert(Lowercase(reinterpret_cast<const char*>(name)));
  }
  // Earlier answers may now have a better face.
  caches.matches.clear();
  caches.codePointAnswers.clear();
  caches.families.clear();
  caches.familiesLowercase.clear();
  caches.familiesListed = false;
  return added;
}

FacePtr FindFaceWithCodePoint(std::uint32_t codePoint, bool bold, bool italic, bool preferColour) {
  std::lock_guard<std::mutex> guard(MatchingMutex());
  auto& answers = Cached().codePointAnswers;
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
