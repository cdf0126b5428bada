// The log records by which the module tells its host, through the host's common logger, what a
// call met besides its result: the error it reports and a mark it did not draw because it lies
// off the page. A host that listens on the logger tells them apart by their level and location.
#pragma once

// ReportError's ERROR record: its message is kErrorRecordOpening followed by the token.
inline constexpr const char* kErrorRecordFile = "Include/OutputStuff";
inline constexpr int kErrorRecordLine = 55;
inline constexpr const char* kErrorRecordOpening = "Error:";

// The INFO record of a mark entirely off the page: its message opens with the notice for the
// text or for the image, and goes on with the mark's box and the page.
inline constexpr const char* kOffPageRecordFile = "Draw/OffPageLog";
inline constexpr int kOffPageRecordLine = 21;
inline constexpr const char* kTextOffPage = "the watermark text lies entirely off the page";
inline constexpr const char* kImageOffPage = "the watermark image lies entirely off the page";
