// CMultiLanguage: the font-linking service's object. Code-page sets are script groups; a font is
// mapped by asking fontconfig for the installed face that covers sample characters of every group
// in the set, preferring the style of the font in the caller's device context.
#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "host/fonts/font_matching.h"
#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi_objects.h"
#include "host/mlang/mlang.h"

// Tells which script groups a text, a code page or a font involves, and supplies a font whose face
// covers a requested set. CoCreateInstance builds the object, gives its ownership to the Live map
// and hands out one of the interface bases. Text goes through GroupsOf into a bit set; Map turns
// such a set back into sample characters, tests them against faces and creates a font when the
// current one falls short. Fonts created that way stay in mapped_, guarded by the object's mutex,
// until ReleaseFont, ResetFontMapping or the last Release deletes them.
const CLSID CLSID_CMultiLanguage = {0x5c0e7a11, 0x9d2b, 0x4f6e, {0x8a, 0x31, 0x71, 0x65, 0x6c, 0x00, 0x00, 0x01}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMultiLanguage = {0x5c0e7a11, 0x9d2b, 0x4f6e, {0x8a, 0x31, 0x71, 0x65, 0x6c, 0x00, 0x01, 0x01}};
const IID IID_IMLangCodePages = {0x5c0e7a11, 0x9d2b, 0x4f6e, {0x8a, 0x31, 0x71, 0x65, 0x6c, 0x00, 0x01, 0x02}};
const IID IID_IMLangFontLink = {0x5c0e7a11, 0x9d2b, 0x4f6e, {0x8a, 0x31, 0x71, 0x65, 0x6c, 0x00, 0x01, 0x03}};
const IID IID_IMLangFontLink2 = {0x5c0e7a11, 0x9d2b, 0x4f6e, {0x8a, 0x31, 0x71, 0x65, 0x6c, 0x00, 0x01, 0x04}};

namespace qel::mlang {
namespace {

// Counts constructed objects and is never lowered. An object whose first QueryInterface fails is
// counted too.
std::atomic<std::size_t> createdObjects{0};

struct GroupSamples {
  DWORD group;
  std::vector<std::uint32_t> samples;
};

// Characters a face must have to serve a group.
const std::vector<GroupSamples>& Samples() {
  // kOther has no entry, so a set of kOther alone yields no samples and Map can only serve it
  // through a source character.
  static const std::vector<GroupSamples> samples = {
      {kLatin, {0x41, 0x61, 0xE9}},
      {kGreek, {0x391, 0x3B1}},
      {kCyrillic, {0x410, 0x430}},
      {kArmenian, {0x531, 0x561}},
      {kHebrew, {0x5D0, 0x5E9}},
      {kArabic, {0x627, 0x644, 0x645}},
      {kDevanagari, {0x915, 0x93E}},
      {kBengali, {0x995}},
      {kTamil, {0xB95}},
      {kThai, {0xE01}},
      {kGeorgian, {0x10D0}},
      {kKorean, {0xAC00, 0xD55C}},
      {kEthiopic, {0x1200}},
      {kSymbols, {0x2192, 0x2022}},
      {kHanSimplified, {0x4E2D, 0x6C49}},
      {kHanTraditional, {0x4E2D, 0x6F22}},
      {kJapanese, {0x3042, 0x30A2, 0x65E5}},
      {kEmoji, {0x1F600}},
  };
  return samples;
}

// Merges the samples of every group in the set without repeats: kHanSimplified | kHanTraditional
// gives 0x4E2D, 0x6C49 and 0x6F22, as the two groups share 0x4E2D.
std::vector<std::uint32_t> SamplesOf(DWORD codePages) {
  std::vector<std::uint32_t> wanted;
  for (const GroupSamples& group : Samples())
    if (codePages & group.group)
      for (std::uint32_t sample : group.samples)
        if (std::find(wanted.begin(), wanted.end(), sample) == wanted.end()) wanted.push_back(sample);
  return wanted;
}

struct CodePageGroup {
  UINT codePage;
  DWORD groups;
};
const std::vector<CodePageGroup>& CodePages() {
  // Order matters: CodePagesToCodePage falls back to the first entry that matches, so Latin
  // resolves to 1252 and not to 1250.
  static const std::vector<CodePageGroup> table = {
      {1252, kLatin},  {1250, kLatin},    {1254, kLatin},    {1257, kLatin},     {1258, kLatin},
      {1253, kGreek},  {1251, kCyrillic}, {1255, kHebrew},   {1256, kArabic},    {874, kThai},
      {936, kHanSimplified}, {950, kHanTraditional}, {932, kJapanese}, {949, kKorean}, {57002, kDevanagari},
  };
  return table;
}

// Turns what a method body throws into a result, so that nothing thrown reaches the caller.
template <typename Body>
HRESULT ResultOf(Body&& body) noexcept {
  // The function is noexcept, so an exception leaving it would end the process; the last handler
  // takes whatever is not std::bad_alloc.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A null font stands for the one selected into the context. A group's bit is set only if the face
// covers all its samples; a face that covers no group still gives S_OK, with an empty set.
HRESULT CoverOf(HDC context, HFONT font, DWORD* codePages) {
  if (codePages == nullptr) return E_POINTER;
  *codePages = 0;
  fonts::FacePtr face = gdi::FaceOf(font != nullptr ? font : gdi::SelectedFont(context));
  if (!face) return E_FAIL;
  for (const GroupSamples& group : Samples())
    if (std::all_of(group.samples.begin(), group.samples.end(), [&](std::uint32_t c) { return face->covers(c); }))
      *codePages |= group.group;
  return S_OK;
}

// Each of the three bases brings its own IUnknown, and IMLangCodePages comes in twice, so a
// pointer to either must be reached through a named base. The single overrides here serve all of
// them and share one reference count.
class MultiLanguage final : public IMultiLanguage, public IMLangFontLink, public IMLangFontLink2 {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The casts choose the right base address before it is stored as void*. IUnknown gives the
    // same pointer as IMultiLanguage each time, which keeps comparison of object identity working.
    if (iid == IID_IUnknown || iid == IID_IMultiLanguage) *object = static_cast<IMultiLanguage*>(this);
    else if (iid == IID_IMLangFontLink || iid == IID_IMLangCodePages) *object = static_cast<IMLangFontLink*>(this);
    else if (iid == IID_IMLangFontLink2) *object = static_cast<IMLangFontLink2*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;

  HRESULT GetNumberOfCodePageInfo(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(CodePages().size());
    return S_OK;
  }

  // Works on one UTF-16 unit, so half of a surrogate pair lands in kOther. ASCII, for which
  // GroupsOf gives 0, is reported as Latin.
  HRESULT GetCharCodePages(WCHAR character, DWORD* codePages) override {
    if (codePages == nullptr) return E_POINTER;
    *codePages = character < 0x80 ? kLatin : GroupsOf(character);
    return S_OK;
  }

  HRESULT GetStrCodePages(const WCHAR* text, LONG length, DWORD priorityCodePages, DWORD* codePages,
                          LONG* characters) override {
    if (codePages == nullptr) return E_POINTER;
    *codePages = 0;
    if (characters != nullptr) *characters = 0;
    if (text == nullptr || length < 0) return E_INVALIDARG;
    DWORD needed = 0;
    // Decoding can throw, so the set is gathered in a local and stored only after success; on
    // failure both outputs keep their zeros.
    const HRESULT decoded = ResultOf([&]() -> HRESULT {
      for (std::uint32_t codePoint : fonts::DecodeUtf16(text, static_cast<std::size_t>(length)).values) {
        // For U+4E2D the groups are both Han sets and Japanese; with a priority of kJapanese only
        // kJapanese is kept, while a priority of kGreek leaves all three.
        DWORD groups = GroupsOf(codePoint);
        // A character of several groups (a Han ideograph) takes the priority's where it can.
        if (groups & priorityCodePages) groups &= priorityCodePages;
        needed |= groups;
      }
      return S_OK;
    });
    if (decoded != S_OK) return decoded;
    // A text of ASCII alone is served by the priority's group, or by Latin.
    if (needed == 0) needed = priorityCodePages != 0 ? priorityCodePages : kLatin;
    *codePages = needed;
    if (characters != nullptr) *characters = length;
    return S_OK;
  }

  HRESULT CodePageToCodePages(UINT codePage, DWORD* codePages) override {
    if (codePages == nullptr) return E_POINTER;
    *codePages = 0;
    if (codePage == CP_ACP || codePage == CP_UTF8) {
      *codePages = kLatin;
      return S_OK;
    }
    for (const CodePageGroup& entry : CodePages())
      if (entry.codePage == codePage) {
        *codePages = entry.groups;
        return S_OK;
      }
    return E_INVALIDARG;
  }

  // The first pass accepts the default only if its group is in the set, the second takes the first
  // match. For kLatin | kCyrillic, a default of 1251 gives 1251 and a default of 932 gives 1252. A
  // set with no table entry, such as kEmoji, gives 0 and E_FAIL.
  HRESULT CodePagesToCodePage(DWORD codePages, UINT defaultCodePage, UINT* codePage) override {
    if (codePage == nullptr) return E_POINTER;
    *codePage = 0;
    for (const CodePageGroup& entry : CodePages())
      if (entry.codePage == defaultCodePage && (entry.groups & codePages)) {
        *codePage = defaultCodePage;
        return S_OK;
      }
    for (const CodePageGroup& entry : CodePages())
      if (entry.groups & codePages) {
        *codePage = entry.codePage;
        return S_OK;
      }
    return E_FAIL;
  }

  HRESULT GetFontCodePages(HDC context, HFONT font, DWORD* codePages) override {
    std::lock_guard<std::mutex> guard(mutex_);
    return ResultOf([&] { return CoverOf(context, font, codePages); });
  }

  // Map takes the mutex itself. Neither overload may hold it here, because std::mutex is not
  // recursive.
  HRESULT MapFont(HDC context, DWORD codePages, HFONT sourceFont, HFONT* mappedFont) override {
    return ResultOf([&] { return Map(context, sourceFont, codePages, 0, mappedFont); });
  }

  HRESULT MapFont(HDC context, DWORD codePages, WCHAR sourceCharacter, HFONT* mappedFont) override {
    return ResultOf([&] { return Map(context, nullptr, codePages, sourceCharacter, mappedFont); });
  }

  // Map may return the caller's own font, which is not in mapped_, so callers can pass back
  // whatever they received without telling the two cases apart.
  HRESULT ReleaseFont(HFONT font) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = mapped_.find(font);
    if (found == mapped_.end()) return S_OK;  // a font the service did not make is not its to delete
    DeleteObject(ToGdiObject(font));
    mapped_.erase(found);
    return S_OK;
  }

  // Deletes every font still recorded, so handles that callers have not yet given back stop being
  // usable.
  HRESULT ResetFontMapping() override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (HFONT font : mapped_) DeleteObject(ToGdiObject(font));
    mapped_.clear();
    return S_OK;
  }

 private:
  // Tries the existing font first, then searches for a covering face and makes a copy of the
  // logical font with that family name. S_FALSE with a null font means that no face was found.
  HRESULT Map(HDC context, HFONT sourceFont, DWORD codePages, WCHAR sourceCharacter, HFONT* mappedFont) {
    if (mappedFont == nullptr) return E_POINTER;
    *mappedFont = nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    HFONT like = sourceFont != nullptr ? sourceFont : gdi::SelectedFont(context);
    LOGFONTW logical{};
    if (!gdi::LogicalFontOf(like, &logical)) return E_INVALIDARG;
    // May be null; the checks below then skip the existing font and the search runs with an empty
    // family name.
    fonts::FacePtr current = gdi::FaceOf(like);

    std::vector<std::uint32_t> wanted = SamplesOf(codePages);
    // Adding the character makes the face cover it as well as the samples, and lets a set without
    // samples still be mapped.
    if (sourceCharacter != 0 && std::find(wanted.begin(), wanted.end(), sourceCharacter) == wanted.end())
      wanted.push_back(sourceCharacter);
    if (wanted.empty()) return E_INVALIDARG;
    // The caller's font is returned without being recorded, so ReleaseFont will leave it alone.
    if (current && std::all_of(wanted.begin(), wanted.end(), [&](std::uint32_t c) { return current->covers(c); })) {
      *mappedFont = like;
      return S_OK;
    }
    // A weight of 600 or more asks for a bold face: 700 does, 500 does not.
    fonts::FacePtr face = fonts::FindFaceCovering(
        wanted, {current ? current->familyName() : std::string(), logical.lfWeight >= 600, logical.lfItalic != 0});
    if (!face) return S_FALSE;
    // A new font would differ only in its family name, so for an equal family the existing font is
    // handed back.
    if (current && face->familyName() == current->familyName()) {
      *mappedFont = like;
      return S_OK;
    }
    // Only the face name is replaced; height, weight, italic and the other fields carry over from
    // the source font.
    fonts::CopyTerminated(fonts::Utf8ToUtf16(face->familyName()), logical.lfFaceName, LF_FACESIZE);
    HFONT made = CreateFontIndirectW(&logical);
    if (made == nullptr) return E_OUTOFMEMORY;
    // If recording the handle fails, nothing would ever delete it, so it is deleted before the
    // exception goes on to ResultOf.
    try {
      mapped_.insert(made);
    } catch (const std::bad_alloc&) {
      DeleteObject(ToGdiObject(made));
      throw;
    }
    *mappedFont = made;
    return S_OK;
  }

  // Starts at 0; CoCreateInstance takes the first reference.
  std::atomic<ULONG> references_{0};
  std::mutex mutex_;
  std::set<HFONT> mapped_;
};

std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}
// Owns each object by its raw address, so Release can find its owner from this. Access it only
// under LiveMutex.
std::map<const MultiLanguage*, std::unique_ptr<MultiLanguage>>& Live() {
  static std::map<const MultiLanguage*, std::unique_ptr<MultiLanguage>> live;
  return live;
}

// At zero the owner is moved out of the map under the lock, but the fonts are deleted and the
// object destroyed after the lock is dropped. The count is returned from a local because the
// members are gone by then.
ULONG MultiLanguage::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    std::unique_ptr<MultiLanguage> last;
    {
      std::lock_guard<std::mutex> guard(LiveMutex());
      auto found = Live().find(this);
      if (found != Live().end()) {
        last = std::move(found->second);
        Live().erase(found);
      }
    }
    if (last) last->ResetFontMapping();
  }
  return left;
}

}  // namespace

