#pragma once

#include "release/DependencyManifest.h"

#include <string>

namespace sorvane::test {

// JSON text of a dependency component as a manifest lists it (header only:
// link sorvane_release to use it).
inline std::string componentJson(const dependencies::Component& component) {
  std::string files;
  for (const auto& file : component.files) {
    if (!files.empty())
      files += ",";
    files += R"({"path":")" + file.path + R"(","sha256":")" + file.sha256 + R"(","size":)" + std::to_string(file.size) +
             R"(,"executable":)" + (file.executable ? "true" : "false") + "}";
  }
  return R"({"kind":")" + component.kind + R"(","version":")" + component.version + R"(","platform":")" +
         component.platform + R"(","architecture":")" + component.architecture + R"(","id":")" + component.id +
         R"(","archive":{"url":")" + component.archive.url + R"(","sha256":")" + component.archive.sha256 +
         R"(","size":)" + std::to_string(component.archive.size) + R"(},"files":[)" + files + "]}";
}

} // namespace sorvane::test
