// Fuzz target: the image service's handling of one request. The input's first line is the mark's
// items as they come out of the address, the second the path under the served root, and the rest,
// when there is any, a POSTed body (in place of the path). Answering never crashes or throws, never
// answers 500, draws only files under the root (a secret beside it is never served), and leaves
// nothing in its scratch folder.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bindings/lua/served_paths.h"
#include "bindings/lua/service_request.h"
#include "fuzz/support/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

struct Folders {
  std::string root;
  std::string scratch;
  std::string secret;  // beside the root, never to be read
};

const Folders& Prepared() {
  static char made[] = "/tmp/qel-fuzz-service-XXXXXX";
  static const Folders folders = [] {
    if (mkdtemp(made) == nullptr) fuzz::Broken("a working folder can be made");
    const fs::path here = made;
    const fs::path fixtures = fs::path(QEL_SOURCE_DIR) / "tests" / "support" / "fixtures";
    std::error_code error;
    fs::create_directories(here / "root" / "sub", error);
    fs::create_directories(here / "scratch", error);
    fs::copy_file(fixtures / "alpha_logo.png", here / "root" / "logo.png", error);
    fs::copy_file(fixtures / "not_an_image.png", here / "root" / "broken.png", error);
    fs::copy_file(fs::path(QEL_SOURCE_DIR) / "samples" / "page.png", here / "root" / "sub" / "page.png", error);
    fs::copy_file(fixtures / "soft_white_logo.png", here / "secret.png", error);
    fs::create_symlink(here / "secret.png", here / "root" / "out.png", error);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return Folders{(here / "root").string(), (here / "scratch").string(), (here / "secret.png").string()};
  }();
  return folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folders& folders = Prepared();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  const std::size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);

  qel::lua::ServiceRequest request;
  request.root = folders.root;
  request.items = input.substr(0, first);
  if (first != std::string::npos) request.path = input.substr(first + 1, second == std::string::npos ? second : second - first - 1);
  if (second != std::string::npos && second + 1 < input.size()) {
    request.body = input.substr(second + 1);
    request.path.clear();
  }
  request.imageFolders = {folders.root};
  request.fontFolders = {"/usr/share/fonts"};
  request.scratch = folders.scratch;
  request.limits.maxPixels = 4'000'000;
  request.limits.maxEmPixels = 400;
  request.limits.maxTiles = 400;

  const qel::lua::ServiceAnswer answer = qel::lua::AnswerRequest(request);
  switch (answer.status) {
    case 200:
      if (answer.body.empty() || answer.mediaType.empty() || answer.etag.empty()) fuzz::Broken("an answer has a body, its type and a tag");
      break;
    case 400: case 403: case 404: case 413: case 415: case 422: case 503:
      if (answer.message.empty()) fuzz::Broken("a refusal says why");
      break;
    default:
      fuzz::Broken("bad input is answered 400, 403, 404, 413, 415, 422 or 503");
  }
  if (!request.path.empty()) {
    std::string resolved, message;
    int status = 0;
    if (qel::lua::ConfinedPath(folders.root, request.path, resolved, status, message) &&
        resolved.compare(0, folders.root.size() + 1, folders.root + "/") != 0)
      fuzz::Broken("a path is resolved under the root");
    if (answer.status == 200 && (resolved == folders.secret || request.path.find("out.png") != std::string::npos))
      fuzz::Broken("nothing outside the root is drawn");
  }
  if (!fuzz::DirectoryEmpty(folders.scratch)) fuzz::Broken("the scratch folder is empty after a request");
  return 0;
}
