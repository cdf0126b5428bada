// Private font files: AddFontResourceExW over the font engine, which adds the file's faces to the
// faces that fontconfig matches, so that their family names work wherever a face name is taken.
#include <cstddef>

#include "host/fonts/font_matching.h"
#include "host/fonts/unicode_text.h"
#include "host/gdi/gdi.h"

int AddFontResourceExW(LPCWSTR fileName, DWORD flags, void* reserved) {
  if (fileName == nullptr || reserved != nullptr || (flags & FR_PRIVATE) == 0) return 0;
  if ((flags & ~(FR_PRIVATE | FR_NOT_ENUM)) != 0) return 0;
  std::size_t length = 0;
  while (fileName[length] != 0) ++length;
  if (length == 0) return 0;
  return qel::fonts::AddPrivateFontFile(qel::fonts::Utf16ToUtf8(fileName, length));
}
