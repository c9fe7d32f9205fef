#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sorvane::test {

// A fresh folder inside the test's private root, removed with everything in it.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes bytes to a file below the folder (parents created) and returns its path.
  std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& file);

// Fixture form for tests that want `temp` ready in every case.
class TempFolderTest : public ::testing::Test {
protected:
  TempFolder temp;
};

} // namespace sorvane::test
