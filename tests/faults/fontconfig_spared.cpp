// The fault library in front of fontconfig: its matching calls are passed through with their
// allocations spared from the countdown.
//
// fontconfig 2.14 dereferences the null of a failed allocation inside its substitution (FcValueSave
// called from FcConfigSubstituteWithPat), its sort (FcFontSetSort) and its object sets (the copy of
// the name in FcObjectSetAdd, read later by FcFontList), so a failed allocation there ends the
// process whatever its caller does. Allocations inside these calls are spared; its small calls that
// say "no memory" (patterns, character sets) are still failed.
#include <dlfcn.h>

#include "fault_library.h"

struct FcConfigOpaque;
struct FcPatternOpaque;
using FcConfigSubstituteFunction = int (*)(FcConfigOpaque*, FcPatternOpaque*, int);
using FcDefaultSubstituteFunction = void (*)(FcPatternOpaque*);
using FcFontSortFunction = void* (*)(FcConfigOpaque*, FcPatternOpaque*, int, void*, int*);
using FcFontMatchFunction = FcPatternOpaque* (*)(FcConfigOpaque*, FcPatternOpaque*, int*);
using FcFontListFunction = void* (*)(FcConfigOpaque*, FcPatternOpaque*, void*);
using FcInitFunction = int (*)();
using FcObjectSetAddFunction = int (*)(void*, const char*);
using FcConfigGetCurrentFunction = FcConfigOpaque* (*)();

namespace {
using faults::Spared;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

QEL_EXPORT int FcConfigSubstitute(FcConfigOpaque* config, FcPatternOpaque* pattern, int kind) {
  static const auto next = Next<FcConfigSubstituteFunction>("FcConfigSubstitute");
  Spared spared;
  return next(config, pattern, kind);
}

QEL_EXPORT void FcDefaultSubstitute(FcPatternOpaque* pattern) {
  static const auto next = Next<FcDefaultSubstituteFunction>("FcDefaultSubstitute");
  Spared spared;
  next(pattern);
}

QEL_EXPORT void* FcFontSort(FcConfigOpaque* config, FcPatternOpaque* pattern, int trim, void* charsets, int* result) {
  static const auto next = Next<FcFontSortFunction>("FcFontSort");
  Spared spared;
  return next(config, pattern, trim, charsets, result);
}

QEL_EXPORT FcPatternOpaque* FcFontMatch(FcConfigOpaque* config, FcPatternOpaque* pattern, int* result) {
  static const auto next = Next<FcFontMatchFunction>("FcFontMatch");
  Spared spared;
  return next(config, pattern, result);
}

QEL_EXPORT void* FcFontList(FcConfigOpaque* config, FcPatternOpaque* pattern, void* objects) {
  static const auto next = Next<FcFontListFunction>("FcFontList");
  Spared spared;
  return next(config, pattern, objects);
}

QEL_EXPORT int FcInit() {
  static const auto next = Next<FcInitFunction>("FcInit");
  Spared spared;
  return next();
}

QEL_EXPORT FcConfigOpaque* FcConfigGetCurrent() {
  static const auto next = Next<FcConfigGetCurrentFunction>("FcConfigGetCurrent");
  Spared spared;
  return next();
}

QEL_EXPORT int FcObjectSetAdd(void* objects, const char* name) {
  static const auto next = Next<FcObjectSetAddFunction>("FcObjectSetAdd");
  Spared spared;
  return next(objects, name);
}
