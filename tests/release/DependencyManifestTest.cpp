/*
 * Covers reading a dependency manifest and judging its parts. The parse tests render good
 * components as JSON, spoil one thing and compare the exact failure text, which also fixes the
 * check that speaks first when several would fail. The others work on components directly: size
 * limits, path and URL rules, the id hashed from a component's canonical text, and the text that
 * joins the ids of a manifest. In the test manifest the components stand in the order worker,
 * runtime, model.
 */
#include "release/DependencyManifest.h"

#include "release/DependencyStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace deps = sorvane::dependencies;
using sorvane::test::dependencyManifestJson;
using sorvane::test::failureOf;
using sorvane::test::makeComponent;
using sorvane::test::makeComponents;
using sorvane::test::TempFolderTest;

namespace {

// Changes the first match in place. The assertion reports an outdated pattern, where a silent miss
// would leave the good text to be parsed. ASSERT also needs the void return type.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Text that parses gives an empty string, which matches none of the expected messages.
std::string parseFailure(const std::string& text) {
  return failureOf([&] { deps::parseManifestBytes(text); });
}

} // namespace

using DependencyManifest = TempFolderTest;

TEST_F(DependencyManifest, ReadsAFileWithOrWithoutItsPin) {
  // The additional field must be skipped without an error.
  const std::string text = dependencyManifestJson(makeComponents(), R"("note":"ignored",)");
  const auto file = temp.write("dependencies.json", text);
  const std::string pin = deps::sha256Hex(text);
  const auto manifest = deps::parseManifest(file, pin);
  EXPECT_EQ(manifest.protocol, 2);
  ASSERT_EQ(manifest.components.size(), 3u);
  EXPECT_EQ(manifest.components[0].kind, "worker");
  EXPECT_TRUE(manifest.components[0].files[0].executable);
  // Two modules and their publisher signatures.
  EXPECT_EQ(manifest.components[1].files.size(), 4u);
  EXPECT_NO_THROW(deps::parseManifest(file, ""));

  // The pin is compared as text, so even the right digest is refused in upper case, just like a
  // wrong or a short one.
  std::string upper = pin;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  for (const std::string& wrong : {upper, std::string(64, '0'), std::string("abc")})
    EXPECT_EQ(failureOf([&] { deps::parseManifest(file, wrong); }),
              "Stem dependencies: manifest differs from the calling application's authenticated pin");
  // One byte over the limit. Only the start of the message is compared, as the rest holds the
  // path.
  temp.write("big.json", std::string(deps::maxManifestBytes + 1, ' '));
  EXPECT_TRUE(failureOf([&] {
                deps::parseManifest(temp / "big.json", "");
              }).starts_with("Stem dependencies: missing or oversized file: "));
}

TEST_F(DependencyManifest, TopLevelRules) {
  const std::string good = dependencyManifestJson(makeComponents());
  const std::string stem = "Stem dependencies: ";
  // Each row replaces one fragment of a good manifest. The row that sets protocol 1 also drops
  // schema and still reports the protocol, so that check comes before schema is required. Renaming
  // the real array to "x" keeps the JSON valid while files becomes an object. The bare {} is a
  // fourth component and fails on the count, not on its contents. 2.0 is refused although its
  // value is whole.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"("schema":2)", R"("schema":1)", stem + "unsupported manifest or worker protocol"},
      {R"("protocol":2,"schema":2)", R"("protocol":1)", stem + "unsupported manifest or worker protocol"},
      {R"("schema":2,)", "", "Missing dependency manifest field: schema"},
      {R"("protocol":2)", R"("protocol":2.0)", "Dependency manifest integer required"},
      {R"("platform":"linux")", R"("platform":"windows")", stem + "unsupported target"},
      {R"("architecture":"x86_64")", R"("architecture":"ppc")", stem + "unsupported target"},
      {R"("platform":"linux")", R"("platform":7)", "Dependency manifest string required"},
      {R"("components":[)", R"("developmentRoot":"","components":[)",
       stem + "development paths are forbidden in production manifests"},
      {R"("components":[)", R"("components":[{},)", stem + "three exact components are required"},
      {R"("size":4096},"files":[)", R"("size":4096},"files":{},"x":[)", stem + "invalid inventory"},
      {R"(,"executable":true)", R"(,"executable":1)", stem + "invalid executable flag"},
      {R"("size":4096})", R"("size":-1})", "Dependency manifest integer required"},
  };
  for (const auto& [from, to, message] : cases) {
    // Each row works on a fresh copy, or its damage would carry over to the next.
    std::string text = good;
    replaceOnce(text, from, to);
    EXPECT_EQ(parseFailure(text), message) << to;
  }
  // protocol is the first field asked for, so an array is reported as lacking it.
  EXPECT_EQ(parseFailure("[]"), "Missing dependency manifest field: protocol");
  EXPECT_EQ(parseFailure("{"), "Invalid dependency manifest JSON");
}

