// The JSON objects are made with nlohmann::json, which escapes paths of any bytes: names that are
// not valid UTF-8 have their bad bytes replaced, so that the line stays valid JSON.
#include "engine/batch/json_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

namespace qel::engine {
namespace {

double Rounded(double milliseconds) { return std::round(milliseconds * 1000.0) / 1000.0; }

}  // namespace

std::string FileReportJson(const FileReport& report) {
  nlohmann::ordered_json object;
  object["input"] = report.input;
  object["output"] = report.output;
  object["status"] = report.status;
  object["reason"] = report.reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(report.reason);
  object["pages"] = report.pages;
  object["read_ms"] = Rounded(report.times.readMs);
  object["draw_ms"] = Rounded(report.times.drawMs);
  object["write_ms"] = Rounded(report.times.writeMs);
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

JsonReport::JsonReport(bool active) {
  if (!active) return;
  std::cout.flush();
  std::fflush(stdout);
  const int copy = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return;
  stream_ = fdopen(copy, "w");
  if (stream_ == nullptr) {
    close(copy);
    return;
  }
  savedOutput_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  dup2(2, 1);
}

JsonReport::~JsonReport() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  std::cout.flush();
  std::fflush(stdout);
  if (savedOutput_ >= 0) {
    dup2(savedOutput_, 1);
    close(savedOutput_);
  }
}

void JsonReport::Write(const FileReport& report) {
  if (stream_ == nullptr) return;
  const std::string line = FileReportJson(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

}  // namespace qel::engine
