// The document fields that text templates show ({pdf:Title}, {pdf:Author}, ...): the Info
// dictionary's, and for a field it lacks, the XMP metadata's (dc:title, dc:creator, ...).
#pragma once

#include <map>
#include <string>

#include <qpdf/QPDF.hh>

namespace qel::engine::pdf {

// Title, Author, Subject, Keywords, Creator and Producer, those that the document gives.
std::map<std::string, std::string> DocumentFields(QPDF& pdf);

// The value of an XMP property in a metadata packet: the first rdf:li of an element, the element's
// text, or the attribute of that name; XML's five entities decoded. Empty when it is not there.
std::string XmpProperty(const std::string& packet, const std::string& name);

}  // namespace qel::engine::pdf
