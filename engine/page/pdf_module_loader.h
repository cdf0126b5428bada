// The loader of the PDF module (libqelpdf.so): looked for beside libqelplatform.so, where it is
// built and installed, loaded once on the first PDF input and kept for the life of the process.
#pragma once

#include <string>

#include "engine/pdf/pdf_module.h"

namespace qel::engine {

// The module's table; null when it cannot be loaded, with problem naming the module and why.
const pdf::PdfModuleTable* PdfModule(std::string& problem);

}  // namespace qel::engine
