// Turns what a flat-API body throws into a status, so that nothing thrown reaches the caller: an
// allocation that fails is OutOfMemory, anything else GenericError.
#pragma once

#include <new>

#include "host/gdiplus/gdiplus.h"

namespace qel::gdiplus {

template <typename Body>
Status StatusOf(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  } catch (...) {
    return GenericError;
  }
}

}  // namespace qel::gdiplus
