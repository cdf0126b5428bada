// FindFallbackFont over MLang: two service objects, made on first need and kept for the process;
// MappedFaceFor asks the same objects about a part of the text.
#include "draw/FindFallbackFont.h"

#include "draw/FontCoversChar.h"
#include "draw/GdiOwners.h"
#include "host/mlang/mlang.h"

namespace {

// Process-wide, never released: calls must not overlap.
IMultiLanguage* firstService = nullptr;
IMLangFontLink* fontLink = nullptr;
IMultiLanguage* secondService = nullptr;
IMLangFontLink2* fontLink2 = nullptr;

constexpr DWORD kServiceContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// S_OK when the service is there; otherwise why it is not (E_OUTOFMEMORY among others).
HRESULT MakeService(IMultiLanguage*& service) {
  if (service != nullptr) return S_OK;
  void* made = nullptr;
  const HRESULT result = CoCreateInstance(CLSID_CMultiLanguage, nullptr, kServiceContext, IID_IMultiLanguage, &made);
  if (result == S_OK) service = static_cast<IMultiLanguage*>(made);
  return result;
}

template <typename Interface>
HRESULT QueryService(IMultiLanguage* service, REFIID iid, Interface*& result) {
  if (service == nullptr || result != nullptr) return S_OK;
  void* found = nullptr;
  const HRESULT answer = service->QueryInterface(iid, &found);
  if (answer == S_OK) result = static_cast<Interface*>(found);
  return answer;
}

// Reads the face name of the mapped font through a second memory context; false when it cannot be
// read (a context or a name that memory could not hold: the mapped font always has a face).
bool ReadMappedFaceName(HFONT mapped, LOGFONTW& logicalFont) {
  const MemoryContext second;
  const SelectedObject selection(second.get(), ToGdiObject(mapped));
  return GetTextFaceW(second.get(), LF_FACESIZE, logicalFont.lfFaceName) != 0;
}

// Gives the answer, or marks memory as run out.
bool RanOut(bool* outOfMemory) {
  if (outOfMemory != nullptr) *outOfMemory = true;
  return false;
}

}  // namespace

bool FindFallbackFont(LOGFONTW& logicalFont, WideString text, bool* outOfMemory) {
  if (outOfMemory != nullptr) *outOfMemory = false;
  CoInitialize(nullptr);
  if (MakeService(firstService) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (QueryService(firstService, IID_IMLangFontLink, fontLink) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  // Without the service the caller keeps its font; its text engine still finds missing glyphs.
  if (fontLink == nullptr) return true;

  DWORD prioritySet = 0;
  fontLink->CodePageToCodePages(0, &prioritySet);
  DWORD textSet = 0;
  LONG coveredCharacters = 0;
  if (fontLink->GetStrCodePages(text.c_str(), static_cast<LONG>(text.size()), prioritySet, &textSet,
                                &coveredCharacters) == E_OUTOFMEMORY) {
    return RanOut(outOfMemory);
  }

  // The test context, its font and the selection go back on every way out, an exception included.
  // A memory context and a logical font fail to be made only when resources run out.
  const MemoryContext testContext;
  const OwnedFontHandle testFont(CreateFontIndirectW(&logicalFont));
  if (testContext.get() == nullptr || testFont.get() == nullptr) return RanOut(outOfMemory);
  const SelectedObject selection(testContext.get(), ToGdiObject(testFont.get()));

  // Every code unit is tested, from the call's own copy of the text, however long it is.
  bool covered = true;
  for (WCHAR codeUnit : text) {
    if (!FontCoversChar(testContext.get(), codeUnit)) {
      covered = false;
      break;
    }
  }

  if (!covered) {
    if (MakeService(secondService) == E_OUTOFMEMORY) return RanOut(outOfMemory);
    if (QueryService(secondService, IID_IMLangFontLink2, fontLink2) == E_OUTOFMEMORY) return RanOut(outOfMemory);
    if (fontLink2 != nullptr) {
      HFONT mapped = nullptr;
      if (fontLink2->MapFont(testContext.get(), textSet, 0, &mapped) == E_OUTOFMEMORY) return RanOut(outOfMemory);
      const bool named = mapped == nullptr || mapped == testFont.get() || ReadMappedFaceName(mapped, logicalFont);
      if (mapped != nullptr) fontLink2->ReleaseFont(mapped);
      if (!named) return RanOut(outOfMemory);
    }
  }
  return covered;
}

bool MappedFaceFor(HDC context, const WCHAR* text, LONG length, WCHAR (&face)[LF_FACESIZE], bool* outOfMemory) {
  CoInitialize(nullptr);
  if (MakeService(firstService) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (QueryService(firstService, IID_IMLangFontLink, fontLink) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (MakeService(secondService) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (QueryService(secondService, IID_IMLangFontLink2, fontLink2) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (fontLink == nullptr || fontLink2 == nullptr) return false;
  DWORD prioritySet = 0;
  fontLink->CodePageToCodePages(0, &prioritySet);
  DWORD textSet = 0;
  LONG coveredCharacters = 0;
  if (fontLink->GetStrCodePages(text, length, prioritySet, &textSet, &coveredCharacters) == E_OUTOFMEMORY)
    return RanOut(outOfMemory);
  if (textSet == 0) return false;
  HFONT mapped = nullptr;
  if (fontLink2->MapFont(context, textSet, 0, &mapped) == E_OUTOFMEMORY) return RanOut(outOfMemory);
  if (mapped == nullptr) return false;
  LOGFONTW named{};
  const bool read = ReadMappedFaceName(mapped, named);
  fontLink2->ReleaseFont(mapped);
  if (!read) return RanOut(outOfMemory);
  for (int i = 0; i < LF_FACESIZE; ++i) face[i] = named.lfFaceName[i];
  return true;
}
