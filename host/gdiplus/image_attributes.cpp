// Image attributes: the colour matrices that image drawing applies.
#include <new>

#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"

using namespace qel::gdiplus;

// These entry points create, fill and dispose image attributes. The caller holds only a key into
// the object table, so a null or already disposed pointer gives InvalidParameter instead of being
// dereferenced. Setting a matrix checks every argument before storing, so a refused call leaves
// the earlier adjustments in force.
Status GdipCreateImageAttributes(GpImageAttributes** attributes) {
  if (attributes == nullptr) return InvalidParameter;
  *attributes = nullptr;
  if (!IsStarted()) return GdiplusNotInitialized;
  try {
    *attributes = AdoptImageAttributes(std::make_unique<ImageAttributesObject>());
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Ok;
}

Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* colourMatrix, const ColorMatrix* greyMatrix,
                                         ColorMatrixFlags flags) {
  ImageAttributesObject* object = FindImageAttributes(attributes);
  if (object == nullptr) return InvalidParameter;
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap && type != ColorAdjustTypeBrush) {
    return InvalidParameter;
  }
  if (flags != ColorMatrixFlagsDefault && flags != ColorMatrixFlagsSkipGrays && flags != ColorMatrixFlagsAltGray) {
    return InvalidParameter;
  }
  // Stays empty when enable is false, so the stores below clear the slot. The matrix pointers are
  // then ignored, but type and flags must still be valid.
  std::optional<ColourAdjustment> adjustment;
  if (enable) {
    if (colourMatrix == nullptr || (flags == ColorMatrixFlagsAltGray && greyMatrix == nullptr)) {
      return InvalidParameter;
    }
    // Both matrices are copied, so the caller may release its own afterwards.
    adjustment = ColourAdjustment{*colourMatrix, greyMatrix != nullptr ? *greyMatrix : ColorMatrix{}, flags};
  }
  // Brush adjustments apply to no image drawing; they are accepted and have no effect here.
  if (type == ColorAdjustTypeDefault) object->defaultAdjustment = adjustment;
  if (type == ColorAdjustTypeBitmap) object->bitmapAdjustment = adjustment;
  return Ok;
}

Status GdipDisposeImageAttributes(GpImageAttributes* attributes) {
  return DisposeImageAttributes(attributes) ? Ok : InvalidParameter;
}