// The ranges do not overlap, so the order of the tests does not affect the answer. Code points in
// the gaps, such as U+0301, become kOther.
DWORD GroupsOf(std::uint32_t c) {
  auto in = [c](std::uint32_t low, std::uint32_t high) { return c >= low && c <= high; };
  if (c < 0x80) return 0;
  if (in(0x80, 0x24F) || in(0x1E00, 0x1EFF) || in(0x2C60, 0x2C7F) || in(0xA720, 0xA7FF)) return kLatin;
  if (in(0x370, 0x3FF) || in(0x1F00, 0x1FFF)) return kGreek;
  if (in(0x400, 0x52F) || in(0x2DE0, 0x2DFF) || in(0xA640, 0xA69F)) return kCyrillic;
  if (in(0x530, 0x58F)) return kArmenian;
  if (in(0x590, 0x5FF) || in(0xFB1D, 0xFB4F)) return kHebrew;
  if (in(0x600, 0x6FF) || in(0x750, 0x77F) || in(0x8A0, 0x8FF) || in(0xFB50, 0xFDFF) || in(0xFE70, 0xFEFF))
    return kArabic;
  if (in(0x900, 0x97F) || in(0xA8E0, 0xA8FF)) return kDevanagari;
  if (in(0x980, 0x9FF)) return kBengali;
  if (in(0xB80, 0xBFF)) return kTamil;
  if (in(0xE00, 0xE7F)) return kThai;
  if (in(0x10A0, 0x10FF)) return kGeorgian;
  if (in(0x1100, 0x11FF) || in(0x3130, 0x318F) || in(0xAC00, 0xD7AF)) return kKorean;
  if (in(0x1200, 0x139F)) return kEthiopic;
  if (in(0x3040, 0x30FF) || in(0x31F0, 0x31FF)) return kJapanese;
  // Shared ideographs, CJK punctuation and fullwidth forms report three groups at once;
  // GetStrCodePages narrows them by the caller's priority.
  if (in(0x2E80, 0x2FDF) || in(0x3000, 0x303F) || in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || in(0xF900, 0xFAFF) ||
      in(0xFF00, 0xFFEF) || in(0x20000, 0x2FFFF))
    return kHanSimplified | kHanTraditional | kJapanese;
  // Includes general punctuation: a text of ASCII letters and U+2019 needs kSymbols alone, since
  // the letters add nothing.
  if (in(0x2000, 0x2BFF)) return kSymbols;
  if (in(0x1F000, 0x1FAFF)) return kEmoji;
  return kOther;
}