TEST_F(DependencyManifest, ComponentRules) {
  const std::string stem = "Stem dependencies: ";
  using Change = std::function<void(std::vector<deps::Component>&)>;
  // Renews the id after a deliberate change; a stale one would fail the pin comparison.
  const auto reid = [](deps::Component& c) { c.id = deps::componentIdentity(c); };
  // Ids are not renewed here, so a changed size shows up as a pin mismatch. Rows that alter hashed
  // fields and get another message show that their check comes earlier, such as platform "any" on
  // the runtime. File names clash regardless of case, MODEL.ts with model.ts, and model.ts cannot
  // be both a file and the folder of model.ts/inner.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](auto& c) {
         c[1] = makeComponent("worker", {{"other", "x"}});
       },
       "component pin does not match manifest"},
      {[](auto& c) { c[0].id = std::string(64, 'a'); }, "component pin does not match manifest"},
      {[](auto& c) { c[0].files[0].size += 1; }, "component pin does not match manifest"},
      {[](auto& c) { c[1].platform = "any"; }, "invalid component identity"},
      {[](auto& c) { c[0].version = ".."; }, "invalid component identity"},
      {[](auto& c) { c[0].version = "1.0+x"; }, "invalid component identity"},
      {[](auto& c) { c[0].files.clear(); }, "invalid component inventory"},
      {[](auto& c) {
         c[2].files.push_back({"MODEL.ts", std::string(64, '1'), 1, false});
       },
       "duplicate component file"},
      {[](auto& c) {
         c[2].files.push_back({"model.ts/inner", std::string(64, '1'), 1, false});
       },
       "file and directory inventory conflict"},
      {[](auto& c) { c[2].files[0].sha256 = std::string(64, 'A'); }, "invalid component inventory"},
      {[](auto& c) { c[2].archive.size = 0; }, "invalid authenticated archive location"},
      {[](auto& c) { c[2].archive.size = deps::maxComponentBytes + 1; }, "invalid authenticated archive location"},
      {[](auto& c) { c[2].archive.url = "http://host/model.zip"; }, "invalid authenticated archive location"},
      {[](auto& c) { c[2].archive.sha256 = "00"; }, "invalid authenticated archive location"},
  };
  for (const auto& [change, message] : cases) {
    auto components = makeComponents();
    change(components);
    EXPECT_EQ(parseFailure(dependencyManifestJson(components)), stem + message) << message;
  }

  // A model may say "any" for its target; nothing else may.
  auto components = makeComponents();
  // Both fields are hashed into the id, hence the reid() call.
  components[2].platform = components[2].architecture = "any";
  reid(components[2]);
  EXPECT_NO_THROW(deps::parseManifestBytes(dependencyManifestJson(components)));
}

