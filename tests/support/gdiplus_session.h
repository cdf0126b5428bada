// Test helpers: a GDI+ start-up for the length of a scope, and a memory limit that is lifted again.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "host/gdiplus/gdiplus.h"
#include "host/win/memory_budget.h"

class GdiplusSession {
 public:
  GdiplusSession() {
    GdiplusStartupInput input;
    status_ = GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiplusSession() {
    if (status_ == Ok) GdiplusShutdown(token_);
  }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  Status status() const { return status_; }

 private:
  ULONG_PTR token_ = 0;
  Status status_ = GenericError;
};

using ScopedMemoryLimit = qel::memory::ScopedLimit;
