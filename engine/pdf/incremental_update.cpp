// The update section appended by hand: qpdf reads and changes the objects, this writes them.
#include "engine/pdf/incremental_update.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "engine/images/standard_streams.h"
#include "engine/pdf/engine_services.h"

namespace qel::engine::pdf {
namespace {

using Handle = QPDFObjectHandle;

// The offset after the original's last "startxref", or -1.
long long LastCrossReference(const std::string& bytes) {
  // A file that was updated before has several of these keywords, and the last one leads to the
  // newest section.
  const std::size_t at = bytes.rfind("startxref");
  if (at == std::string::npos) return -1;
  // Nine is the length of the keyword; the spaces and line ends after it are skipped next.
  std::size_t digit = at + 9;
  while (digit < bytes.size() && (bytes[digit] == ' ' || bytes[digit] == '\r' || bytes[digit] == '\n')) ++digit;
  long long offset = 0;
  bool any = false;
  for (; digit < bytes.size() && bytes[digit] >= '0' && bytes[digit] <= '9'; ++digit, any = true)
    offset = offset * 10 + (bytes[digit] - '0');
  // A keyword without digits, or an offset at or past the end of the file, counts as not found.
  return any && offset < static_cast<long long>(bytes.size()) ? offset : -1;
}

// The object as it goes in the file: "N G obj ... endobj", a stream with its raw (encoded) data.
std::string Serialised(Handle object) {
  const QPDFObjGen id = object.getObjGen();
  std::string out = std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n";
  if (object.isStream()) {
    // The data is taken still encoded, so the filter entries in the dictionary remain true for it.
    const std::shared_ptr<Buffer> data = object.getRawStreamData();
    // The copy keeps the new /Length out of the document's own dictionary. Written as a direct
    // number, it also replaces a length that was a reference to another object.
    Handle dictionary = object.getDict().shallowCopy();
    dictionary.replaceKey("/Length", Handle::newInteger(static_cast<long long>(data->getSize())));
    out += dictionary.unparse() + "\nstream\n";
    out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    out += "\nendstream";
  } else {
    // For an indirect object, unparse would give just its "N G R" reference; this call gives its
    // contents.
    out += object.unparseResolved();
  }
  return out + "\nendobj\n";
}

// The trailer's keys that carry over: the document's, not the old section's own.
Handle NewTrailer(QPDF& pdf, long long size, long long previous) {
  Handle trailer = Handle::newDictionary();
  for (const char* key : {"/Root", "/Info", "/ID"})
    if (Handle value = pdf.getTrailer().getKey(key); !value.isNull()) trailer.replaceKey(key, value);
  // /Size is one more than the highest object number, counting the objects of the update.
  trailer.replaceKey("/Size", Handle::newInteger(size));
  trailer.replaceKey("/Prev", Handle::newInteger(previous));
  return trailer;
}

// Runs of consecutive object numbers: (first, count).
std::vector<std::pair<int, int>> Runs(const std::map<int, long long>& offsets) {
  // The map yields its keys in ascending order, which the grouping relies on. Objects 4, 5, 6 and
  // 9 give (4, 3) and (9, 1).
  std::vector<std::pair<int, int>> runs;
  for (const auto& [id, offset] : offsets) {
    // First plus count is the number that would extend the last run.
    if (!runs.empty() && runs.back().first + runs.back().second == id) ++runs.back().second;
    else runs.emplace_back(id, 1);
  }
  return runs;
}

// Builds the whole update in memory, then opens the target and writes the original followed by the
// update. Offsets in the new section therefore count from the start of the original.
bool WriteTo(QPDF& pdf, const std::string& original, const std::vector<Handle>& changed, const std::string& target,
             bool overwrite, bool sync, std::string& error) {
  const long long previous = LastCrossReference(original);
  if (previous < 0) {
    error = "its last cross-reference section cannot be found, so no update can be appended to it";
    return false;
  }
  // A cross-reference table starts with the keyword "xref", while a cross-reference stream starts
  // with an object number. The new section takes the same form as the one it points back to.
  const bool streamSection = original.compare(static_cast<std::size_t>(previous), 4, "xref") != 0;

  // The objects of the update: the changed ones and every object the original did not have.
  std::set<QPDFObjGen> known;
  for (const auto& [id, entry] : pdf.getXRefTable()) known.insert(id);
  std::vector<Handle> objects = changed;
  for (Handle object : pdf.getAllObjects())
    if (!known.count(object.getObjGen())) objects.push_back(object);

  // The first new object must start on a line of its own. The added newline is part of update, so
  // the offsets below include it.
  std::string update = original.empty() || original.back() == '\n' ? "" : "\n";
  std::map<int, long long> offsets;
  // Starting from the old /Size means the new one can grow but never shrink.
  long long size = pdf.getTrailer().getKey("/Size").isInteger() ? pdf.getTrailer().getKey("/Size").getIntValue() : 0;
  for (Handle object : objects) {
    // An object listed twice is written once, as the section can hold one offset for each number.
    if (offsets.count(object.getObjectID())) continue;
    // The offset is taken before the object is appended. With an original of 1000 bytes and the
    // added newline, the first object is at 1001.
    offsets[object.getObjectID()] = static_cast<long long>(original.size() + update.size());
    update += Serialised(object);
    size = std::max<long long>(size, object.getObjectID() + 1);
  }
  // The new section starts here; startxref below gives this position to readers.
  const long long section = static_cast<long long>(original.size() + update.size());
  if (!streamSection) {
    update += "xref\n";
    char line[32];
    for (const auto& [first, count] : Runs(offsets)) {
      update += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int id = first; id < first + count; ++id) {
        // A table entry must be exactly 20 bytes, which is why a space precedes the newline: 10
        // digits, a space, 5 digits, a space, the n, a space and the line end.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", offsets[id]);
        update += line;
      }
    }
    update += "trailer\n" + NewTrailer(pdf, size, previous).unparse() + "\n";
  } else {
    // A cross-reference stream of its own: type 1 entries, 4-byte offsets, 2-byte generations.
    const int own = static_cast<int>(size);
    // The stream is an object itself and takes the first free number. It is entered before the
    // rows are built so that it lists its own position, and /Size then grows to cover it.
    offsets[own] = section;
    ++size;
    std::string rows;
    Handle index = Handle::newArray();
    for (const auto& [first, count] : Runs(offsets)) {
      index.appendItem(Handle::newInteger(first));
      index.appendItem(Handle::newInteger(count));
      for (int id = first; id < first + count; ++id) {
        const unsigned long long offset = static_cast<unsigned long long>(offsets[id]);
        // Offsets are stored with the high byte first, so 66051 gives the row 1, 0, 1, 2, 3, 0, 0.
        const unsigned char row[7] = {1, static_cast<unsigned char>(offset >> 24), static_cast<unsigned char>(offset >> 16),
                                      static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), 0, 0};
        rows.append(reinterpret_cast<const char*>(row), sizeof row);
      }
    }
    Handle dictionary = NewTrailer(pdf, size, previous);
    dictionary.replaceKey("/Type", Handle::newName("/XRef"));
    Handle widths = Handle::newArray();
    for (int width : {1, 4, 2}) widths.appendItem(Handle::newInteger(width));
    dictionary.replaceKey("/W", widths);
    // The rows carry no object numbers. /Index supplies them as pairs of first number and count,
    // in the same order as the rows.
    dictionary.replaceKey("/Index", index);
    // The rows are stored without a filter, so the length is seven bytes for each object listed.
    dictionary.replaceKey("/Length", Handle::newInteger(static_cast<long long>(rows.size())));
    update += std::to_string(own) + " 0 obj\n" + dictionary.unparse() + "\nstream\n" + rows + "\nendstream\nendobj\n";
  }
  update += "startxref\n" + std::to_string(section) + "\n%%EOF\n";

