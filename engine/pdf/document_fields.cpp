// Reading a document's Info dictionary and XMP packet for the templates.
#include "engine/pdf/document_fields.h"

#include <exception>
#include <new>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qel::engine::pdf {
namespace {

// &amp; is decoded last, so that nothing is decoded twice: "&amp;lt;" becomes "&lt;" and not "<".
// For the same reason each search goes on after the character just put in.
std::string DecodeEntities(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities)
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::char_traits<char>::length(entity), character);
  return text;
}

// The text between the end of the opening tag at `from` and the closing tag, or empty.
std::string ElementText(const std::string& packet, std::size_t from, const std::string& tag) {
  const std::size_t open = packet.find('>', from);
  // A tag that ends in "/>" has no content and no closing tag of its own; searching on would take
  // in text of a later element.
  if (open == std::string::npos || packet[open - 1] == '/') return {};
  const std::size_t close = packet.find("</" + tag, open);
  return close == std::string::npos ? std::string() : packet.substr(open + 1, close - open - 1);
}

}  // namespace

// Goes through each place where name occurs until one gives a value. An occurrence inside a longer
// name, in a closing tag or in an element without usable text is passed over.
std::string XmpProperty(const std::string& packet, const std::string& name) {
  for (std::size_t at = packet.find(name); at != std::string::npos; at = packet.find(name, at + 1)) {
    const char before = at > 0 ? packet[at - 1] : ' ';
    const char after = at + name.size() < packet.size() ? packet[at + name.size()] : ' ';
    // The character after the name must end it, so that dc:title does not match a longer name
    // starting the same way. In a closing tag the character before is '/', which fails here.
    if (before == '<' && (after == '>' || after == ' ' || after == '\n' || after == '\r' || after == '\t')) {
      std::string inside = ElementText(packet, at, name);
      // Lists and language alternatives wrap their values in rdf:li items. Only the first is read,
      // so of several authors in dc:creator the first is given.
      if (const std::size_t item = inside.find("<rdf:li"); item != std::string::npos) inside = ElementText(inside, item, "rdf:li");
      // Text that still holds markup is not a plain value, and the search goes on with the next
      // occurrence.
      if (inside.find('<') == std::string::npos && !inside.empty()) return DecodeEntities(inside);
    } else if ((before == ' ' || before == '\n' || before == '\t') && after == '=' && at + name.size() + 1 < packet.size()) {
      // The value ends at the same kind of quote that opened it. In pdf:Producer="X" the name has
      // 12 characters, so the quote is at 13, the value starts at 14 and its length is 15 - 0 - 12
      // - 2 = 1.
      const char quote = packet[at + name.size() + 1];
      const std::size_t end = packet.find(quote, at + name.size() + 2);
      if ((quote == '"' || quote == '\'') && end != std::string::npos)
        return DecodeEntities(packet.substr(at + name.size() + 2, end - at - name.size() - 2));
    }
  }
  return {};
}

// The Info dictionary is read first and wins; the XMP packet only fills the gaps. An empty Info
// string counts as a gap. A field found in neither has no entry in the map.
std::map<std::string, std::string> DocumentFields(QPDF& pdf) {
  static const std::pair<const char*, const char*> kFields[] = {
      {"Title", "dc:title"},     {"Author", "dc:creator"},      {"Subject", "dc:description"},
      {"Keywords", "pdf:Keywords"}, {"Creator", "xmp:CreatorTool"}, {"Producer", "pdf:Producer"}};
  std::map<std::string, std::string> fields;
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  for (const auto& [field, property] : kFields)
    if (info.isDictionary())
      if (QPDFObjectHandle value = info.getKey(std::string("/") + field); value.isString() && !value.getUTF8Value().empty())
        fields[field] = value.getUTF8Value();
  QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
  // The packet is decoded only when a field is still lacking and there is a metadata stream to
  // read.
  if (fields.size() == std::size(kFields) || !metadata.isStream()) return fields;
  std::string packet;
  try {
    const std::shared_ptr<Buffer> data = metadata.getStreamData();
    packet.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too; without this handler the next one would take lack of
    // memory for unreadable metadata.
    throw;
  } catch (const std::exception&) {
    // What the Info dictionary gave is kept.
    return fields;  // metadata that cannot be read gives no fields
  }
  for (const auto& [field, property] : kFields)
    if (!fields.count(field))
      if (std::string value = XmpProperty(packet, property); !value.empty()) fields[field] = value;
  return fields;
}

}  // namespace qel::engine::pdf