TEST_F(DependencyManifest, InventorySizesAndPaths) {
  auto big = makeComponent("model", {{"a", ""}});
  // Set by hand, far from the real empty content: validateInventory() goes by the listed numbers.
  big.files[0].size = deps::maxComponentBytes;
  EXPECT_NO_THROW(big.validateInventory());
  // The limit applies to the sum: the maximum plus 1 is refused, while the maximum plus 0 just
  // fits.
  big.files.push_back({"b", std::string(64, '0'), 1, false});
  EXPECT_EQ(failureOf([&] { big.validateInventory(); }), "Stem dependencies: component exceeds size limit");
  big.files[1].size = 0;
  EXPECT_NO_THROW(big.validateInventory());

  // Device names count only when the whole stem matches, so com10 and console pass.
  for (const char* safe : {"a", "bin/a.so", "com10.txt", "console", "a b/c-d_e.f", "lpt"})
    EXPECT_TRUE(deps::isSafeComponentPath(safe)) << safe;
  // The device name rule ignores case and extension and applies to folders too, as in nul.x/y.
  // Segments that are empty, "." or "..", or that end in a dot or a space, are refused as well.
  for (const char* unsafe : {"", "/a", "a/", "a//b", "./a", "a/../b", "com1.txt", "AUX", "nul.x/y", "a./b", "a /b",
                             "a\\b", "a:b", "\xc3\xa9"})
    EXPECT_FALSE(deps::isSafeComponentPath(unsafe)) << unsafe;
  EXPECT_TRUE(deps::isSafeComponentPath(std::string(512, 'a')));
  EXPECT_FALSE(deps::isSafeComponentPath(std::string(513, 'a')));

  // An @ is accepted after the host.
  for (const char* good : {"https://h", "https://host/p@x?q=%20", "https://h:443/a"})
    EXPECT_TRUE(deps::isArchiveUrl(good)) << good;
  // Before the host an @ marks user information and is refused. So are an empty host, a fragment,
  // a space, a backslash and the control byte 7F.
  for (const char* bad : {"https://", "https:///a", "https://u@h/a", "https://h/a b", "https://h/a\\b", "https://h/a#f",
                          "http://h/abc", "https://h/\x7f"})
    EXPECT_FALSE(deps::isArchiveUrl(bad)) << bad;
}

TEST_F(DependencyManifest, IdentityFollowsTheInventoryNotItsOrder) {
  // The names are neither sorted nor of one case, so reversing them below puts the ordering to the
  // test.
  const auto base = makeComponent("model", {{"b", "1"}, {"a", "2"}, {"C", "3"}});
  const std::string id = deps::componentIdentity(base);
  auto reordered = base;
  std::reverse(reordered.files.begin(), reordered.files.end());
  // Neither the download location nor the previous id is part of the hashed text.
  reordered.archive = {};
  reordered.id.clear();
  EXPECT_EQ(deps::componentIdentity(reordered), id);

  // Path, size, digest, executable flag and version each count; even "b" turned into "B" gives
  // another id.
  const std::vector<std::function<void(deps::Component&)>> changes = {
      [](auto& c) { c.files[0].path = "B"; }, [](auto& c) { c.files[0].size = 9; },
      [](auto& c) { c.files[0].sha256 = std::string(64, 'c'); }, [](auto& c) { c.files[0].executable = true; },
      [](auto& c) { c.version = "1.0.1"; }};
  for (const auto& change : changes) {
    auto changed = base;
    change(changed);
    EXPECT_NE(deps::componentIdentity(changed), id);
  }
  // Known text: the canonical form is part of every stored reference.
  const auto single = makeComponent("model", {{"x", ""}});
  // Kind, version, platform and architecture take a line each, then every file has a line with
  // path, size, digest and flag, separated by tabs. Here x is empty: size 0, the SHA-256 of no
  // bytes, and "-" for not executable.
  EXPECT_EQ(single.id, deps::sha256Hex("model\n1.0.0\nlinux\nx86_64\nx\t0\t"
                                       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\t-\n"));
}

TEST_F(DependencyManifest, ManifestIdentityTextListsModelFirst) {
  const auto manifest = deps::parseManifestBytes(dependencyManifestJson(makeComponents()));
  const std::string text = deps::componentIdentityText(manifest);
  EXPECT_EQ(text, "model/" + manifest.components[2].id + "\nruntime/" + manifest.components[1].id + "\nworker/" +
                      manifest.components[0].id + "\n");

  // The worker now carries the runtime's id, which does not fit its contents.
  auto broken = manifest;
  broken.components[0].id = broken.components[1].id;
  EXPECT_EQ(failureOf([&] { deps::componentIdentityText(broken); }), "Stem dependencies: component identity mismatch");
  // Starts again from the good manifest. Both entries are now the worker with its fitting id, so
  // the doubled kind is what fails.
  broken = manifest;
  broken.components[1] = broken.components[0];
  EXPECT_EQ(failureOf([&] { deps::componentIdentityText(broken); }),
            "Stem dependencies: invalid dependency generation");
  broken = manifest;
  broken.protocol = 1;
  EXPECT_EQ(failureOf([&] { deps::componentIdentityText(broken); }),
            "Stem dependencies: incomplete dependency manifest");
  // The protocol is put right first, so that the removed component alone causes the failure.
  broken.protocol = 2;
  broken.components.pop_back();
  EXPECT_EQ(failureOf([&] { deps::componentIdentityText(broken); }),
            "Stem dependencies: incomplete dependency manifest");
}
