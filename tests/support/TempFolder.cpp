/*
 * Gives a test its own uniquely named folder and deletes the whole tree when the object goes away.
 * The folder lies under testRoot() once main has set that, otherwise under the system's temporary
 * folder. Creating, writing and reading throw on failure, while cleanup ignores errors because it
 * runs in a destructor.
 */
#include "tests/support/TempFolder.h"

#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace sorvane::test {

TempFolder::TempFolder() {
  std::filesystem::path base = testRoot().empty() ? std::filesystem::temp_directory_path() : testRoot();
  std::string pattern = (base / "tmp-XXXXXX").string();
  // mkdtemp replaces the six X characters inside the buffer, so pattern holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows symlinks, so a linked folder is skipped to leave its target
    // alone. A real folder is opened up before the next increment tries to descend into it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& name, std::span<const std::uint8_t> bytes) const {
  auto file = path_ / name;
  // A name such as "a/b.wav" needs "a" to exist before the stream can open the file.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("could not write test file " + file.string());
  return file;
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& text) const {
  return write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("could not read test file " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace sorvane::test
