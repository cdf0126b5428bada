// Opening, checking and writing PDF documents with qpdf.
#include "engine/pdf/pdf_document.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <new>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/images/standard_streams.h"
#include "engine/pdf/engine_services.h"

namespace qel::engine::pdf {

// Takes a document through qpdf from its password to the finished output. OpenPdf loads it and
// WriteTo writes it, both turning qpdf's exceptions into a message and letting std::bad_alloc
// through. In between, the QPDF object gathers warnings, which decide whether an encrypted
// document may be written and which RepairNote puts into words. WritePdf only chooses between a
// named file and standard output, and WriteTo does the work for both.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "--password-file " + path + ": cannot be read";
    return false;
  }
  std::getline(file, password);
  // getline has taken the '\n', so this drops the '\r' of a CRLF line; other spaces stay part of
  // the password. An empty file gives an empty password and still true.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

bool OpenPdf(QPDF& pdf, const std::string& path, const std::string& password, std::string& error) {
  // This only stops qpdf from printing its warnings; they are still collected for anyWarnings and
  // RepairNote.
  pdf.setSuppressWarnings(true);
  try {
    pdf.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    // Reading the page tree finds damage that the cross-reference table alone does not show.
    pdf.getAllPages();
    return true;
  } catch (const QPDFExc& failure) {
    if (failure.getErrorCode() == qpdf_e_password) {
      error = password.empty() ? "is encrypted and needs a password (give it with --password-file FILE)"
                               : "is encrypted and the password given does not open it";
    } else {
      error = "is damaged beyond repair, nothing written: " + failure.getMessageDetail();
    }
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is itself a std::exception, so it has to be caught ahead of the general
    // handler or it would be reported as an unreadable PDF.
    throw;
  } catch (const std::exception& failure) {
    error = std::string("cannot be read as a PDF, nothing written: ") + failure.what();
  }
  return false;
}

bool IsSigned(QPDF& pdf) {
  QPDFAcroFormDocumentHelper forms(pdf);
  if (!forms.hasAcroForm()) return false;
  // A signature field without a value is still waiting to be signed and does not count.
  for (QPDFFormFieldObjectHelper& field : forms.getFormFields())
    if (field.getFieldType() == "/Sig" && field.getValue().isDictionary()) return true;
  return false;
}

std::string RepairNote(QPDF& pdf) {
  if (!pdf.anyWarnings()) return "";
  // getWarnings empties qpdf's list as it returns it, so test anyWarnings before calling this
  // function: afterwards it is false until something new turns up, and a second call gives an
  // empty note.
  const std::vector<QPDFExc> warnings = pdf.getWarnings();
  std::string note = "repaired by qpdf: " + warnings.front().getMessageDetail();
  // With three warnings the note quotes the first and adds "(and 2 more warnings)".
  if (warnings.size() > 1) note += " (and " + std::to_string(warnings.size() - 1) + " more warnings)";
  return note;
}

namespace {

bool WriteTo(QPDF& pdf, const std::string& target, bool overwrite, bool sync, bool linearize, std::string& error) {
  const std::unique_ptr<OutputTarget> output = Engine().openOutput(target, error);
  if (!output) return false;
  try {
    QPDFWriter writer(pdf);
    // The name only serves qpdf's messages. The false leaves closing the file to output, which
    // still needs it after the write.
    writer.setOutputFile(target.c_str(), output->file(), false);
    // Streams go out as they came in: neither decoded nor compressed again (the mark's own
    // streams are compressed when they are made).
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.setLinearization(linearize);
    writer.write();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    output->Abandon();
    error = std::string("cannot be written, nothing written: ") + failure.what();
    return false;
  }
  // Encryption is written again from what was read: damage found on the way makes that untrustworthy.
  if (pdf.isEncrypted() && pdf.anyWarnings()) {
    // Tested after write() because writing reads objects that opening may not have touched, so a
    // document that had no warnings before can have some now.
    output->Abandon();
    error = "is encrypted and damaged (" + RepairNote(pdf) + "); it cannot be written again safely, nothing written";
    return false;
  }
  // The stream's error flag stays set once raised, so one test here covers the whole write.
  if (std::ferror(output->file())) {
    error = output->WriteError("the write failed");
    output->Abandon();
    return false;
  }
  return output->Commit(overwrite, error, sync);
}

}  // namespace

bool WritePdf(QPDF& pdf, const std::string& output, bool overwrite, bool sync, std::string& error, bool linearize) {
  if (output != kStandardStreamName) return WriteTo(pdf, output, overwrite, sync, linearize, error);
  // The engine supplies the path here, so the caller's overwrite and sync are not used: WriteTo
  // may replace that file and does not sync it.
  return Engine().writeToStandardOutput(
      [&](const std::string& path, std::string& reason) { return WriteTo(pdf, path, true, false, linearize, reason); },
      error);
}

}  // namespace qel::engine::pdf
