// Whether GDI+ is started: set by GdiplusStartup and the last GdiplusShutdown, read by every flat
// call that needs a started GDI+ (the decoded-file cache among them), so that none of those calls
// depends on the start-up code itself.
#pragma once

namespace qel::gdiplus {

// True between a successful GdiplusStartup and its last GdiplusShutdown.
bool IsStarted();
// A successful start-up (counted for StartupCount), and the shut-down that ends the last one.
void NoteStarted();
void NoteShutDown();

}  // namespace qel::gdiplus
