// A placed mark whose box does not meet the page is not drawn; the common log says so at INFO, with
// the box and the page, so that a caller can tell a mark it asked for from one that was lost.
#pragma once

namespace place_mark {

// True when the box at (left, top) of width x height meets the page of pageWidth x pageHeight.
bool MeetsPage(double left, double top, double width, double height, double pageWidth, double pageHeight);

enum class OffPageMark { Text, Image };

// Logs the mark's notice with the box and the page.
void LogOffPage(OffPageMark mark, double left, double top, double width, double height, double pageWidth,
                double pageHeight);

}  // namespace place_mark
