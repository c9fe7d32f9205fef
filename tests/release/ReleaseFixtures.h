#pragma once

#include "release/DependencyManifest.h"
#include "release/ReleaseManifest.h"

#include <filesystem>
#include <map>
#include <set>

#include <string>
#include <vector>

namespace sorvane::test {

// A component of the running build's target with one file per (path, bytes)
// pair and its identity filled in.
dependencies::Component makeComponent(const std::string& kind,
                                      const std::vector<std::pair<std::string, std::string>>& files,
                                      bool executable = false);
// The three components worker, runtime and model with small made-up files.
std::vector<dependencies::Component> makeComponents();

// JSON text of a component or a whole dependency manifest; `extra` is
// spliced into the top-level object as further members.
std::string componentJson(const dependencies::Component& component);
std::string dependencyManifestJson(const std::vector<dependencies::Component>& components,
                                   const std::string& extra = "");

// The files of a small release: the standalone program, the plug-in bundle,
// the update worker, their identity files and the dependency manifest.
struct ReleaseFixture {
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> executables;
  std::vector<update::unified::ReleaseComponent> components;
  std::string dependencyPath = "dependencies.json";
  std::uint64_t release = 20004;

  // The manifest that describes exactly these files.
  update::unified::Manifest manifest() const;
  // Writes the files and folders below `folder` (which may exist).
  void writeTo(const std::filesystem::path& folder) const;
};

ReleaseFixture sampleRelease();

// JSON text of a release manifest from its fields (the digest is not part of
// the text).
std::string releaseManifestJson(const update::unified::Manifest& manifest);

} // namespace sorvane::test
