// New streams for the objects a mark adds, compressed with Flate here: the writer copies every
// stream as it finds it, so that the document's own streams are never decoded or re-encoded.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qel::engine::pdf {

// Flate-compressed bytes.
std::string Deflated(const std::string& data);

// A new stream holding data, Flate-compressed, with the keys of dictionary (may be null) added.
QPDFObjectHandle NewCompressedStream(QPDF& pdf, const std::string& data,
                                     QPDFObjectHandle dictionary = QPDFObjectHandle::newNull());

// Replaces a stream's data with data, Flate-compressed.
void SetCompressedData(QPDFObjectHandle stream, const std::string& data);

}  // namespace qel::engine::pdf
