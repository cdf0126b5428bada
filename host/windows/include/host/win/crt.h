// In the Windows build this takes the place of our Linux stand-in host/win/crt.h: the platform's C
// run time, with its temporary names and exclusive creation answered by host/windows/crt_files.h.
#pragma once

#include "host/windows/platform.h"
#include "host/windows/crt_files.h"

#define _wtempnam qel::windows::TemporaryName
#define _wfopen qel::windows::OpenWide
