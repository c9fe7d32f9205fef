#include "release/ReleaseManifest.h"

#include "release/DependencyStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>

namespace unified = sorvane::update::unified;
using sorvane::test::failureOf;
using sorvane::test::releaseManifestJson;
using sorvane::test::sampleRelease;

namespace {

std::string manifestFailure(const std::string& text) {
  return failureOf([&] { unified::parseManifest(text); });
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

} // namespace

TEST(ReleaseManifest, ParsesTheSampleAndItsIdentity) {
  const std::string text = releaseManifestJson(sampleRelease().manifest());
  const auto manifest = unified::parseManifest(text);
  EXPECT_EQ(manifest.release, 20004u);
  EXPECT_EQ(manifest.digest, sorvane::dependencies::sha256Hex(text));
  EXPECT_EQ(manifest.components.size(), 3u);
  EXPECT_EQ(manifest.inventory.size(), 11u);
  EXPECT_EQ(unified::releaseIdentityText(manifest),
            "sorvane-release-identity-v1\nrelease=20004\nversion=3.7.1\nsource=" + std::string(40, 'c') + "\n");
  EXPECT_EQ(manifest.identity(), (sorvane::update::lifecycle::ReleaseIdentity{20004, manifest.digest}));
}

TEST(ReleaseManifest, SizeBoundsOfTheText) {
  EXPECT_EQ(manifestFailure(""), "Unified release: manifest size limit");
  const std::string text = releaseManifestJson(sampleRelease().manifest());
  std::string padded = text + std::string(unified::maxManifestBytes - text.size(), ' ');
  EXPECT_NO_THROW(unified::parseManifest(padded));
  EXPECT_EQ(manifestFailure(padded + " "), "Unified release: manifest size limit");
}

TEST(ReleaseManifest, FieldRules) {
  const std::string good = releaseManifestJson(sampleRelease().manifest());
  const std::string stem = "Unified release: ";
  const std::string hex40(40, 'c');
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"("protocol":1,)", R"("protocol":1,"extra":[1,2],)", ""},
      {R"(,"inventory":[)", R"(,"elsewhere":[)", stem + "missing manifest field"},
      {R"("protocol":1)", R"("protocol":2)", stem + "unsupported package protocol"},
      {R"("release":20004)", R"("release":"20004")", "Dependency manifest integer required"},
      {R"("launcherProtocol":1)", R"("launcherProtocol":2)", stem + "unsupported launcher protocol"},
      {R"("platform":"linux")", R"("platform":"windows")", stem + "unsupported platform"},
      {R"("architecture":"x86_64")", R"("architecture":"ia64")", stem + "unsupported architecture"},
      {R"("release":20004)", R"("release":0)", stem + "invalid release identity"},
      {R"("release":20004)", R"("release":1000000000000000000)", stem + "invalid release identity"},
      {R"("release":20004)", R"("release":999999999999999999)", ""},
      {R"("version":"3.7.1")", R"("version":"3")", stem + "invalid release identity"},
      {R"("source":")" + hex40, R"("source":")" + std::string(40, 'C'), stem + "invalid source identity"},
      {R"("source":")" + hex40, R"("source":")" + std::string(64, 'c'), ""},
      {R"("size":1048576)", R"("size":4294967296)", ""},
      {R"("size":1048576)", R"("size":4294967297)", stem + "invalid archive descriptor"},
      {"https://downloads", "https://user@downloads", stem + "invalid archive descriptor"},
      {"release.zip", "release.zip#top", stem + "invalid archive descriptor"},
      {"https://downloads", "http://downloads", stem + "invalid archive descriptor"},
      {R"("dependencies":{"path":"dependencies.json")", R"("dependencies":{"path":"../dependencies.json")",
       stem + "invalid dependency descriptor"},
      {R"("type":"directory")", R"("type":"folder")", stem + "invalid entry type"},
      {R"(,"executable":true)", R"(,"executable":"yes")", stem + "boolean required"},
      {R"("inventory":[)", R"("inventory":{},"x":[)", stem + "inventory limit"},
      {R"("components":[)", R"("components":{},"y":[)", stem + "components array required"},
      {R"("kind":"vst3")", R"("kind":"VST3")", stem + "invalid component kind"},
  };
  for (const auto& [from, to, message] : cases) {
    std::string text = good;
    replaceOnce(text, from, to);
    EXPECT_EQ(manifestFailure(text), message) << to;
  }
  std::string version = good;
  for (const char* passes : {"3.7", "3.7.1-2", "03.007"}) {
    EXPECT_TRUE(unified::isValidVersion(passes)) << passes;
  }
  for (const char* refused : {"3", "3.7.1.4", "3..1", "3.7.", "v3.7", "3.7.1-rc1", "3.7.1-", ""}) {
    EXPECT_FALSE(unified::isValidVersion(refused)) << refused;
  }
}

