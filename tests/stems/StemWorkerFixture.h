#pragma once

// A dependency generation of the stem worker made by the tests, once per
// build tree: a worker component (the built worker, its runtime contract and
// the engine library), a runtime component (copies of the system's tensor
// runtime) and a model component (a tiny generated model, the engine's
// assets, the resampling kernels and silent reference stems), installed in
// a store of its own. Worker processes run from that store with
// XDG_DATA_HOME pointing at it.

#include "decoding/json/JsonReader.h"
#include "release/DependencyManifest.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sorvane::stems::testing {

struct StemGeneration {
  std::filesystem::path folder;
  std::filesystem::path dataHome;
  std::filesystem::path storeRoot;
  std::filesystem::path manifestFile;
  std::string manifestSha256;
  dependencies::Manifest manifest;
  std::filesystem::path worker;
  std::filesystem::path runtimeFolder;
  std::filesystem::path modelFolder;
  std::string generationIdentity;
};

const StemGeneration& stemGeneration();
// Where the generation's data home is or will be, without making it. The
// data folder is resolved once per process, and making the generation
// resolves it: a process that wants the generation's data home sets
// XDG_DATA_HOME to this before the first stemGeneration().
std::filesystem::path stemGenerationDataHome();

struct WorkerRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::vector<prototype::JsonNode> events;
};

// Parses event lines (each must end with a carriage return and line feed).
std::vector<prototype::JsonNode> parseEventLines(const std::string& text);

// The environment a worker gets: this process's, with the generation's
// data folder and the given additions.
std::vector<std::string> workerEnvironment(const std::map<std::string, std::string>& extra = {});

// Starts a program with stdout and stderr in files; returns its pid.
pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::filesystem::path& out,
                   const std::filesystem::path& err);
int waitProgram(pid_t pid);

// Runs the installed worker to its end.
WorkerRun runWorker(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {});

// The options every command needs: root, manifest and its digest.
std::vector<std::string> commandOptions(const std::string& command, const std::filesystem::path& root);

std::string readText(const std::filesystem::path& file);

} // namespace sorvane::stems::testing
