// Reading and writing a PDF with qpdf: opening it (with its password, through qpdf's repair of a
// damaged file), telling whether it is signed, and writing it whole or not at all. The writer copies
// every stream and object as it is (no stream is decoded or re-encoded), keeps object streams, and
// keeps the original's encryption and permissions.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>

namespace qel::engine::pdf {

// The password in the first line of a file. False with a message naming the file.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// Opens the file into pdf. False with a message: "needs a password", a wrong password, a file
// that is damaged beyond repair.
bool OpenPdf(QPDF& pdf, const std::string& path, const std::string& password, std::string& error);

// True when the document holds a signed signature field: changing it invalidates the signature.
bool IsSigned(QPDF& pdf);

// What qpdf repaired or warned about so far ("repaired: ..."), or empty.
std::string RepairNote(QPDF& pdf);

// Writes pdf to output ("-": standard output) through a temporary file that is renamed into place
// only when all of it was written. False with a message; nothing is left then.
// With linearize the file is written linearised.
bool WritePdf(QPDF& pdf, const std::string& output, bool overwrite, bool sync, std::string& error,
              bool linearize = false);

}  // namespace qel::engine::pdf