TEST(ReleaseManifest, InventoryAndComponentRules) {
  using Change = std::function<void(unified::Manifest&)>;
  const std::string stem = "Unified release: ";
  const auto entry = [](unified::Manifest& m, const std::string& path) -> unified::InventoryEntry& {
    for (auto& e : m.inventory)
      if (e.path == path)
        return e;
    throw std::logic_error(path);
  };
  const std::string digest(64, 'e');
  const std::vector<std::pair<Change, std::string>> cases = {
      {[&](auto& m) {
         m.inventory.push_back({"sorvane", false, 1, digest, false});
       },
       "unsafe or colliding inventory path"},
      {[&](auto& m) {
         m.inventory.push_back({".SORVANE-RELEASE.JSON", false, 1, digest, false});
       },
       "unsafe or colliding inventory path"},
      {[&](auto& m) {
         m.inventory.push_back({"bin/tool", false, 1, digest, false});
       },
       "missing or conflicting inventory directory"},
      {[&](auto& m) {
         m.inventory.push_back({"Sorvane/b", false, 1, digest, false});
       },
       "missing or conflicting inventory directory"},
      {[&](auto& m) { entry(m, "identity").size = 1; }, "invalid inventory metadata"},
      {[&](auto& m) { entry(m, "identity").sha256 = digest; }, "invalid inventory metadata"},
      {[&](auto& m) { entry(m, "Sorvane").sha256 = std::string(64, 'E'); }, "invalid inventory metadata"},
      {[&](auto& m) { m.inventory.clear(); }, "inventory entry limit"},
      {[&](auto& m) {
         for (auto& e : m.inventory)
           e.size = 0;
         entry(m, "Sorvane").size = unified::releaseInventoryLimits.maxExpandedBytes;
       },
       ""},
      {[&](auto& m) {
         for (auto& e : m.inventory)
           e.size = 0;
         entry(m, "Sorvane").size = unified::releaseInventoryLimits.maxExpandedBytes;
         entry(m, "update-worker").size = 1;
       },
       "expanded inventory limit"},
      {[&](auto& m) { m.dependencies.sha256 = digest; }, "dependency manifest missing from inventory"},
      {[&](auto& m) { m.components[1].identity = m.components[0].identity; }, "duplicate or unsafe component"},
      {[&](auto& m) { m.components[1].path = "a/../Sorvane"; }, "duplicate or unsafe component"},
      {[&](auto& m) { m.components[1].path = "missing.vst3"; }, "component inventory missing"},
      {[&](auto& m) { m.components[1].identity = "identity"; }, "component inventory missing"},
      {[&](auto& m) { entry(m, "update-worker").executable = false; }, "worker executable required"},
      {[&](auto& m) { m.components.pop_back(); }, "unified package formats missing"},
      {[&](auto& m) {
         m.components.push_back({"au", "identity/worker.txt", "identity/vst3.txt"});
       },
       "duplicate or unsafe component"},
      {[&](auto& m) {
         m.components.push_back({"extra", "identity", "dependencies.json"});
       },
       ""},
  };
  for (const auto& [change, reason] : cases) {
    auto manifest = sampleRelease().manifest();
    change(manifest);
    EXPECT_EQ(manifestFailure(releaseManifestJson(manifest)), reason.empty() ? "" : stem + reason) << reason;
  }
}

TEST(ReleaseManifest, SafeInventoryPaths) {
  for (const char* safe : {"a", "a+b c/d.e", "com10", "con_x"})
    EXPECT_TRUE(unified::isSafeInventoryPath(safe)) << safe;
  for (const char* unsafe : {"", "/a", "a/", "a//b", ".", "a/..", "con.txt", "LPT1.log", "a./b", "a /b", "a\\b", "a:b",
                             ".sorvane-release.json", ".Sorvane-Release.Json/x", "a@b"})
    EXPECT_FALSE(unified::isSafeInventoryPath(unsafe)) << unsafe;
  EXPECT_TRUE(unified::isSafeInventoryPath(std::string(255, 'a')));
  EXPECT_FALSE(unified::isSafeInventoryPath(std::string(256, 'a')));
  EXPECT_TRUE(unified::isSafeInventoryPath("x/.sorvane-release.json"));
}
