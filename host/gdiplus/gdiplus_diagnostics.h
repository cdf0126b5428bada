// What tests and benchmarks may ask the GDI+ stand-in: how many of its objects are alive, and how
// often it has been started.
#pragma once

#include <cstddef>

namespace qel::gdiplus {

std::size_t LiveObjectCount();
std::size_t StartupCount();

}  // namespace qel::gdiplus
