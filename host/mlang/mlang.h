// The font-linking service as the module uses it: COM-style objects of class CMultiLanguage that
// tell which script groups ("code pages") a text needs and map a font that serves them. The
// class and interface identifiers and the code-page sets are this platform's own.
#pragma once

#include <cstddef>

#include "host/gdi/gdi.h"
#include "host/win/win_types.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

// A code-page set: one bit a script group.
namespace qel::mlang {
constexpr DWORD kLatin = 1u << 0;
constexpr DWORD kGreek = 1u << 1;
constexpr DWORD kCyrillic = 1u << 2;
constexpr DWORD kHebrew = 1u << 3;
constexpr DWORD kArabic = 1u << 4;
constexpr DWORD kThai = 1u << 5;
constexpr DWORD kDevanagari = 1u << 6;
constexpr DWORD kHanSimplified = 1u << 7;
constexpr DWORD kHanTraditional = 1u << 8;
constexpr DWORD kJapanese = 1u << 9;
constexpr DWORD kKorean = 1u << 10;
constexpr DWORD kSymbols = 1u << 11;
constexpr DWORD kEmoji = 1u << 12;
constexpr DWORD kArmenian = 1u << 13;
constexpr DWORD kGeorgian = 1u << 14;
constexpr DWORD kBengali = 1u << 15;
constexpr DWORD kTamil = 1u << 16;
constexpr DWORD kEthiopic = 1u << 17;
constexpr DWORD kOther = 1u << 31;  // characters of no group above

// The groups a code point belongs to (ASCII belongs to every group's code pages: 0 here).
DWORD GroupsOf(std::uint32_t codePoint);

// CMultiLanguage objects made by CoCreateInstance since the process began.
std::size_t CreatedObjectCount();
}  // namespace qel::mlang

extern const CLSID CLSID_CMultiLanguage;
extern const IID IID_IUnknown;
extern const IID IID_IMultiLanguage;
extern const IID IID_IMLangCodePages;
extern const IID IID_IMLangFontLink;
extern const IID IID_IMLangFontLink2;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IMultiLanguage : IUnknown {
  // The number of code pages the service knows.
  virtual HRESULT GetNumberOfCodePageInfo(UINT* count) = 0;

 protected:
  ~IMultiLanguage() = default;
};

struct IMLangCodePages : IUnknown {
  // The code-page set of one character.
  virtual HRESULT GetCharCodePages(WCHAR character, DWORD* codePages) = 0;
  // The set that serves the text; characters counts the code units it covers. priority picks the
  // group where a character belongs to several.
  virtual HRESULT GetStrCodePages(const WCHAR* text, LONG length, DWORD priorityCodePages, DWORD* codePages,
                                  LONG* characters) = 0;
  // The set of one code page (0: the ANSI code page, UTF-8 here, whose priority is Latin).
  virtual HRESULT CodePageToCodePages(UINT codePage, DWORD* codePages) = 0;
  // One code page of a set, preferring defaultCodePage when the set holds it.
  virtual HRESULT CodePagesToCodePage(DWORD codePages, UINT defaultCodePage, UINT* codePage) = 0;

 protected:
  ~IMLangCodePages() = default;
};

struct IMLangFontLink : IMLangCodePages {
  virtual HRESULT GetFontCodePages(HDC context, HFONT font, DWORD* codePages) = 0;
  // A font like sourceFont whose face serves the set; give it back with ReleaseFont.
  virtual HRESULT MapFont(HDC context, DWORD codePages, HFONT sourceFont, HFONT* mappedFont) = 0;
  virtual HRESULT ReleaseFont(HFONT font) = 0;
  virtual HRESULT ResetFontMapping() = 0;

 protected:
  ~IMLangFontLink() = default;
};

struct IMLangFontLink2 : IMLangCodePages {
  virtual HRESULT GetFontCodePages(HDC context, HFONT font, DWORD* codePages) = 0;
  virtual HRESULT ReleaseFont(HFONT font) = 0;
  virtual HRESULT ResetFontMapping() = 0;
  // A font like the one selected into context whose face serves the set (and the character
  // sourceCharacter, when it is not 0); the selected font itself when its face serves them.
  // S_FALSE and no font when no installed face serves any of them. Give it back with ReleaseFont.
  virtual HRESULT MapFont(HDC context, DWORD codePages, WCHAR sourceCharacter, HFONT* mappedFont) = 0;

 protected:
  ~IMLangFontLink2() = default;
};

HRESULT CoInitialize(void* reserved);
HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID iid, void** object);
