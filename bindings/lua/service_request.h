// One request of the image service: an image from under the served root (or the request's body)
// watermarked with a mark the request gives as items. Requests are untrusted whether signed or
// not: paths stay under their folders, template fields are off, and the work has limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::lua {

struct ServiceLimits {
  std::uint64_t maxPixels = 50'000'000;  // of the page read, and so of the page written
  std::size_t maxTextBytes = 256;
  double maxEmPixels = 2000;             // the text's em on the page
  double maxTiles = 2000;                // copies of a tiled text mark
};

struct ServiceRequest {
  std::string root;   // the served folder
  std::string path;   // the image under it, as decoded from the address; empty for a body
  std::string body;   // the image's bytes when there is no path
  // The mark as KEY=VALUE items separated by ';' (GET), or its items one by one (POST's query);
  // "format" and "quality" say how the answer is written.
  std::string items;
  std::vector<std::pair<std::string, std::string>> itemList;
  bool itemsAsList = false;
  std::vector<std::string> imageFolders;  // where image= may name a file
  std::vector<std::string> fontFolders;   // where font= may name a file
  std::string scratch;  // a folder for the answers drawn band by band into files; empty: none
  ServiceLimits limits;
};

struct ServiceAnswer {
  int status = 500;
  std::string message;  // when status is not 200
  std::vector<std::uint8_t> body;
  std::string mediaType;
  std::string etag;
};

// Draws the request's mark; never throws. Bad input gives 400, 403, 404, 413, 415 or 422.
ServiceAnswer AnswerRequest(const ServiceRequest& request);

}  // namespace qel::lua
