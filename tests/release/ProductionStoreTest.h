#pragma once

#include "release/DependencyStore.h"
#include "release/ReleaseRoot.h"
#include "tests/release/StoreLab.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <map>
#include <string>

namespace sorvane::test {

// Stores at the production roots of the test's private home, which the test
// builds of the release programs use, and the probe program as the
// release's "Sorvane" (with a copy of it outside the store).
class ProductionStoreTest : public TempFolderTest {
protected:
  ProductionStoreTest() { writeTestProductionSettings(); }
  ~ProductionStoreTest() override {
    std::filesystem::remove_all(lab.releaseRoot);
    std::filesystem::remove_all(lab.dependencyRoot);
  }

  void SetUp() override {
    std::filesystem::create_directories(outside.parent_path());
    std::filesystem::copy_file(SORVANE_CHILD_PROBE, outside);
  }

  StoreLab lab{update::lifecycle::defaultReleaseRoot(), dependencies::defaultStoreRoot(), temp / "scratch"};
  const std::map<std::string, std::string> programs{{"Sorvane", fileBytes(SORVANE_CHILD_PROBE)}};
  const std::filesystem::path members = lab.releaseRoot / "members";
  const std::filesystem::path outside = temp / "outside/Sorvane";
};

} // namespace sorvane::test