std::size_t CreatedObjectCount() { return createdObjects.load(); }

}  // namespace qel::mlang

// The flag is per thread: the first call on a thread gives S_OK and later ones S_FALSE.
// CoCreateInstance does not consult it.
HRESULT CoInitialize(void*) {
  thread_local bool initialised = false;
  if (initialised) return S_FALSE;
  initialised = true;
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID iid, void** object) {
  using namespace qel::mlang;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The in-process server bit must be present; asking for the handler alone is refused.
  if (!(classId == CLSID_CMultiLanguage) || (classContext & CLSCTX_INPROC_SERVER) == 0)
    return CLASS_E_CLASSNOTAVAILABLE;
  if (outer != nullptr) return CLASS_E_CLASSNOTAVAILABLE;  // the object cannot be aggregated
  MultiLanguage* raw = nullptr;
  const HRESULT created = ResultOf([&]() -> HRESULT {
    auto made = std::make_unique<MultiLanguage>();
    // Taken before the move into the map, which leaves made empty.
    raw = made.get();
    std::lock_guard<std::mutex> guard(LiveMutex());
    Live().emplace(raw, std::move(made));
    return S_OK;
  });
  if (created != S_OK) return created;
  ++createdObjects;
  // A temporary reference holds the object during the query. On success the count goes 1, 2, 1;
  // for an unknown interface it goes 1, 0 and the closing Release destroys the object.
  raw->AddRef();
  const HRESULT result = raw->QueryInterface(iid, object);
  raw->Release();  // the caller's reference, if any, keeps it
  return result;
}
