#include "tests/release/ReleaseFixtures.h"

#include "platform/identity.h"
#include "release/DependencyStore.h"

namespace sorvane::test {

dependencies::Component makeComponent(const std::string& kind,
                                      const std::vector<std::pair<std::string, std::string>>& files, bool executable) {
  dependencies::Component component;
  component.kind = kind;
  component.version = "1.0.0";
  component.platform = std::string(platform::identity::platformTag);
  component.architecture = std::string(platform::identity::architecture);
  component.archive = {"https://downloads.example.test/" + kind + ".zip", std::string(64, 'b'), 4096};
  for (const auto& [path, bytes] : files)
    component.files.push_back({path, dependencies::sha256Hex(bytes), bytes.size(), executable});
  component.id = dependencies::componentIdentity(component);
  return component;
}

std::vector<dependencies::Component> makeComponents() {
  return {makeComponent("worker", {{"SorvaneStemWorker", "worker program"}}, true),
          makeComponent("runtime", {{"lib/libc10.so.1.13", "runtime one"}, {"lib/libtorch.so.1.13", "runtime two"}}),
          makeComponent("model", {{"model.ts", "model weights"}, {"model-index.tsv", "index"}})};
}

std::string componentJson(const dependencies::Component& component) {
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

std::string dependencyManifestJson(const std::vector<dependencies::Component>& components, const std::string& extra) {
  std::string list;
  for (const auto& component : components)
    list += (list.empty() ? "" : ",") + componentJson(component);
  return R"({"protocol":2,"schema":2,"platform":")" + std::string(platform::identity::platformTag) +
         R"(","architecture":")" + std::string(platform::identity::architecture) + R"(",)" + extra +
         R"("components":[)" + list + "]}";
}

} // namespace sorvane::test
