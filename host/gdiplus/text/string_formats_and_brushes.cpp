// String formats (flags, language, alignment) and solid brushes.
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/gdiplus/text/text_objects.h"
#include "host/gdiplus/status_guard.h"

using namespace qel::gdiplus;

// Creates, changes and deletes string formats and solid brushes, which only hold settings for
// other calls to read. Adding text to a path takes the vertical flag and the alignment from a
// format, and filling takes the colour from a brush. Text already added keeps its placing when the
// format changes afterwards.
Status GdipCreateStringFormat(INT formatFlags, LANGID language, GpStringFormat** format) {
  return StatusOf([&]() -> Status {
    if (format == nullptr) return InvalidParameter;
    *format = nullptr;
    if (!IsStarted()) return GdiplusNotInitialized;
    auto made = std::make_unique<StringFormatObject>();
    made->flags = formatFlags;
    made->language = language;
    *format = AdoptStringFormat(std::move(made));
    return Ok;
  });
}

Status GdipDeleteStringFormat(GpStringFormat* format) { return DisposeStringFormat(format) ? Ok : InvalidParameter; }

Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment alignment) {
  StringFormatObject* found = FindStringFormat(format);
  if (found == nullptr) return InvalidParameter;
  // Only these three values are stored, so code that reads the alignment may treat whatever is
  // neither near nor centre as far.
  if (alignment != StringAlignmentNear && alignment != StringAlignmentCenter && alignment != StringAlignmentFar)
    return InvalidParameter;
  found->alignment = alignment;
  return Ok;
}

Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
  StringFormatObject* found = FindStringFormat(format);
  if (found == nullptr || flags == nullptr) return InvalidParameter;
  *flags = found->flags;
  return Ok;
}

Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  StringFormatObject* found = FindStringFormat(format);
  if (found == nullptr) return InvalidParameter;
  // Replaces the whole set without checking it: setting 4 over 3 leaves 4, not 7. To add a flag,
  // read the old ones first.
  found->flags = flags;
  return Ok;
}

Status GdipCreateSolidFill(ARGB colour, GpSolidFill** brush) {
  return StatusOf([&]() -> Status {
    if (brush == nullptr) return InvalidParameter;
    *brush = nullptr;
    // The output is null by now, so a call before startup leaves the caller no stale handle.
    if (!IsStarted()) return GdiplusNotInitialized;
    auto made = std::make_unique<SolidFillObject>();
    made->colour = colour;
    *brush = AdoptSolidFill(std::move(made));
    return Ok;
  });
}

Status GdipDeleteBrush(GpBrush* brush) { return DisposeSolidFill(brush) ? Ok : InvalidParameter; }
