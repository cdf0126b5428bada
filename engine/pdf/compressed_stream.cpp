// Flate for the streams a mark adds.
#include "engine/pdf/compressed_stream.h"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

namespace qel::engine::pdf {

std::string Deflated(const std::string& data) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Flate holds data back until it is finished; without this call the end of the stream would be
  // missing from out.
  flate.finish();
  return out;
}

void SetCompressedData(QPDFObjectHandle stream, const std::string& data) {
  // The null decode parameters go with plain Flate data, which has no predictor.
  stream.replaceStreamData(Deflated(data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
}

QPDFObjectHandle NewCompressedStream(QPDF& pdf, const std::string& data, QPDFObjectHandle dictionary) {
  QPDFObjectHandle stream = pdf.newStream();
  if (dictionary.isDictionary())
    for (const std::string& key : dictionary.getKeys()) stream.getDict().replaceKey(key, dictionary.getKey(key));
  // Comes after the keys are copied, so that the filter set here holds even if dictionary brought
  // one of its own.
  SetCompressedData(stream, data);
  return stream;
}

}  // namespace qel::engine::pdf
