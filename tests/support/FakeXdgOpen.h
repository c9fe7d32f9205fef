#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::test {

// Puts a stand-in xdg-open running `body` first on PATH; `log` is the file
// the body writes, moved into place once whole. The old PATH comes back when
// the object goes.
struct FakeXdgOpen {
  FakeXdgOpen(const std::filesystem::path& folder, const std::string& body) : log(folder / "log.txt") {
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    {
      std::ofstream script(bin / "xdg-open");
      script << "#!/bin/sh\n"
             << body << " > '" << log.string() << ".part' && mv '" << log.string() << ".part' '" << log.string()
             << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", oldPath.c_str(), 1); }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  // The lines the stand-in wrote, once it has; none when it never ran.
  std::vector<std::string> lines() const {
    // The stand-in is started in the background and may be slow to run on a
    // loaded machine.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !std::filesystem::exists(log) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::vector<std::string> read;
    for (std::string line; std::getline(in, line);)
      read.push_back(line);
    return read;
  }

  const std::string oldPath = std::getenv("PATH");
  const std::filesystem::path log;
};

} // namespace sorvane::test
