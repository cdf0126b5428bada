// The real Windows platform as the module's code names it: the toolchain's kernel, GDI, GDI+ flat
// and MLang declarations, plus the few names our Linux stand-ins also offer that the platform's
// headers lack (the MLang interface identifiers, the font-handle casts).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <cstddef>
#include <cwchar>

// GDI+'s C++ header needs min and max as names in scope; it is only ever used through the flat API.
namespace qel_gdiplus_minmax {
template <typename T> constexpr const T& min(const T& a, const T& b) { return b < a ? b : a; }
template <typename T> constexpr const T& max(const T& a, const T& b) { return a < b ? b : a; }
}  // namespace qel_gdiplus_minmax
using qel_gdiplus_minmax::max;
using qel_gdiplus_minmax::min;
#include <gdiplus.h>

#include <mlang.h>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// The toolchain's import library defines CLSID_CMultiLanguage but none of the interface
// identifiers; host/windows/mlang_identifiers.cpp defines them with the platform's documented values.
extern "C" const IID IID_IMLangFontLink;
extern "C" const IID IID_IMLangFontLink2;
extern "C" const IID IID_IMultiLanguage;

// GDI's object handles as one another: the platform's handles are all pointers of one kind.
inline HGDIOBJ ToGdiObject(HFONT font) { return reinterpret_cast<HGDIOBJ>(font); }
inline HFONT ToFont(HGDIOBJ object) { return reinterpret_cast<HFONT>(object); }
