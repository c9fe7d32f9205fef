// A release program for the tests that start one as a real child. Before
// anything else it looks for its own registration in the members folder it
// is given; then it passes the release start-up check like the standalone
// program (handing over to the selected release when it is not that
// release's program). The program that goes on writes what it found and
// what it was started with to the report file and exits with the code it
// is told.
//
// Usage: ChildProbe <members folder> <report file> <exit code> [arguments...]

#include "release/LifecycleRecords.h"
#include "release/ProcessIdentity.h"
#include "release/StartupDelegation.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4)
    return 100;
  const auto self = sorvane::update::currentProcessIdentity();
  const auto registration = std::filesystem::path(argv[1]) / sorvane::update::lifecycle::registrationFileName(self);
  std::error_code error;
  const bool registered = std::filesystem::is_regular_file(registration, error);

  const auto delegation = sorvane::update::lifecycle::delegateToSelectedRelease();
  if (delegation.handled)
    return delegation.exitCode;

  std::string report;
  const auto field = [&](const std::string& text) {
    report += text;
    report.push_back('\0');
  };
  field(std::string("registered=") + (registered ? "1" : "0"));
  field("self=" + registration.filename().string());
  char cwd[4096] = {};
  field(std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : ""));
  bool loader = false;
  for (char** entry = environ; *entry != nullptr; ++entry)
    loader = loader || std::string(*entry).starts_with("LD_");
  field(std::string("loader=") + (loader ? "1" : "0"));
  std::string descriptors;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && std::stoi(name) != ::dirfd(folder))
        descriptors += (descriptors.empty() ? "" : ",") + name;
    }
    ::closedir(folder);
  }
  field("fds=" + descriptors);
  for (int i = 0; i < argc; ++i)
    field(std::string("arg=") + argv[i]);

  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
    return 101;
  ::close(fd);
  return std::atoi(argv[3]);
}
