// The words of the module's log line for a mark that lies entirely off the page, which it then does
// not draw: logged at INFO through the common logger, and picked out by the command's -v.
#pragma once

inline constexpr const char* kTextOffPage = "the watermark text lies entirely off the page";
inline constexpr const char* kImageOffPage = "the watermark image lies entirely off the page";
