#pragma once

#include "release/DependencyManifest.h"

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

} // namespace sorvane::test
