// FindFallbackFont over MLang: two service objects, made on first need and kept for the process.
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

void MakeService(IMultiLanguage*& service) {
  if (service != nullptr) return;
  void* made = nullptr;
  if (CoCreateInstance(CLSID_CMultiLanguage, nullptr, kServiceContext, IID_IMultiLanguage, &made) == S_OK)
    service = static_cast<IMultiLanguage*>(made);
}

template <typename Interface>
void QueryService(IMultiLanguage* service, REFIID iid, Interface*& result) {
  if (service == nullptr || result != nullptr) return;
  void* found = nullptr;
  if (service->QueryInterface(iid, &found) == S_OK) result = static_cast<Interface*>(found);
}

// Reads the face name of the mapped font through a second memory context.
void ReadMappedFaceName(HFONT mapped, LOGFONTW& logicalFont) {
  const MemoryContext second;
  const SelectedObject selection(second.get(), ToGdiObject(mapped));
  GetTextFaceW(second.get(), LF_FACESIZE, logicalFont.lfFaceName);
}

}  // namespace

bool FindFallbackFont(LOGFONTW& logicalFont, WideString text) {
  CoInitialize(nullptr);
  MakeService(firstService);
  QueryService(firstService, IID_IMLangFontLink, fontLink);
  // Without the service the caller keeps its font; its text engine still finds missing glyphs.
  if (fontLink == nullptr) return true;

  DWORD prioritySet = 0;
  fontLink->CodePageToCodePages(0, &prioritySet);
  DWORD textSet = 0;
  LONG coveredCharacters = 0;
  fontLink->GetStrCodePages(text.c_str(), static_cast<LONG>(text.size()), prioritySet, &textSet, &coveredCharacters);

  // The test context, its font and the selection go back on every way out, an exception included.
  const MemoryContext testContext;
  const OwnedFontHandle testFont(CreateFontIndirectW(&logicalFont));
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
    MakeService(secondService);
    QueryService(secondService, IID_IMLangFontLink2, fontLink2);
    if (fontLink2 != nullptr) {
      HFONT mapped = nullptr;
      fontLink2->MapFont(testContext.get(), textSet, 0, &mapped);
      if (mapped != nullptr && mapped != testFont.get()) ReadMappedFaceName(mapped, logicalFont);
      if (mapped != nullptr) fontLink2->ReleaseFont(mapped);
    }
  }
  return covered;
}
