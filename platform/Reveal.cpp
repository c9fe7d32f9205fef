#include "platform/Reveal.h"

#include "platform/BackgroundThreads.h"
#include "platform/ChildStartup.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace sorvane::platform {

bool revealInFileManager(const std::filesystem::path& path) {
  std::error_code error;
  const auto target = std::filesystem::is_directory(path, error) ? path : path.parent_path();
  if (target.empty())
    return false;
  std::string program = "xdg-open";
  std::string argument = target.string();
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  // The loader's variables never reach a child, a file manager included.
  std::vector<std::string> environment = childEnvironment();
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // JUCE opens files without O_CLOEXEC: none of them may reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so the file manager outlives nothing of ours.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  const int result = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0)
    return false;
  // xdg-open hands over to the file manager and ends soon.
  reapInBackground(child);
  return true;
}

} // namespace sorvane::platform
