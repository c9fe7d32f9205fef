#include "tests/release/ReleaseFixtures.h"

#include "platform/identity.h"
#include "release/DependencyStore.h"

#include <fstream>
#include <sys/stat.h>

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

ReleaseFixture sampleRelease() {
  ReleaseFixture fixture;
  fixture.files = {{"Sorvane", "standalone program"},
                   {"update-worker", "update worker program"},
                   {"Sorvane.vst3/Contents/x86_64-linux/Sorvane.so", "plug-in module"},
                   {"identity/standalone.txt", "standalone identity"},
                   {"identity/vst3.txt", "vst3 identity"},
                   {"identity/worker.txt", "worker identity"},
                   {"dependencies.json", dependencyManifestJson(makeComponents())}};
  fixture.directories = {"Sorvane.vst3", "Sorvane.vst3/Contents", "Sorvane.vst3/Contents/x86_64-linux", "identity"};
  fixture.executables = {"Sorvane", "update-worker"};
  fixture.components = {{"standalone", "Sorvane", "identity/standalone.txt"},
                        {"vst3", "Sorvane.vst3", "identity/vst3.txt"},
                        {"worker", "update-worker", "identity/worker.txt"}};
  return fixture;
}

update::unified::Manifest ReleaseFixture::manifest() const {
  update::unified::Manifest manifest;
  manifest.release = release;
  manifest.platform = std::string(platform::identity::platformTag);
  manifest.architecture = std::string(platform::identity::architecture);
  manifest.version = "3.7.1";
  manifest.source = std::string(40, 'c');
  manifest.launcherProtocol = 1;
  manifest.archive = {"https://downloads.example.test/release.zip", std::string(64, 'd'), 1048576};
  for (const auto& directory : directories)
    manifest.inventory.push_back({directory, true, 0, "", false});
  for (const auto& [path, bytes] : files)
    manifest.inventory.push_back(
        {path, false, bytes.size(), dependencies::sha256Hex(bytes), executables.contains(path)});
  const auto dependency = files.find(dependencyPath);
  manifest.dependencies = {dependencyPath, dependency == files.end() ? std::string(64, '0')
                                                                     : dependencies::sha256Hex(dependency->second)};
  manifest.components = components;
  return manifest;
}

void ReleaseFixture::writeTo(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  for (const auto& directory : directories)
    std::filesystem::create_directories(folder / directory);
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod((folder / path).c_str(), executables.contains(path) ? 0700 : 0600);
  }
}

std::string releaseManifestJson(const update::unified::Manifest& manifest) {
  std::string components;
  for (const auto& component : manifest.components)
    components += (components.empty() ? "" : ",") + std::string(R"({"kind":")") + component.kind + R"(","path":")" +
                  component.path + R"(","identity":")" + component.identity + R"("})";
  std::string inventory;
  for (const auto& entry : manifest.inventory)
    inventory += (inventory.empty() ? "" : ",") + std::string(R"({"path":")") + entry.path + R"(","type":")" +
                 (entry.directory ? "directory" : "file") + R"(","size":)" + std::to_string(entry.size) +
                 R"(,"sha256":")" + entry.sha256 + R"(","executable":)" + (entry.executable ? "true" : "false") + "}";
  return R"({"protocol":1,"platform":")" + manifest.platform + R"(","architecture":")" + manifest.architecture +
         R"(","release":)" + std::to_string(manifest.release) + R"(,"version":")" + manifest.version +
         R"(","source":")" + manifest.source + R"(","launcherProtocol":)" + std::to_string(manifest.launcherProtocol) +
         R"(,"archive":{"url":")" + manifest.archive.url + R"(","size":)" + std::to_string(manifest.archive.size) +
         R"(,"sha256":")" + manifest.archive.sha256 + R"("},"dependencies":{"path":")" + manifest.dependencies.path +
         R"(","sha256":")" + manifest.dependencies.sha256 + R"("},"components":[)" + components + R"(],"inventory":[)" +
         inventory + "]}";
}

} // namespace sorvane::test
