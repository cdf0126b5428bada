// The module's one way of reporting an error: a line on standard error, an ERROR record in the
// host's common log when it takes errors, then a pause of half a second.
#pragma once

// Writes "Error:" followed by token; never fails and never raises.
void ReportError(const char* token);
