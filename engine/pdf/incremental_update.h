// Writing a stamped document as an incremental update: the original file's bytes first, unchanged,
// then the objects that changed (the stamped pages) and the new ones (the mark's streams, fonts,
// states), a cross-reference section for them (a table, or a stream when the original's last one
// was a stream) and a trailer whose /Prev points at the original's. A signed revision stays intact
// byte for byte, so that a reader can still check its signature and show what came after it.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qel::engine::pdf {

// Appends the update for pdf (read from input, not encrypted) to a copy of input at output ("-":
// standard output); changed are the original objects that were modified. False with a message;
// nothing is left then.
bool WriteIncrementalUpdate(QPDF& pdf, const std::string& input, const std::vector<QPDFObjectHandle>& changed,
                            const std::string& output, bool overwrite, bool sync, std::string& error);

}  // namespace qel::engine::pdf