  // The target is opened after everything that can fail in building the update, so a missing
  // cross-reference section never touches it.
  const std::unique_ptr<OutputTarget> output = Engine().openOutput(target, error);
  if (!output) return false;
  if (std::fwrite(original.data(), 1, original.size(), output->file()) != original.size() ||
      std::fwrite(update.data(), 1, update.size(), output->file()) != update.size()) {
    // The message is made before the output is abandoned.
    error = output->WriteError("the write failed");
    output->Abandon();
    return false;
  }
  return output->Commit(overwrite, error, sync);
}

}  // namespace

bool WriteIncrementalUpdate(QPDF& pdf, const std::string& input, const std::vector<Handle>& changed,
                            const std::string& output, bool overwrite, bool sync, std::string& error) {
  // The original is read again as plain bytes because the update must follow an exact copy of
  // them. It has to be the same file pdf was loaded from, or the object numbers and offsets would
  // not fit together.
  std::ifstream file(input, std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // This catches an input that could not be opened. An empty one passes and is turned down in
  // WriteTo, where no startxref is found.
  if (!file.good() && !file.eof()) {
    error = "cannot be read again for its update";
    return false;
  }
  if (output != kStandardStreamName) return WriteTo(pdf, original, changed, output, overwrite, sync, error);
  // The path here is handed in by the service and not named by the caller, so the caller's
  // overwrite and sync are not passed on.
  return Engine().writeToStandardOutput(
      [&](const std::string& path, std::string& reason) { return WriteTo(pdf, original, changed, path, true, false, reason); },
      error);
}

}  // namespace qel::engine::pdf
