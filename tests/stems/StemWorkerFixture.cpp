/*
 * Builds a complete dependency generation on disk, installs it in a store of its own and runs the
 * installed worker from there. buildGeneration lays out three source folders, turns them into
 * components, writes the manifest, installs all three and writes a "ready" file last.
 * loadGeneration calls it under a file lock when that file is absent, so test processes running
 * side by side share one build, and stemGeneration keeps the result for the life of the process.
 * runWorker then spawns the worker with its output going to files, waits for it and parses stdout
 * as event lines.
 */
#include "tests/stems/StemWorkerFixture.h"

#include "decoding/json/BoundedJson.h"
#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/runtime/StemDependencies.h"
#include "tests/stems/EngineRunFixture.h"
#include "tests/support/ComponentJson.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane::stems::testing {
namespace {

using test::componentJson;

std::string fileSha(const fs::path& file) {
  return dependencies::sha256File(file, {});
}

// Symbolic links in the source path are resolved first, so the copy is a regular file holding the
// target's bytes under the name asked for. canonical throws when the source does not exist, which
// stops the build before "ready" is written.
void copyFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::canonical(from), to, fs::copy_options::overwrite_existing);
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Takes interleaved stereo samples, so the header gets half the element count: 8192 floats are
// 4096 frames, followed by 32768 bytes of samples. The count must be even, or the header and the
// data disagree.
void writeCanonical(const fs::path& file, const std::vector<float>& interleaved) {
  const auto header = ::demucs::canonical::canonicalHeader(interleaved.size() / 2);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  bytes.append(reinterpret_cast<const char*>(interleaved.data()), interleaved.size() * sizeof(float));
  writeBytes(file, bytes);
}

// Describes a finished folder: whatever regular files it holds at the time of the call are listed
// with digest and size, so all files must be written before. The id is computed before the archive
// is filled in, so the made-up download entry has no part in it. The folder is installed directly
// and the archive address only fills the field.
dependencies::Component componentOf(const std::string& kind, const fs::path& source,
                                    const std::set<std::string>& executables) {
  dependencies::Component component;
  component.kind = kind;
  component.version = "1.0.0";
  component.platform = std::string(id::platformTag);
  component.architecture = std::string(id::architecture);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file())
      continue;
    // Paths are relative to the component's folder with forward slashes, such as "cpu/lib/name".
    // The names in executables must have the same form to be found.
    const std::string path = entry.path().lexically_relative(source).generic_string();
    component.files.push_back({path, fileSha(entry.path()), fs::file_size(entry.path()), executables.contains(path)});
  }
  component.id = dependencies::componentIdentity(component);
  component.archive = {"https://downloads.example.test/" + kind + ".zip", std::string(64, 'd'), 1};
  return component;
}

// Both backends name the same engine file and differ only in their arithmetic profile. The
// component id is pasted into the JSON without escaping, so it must hold no quotes or backslashes.
std::string contractJson(const std::string& runtimeComponent) {
  auto backend = [](std::string_view profile) {
    return R"({"runtime":"LibTorch","version":")" + std::string(id::torchRuntimeVersion) + R"(","engine":"cpu/)" +
           std::string(id::stemEngineLibrary) + R"(","precision":"float32","arithmeticProfile":")" +
           std::string(profile) + R"("})";
  };
  return R"({"schema":1,"workerProtocol":2,"engineAbi":1,"runtimeComponent":")" + runtimeComponent +
         R"(","backends":{"cpu":)" + backend(id::cpuProfileGeneric) + R"(,"cpu-avx2":)" + backend(id::cpuProfileAvx2) +
         "}}";
}

// The order matters: the runtime's id goes into the worker's contract, and the contract must be in
// the worker folder before that folder is hashed. Clearing the folder first removes what an
// interrupted build left behind.
void buildGeneration(const fs::path& folder) {
  fs::remove_all(folder);
  const fs::path sources = folder / "sources";
  const fs::path systemLibraries(id::systemLibraryFolder);

  const fs::path runtime = sources / "runtime";
  for (const auto name : {id::openMpRuntime, id::torchC10Library, id::torchCpuLibrary, id::torchLibrary})
    copyFile(systemLibraries / std::string(name), runtime / "cpu" / "lib" / std::string(name));
  const auto runtimeComponent = componentOf("runtime", runtime, {});

  const fs::path worker = sources / "worker";
  copyFile(SORVANE_STEM_WORKER, worker / std::string(id::stemWorkerExecutable));
  copyFile(SORVANE_ENGINE_LIBRARY, worker / "cpu" / std::string(id::stemEngineLibrary));
  writeBytes(worker / "runtime-contract.json", contractJson(runtimeComponent.id));
  const auto workerComponent = componentOf("worker", worker, {std::string(id::stemWorkerExecutable)});

  const fs::path model = sources / "model";
  {
    // A model that predicts silence; with the silent reference input below
    // every stem is silence, which the reference stems then match exactly.
    demucs::engine::testing::EngineJob job({0.0f, 0.0f, 0.0f, 0.0f}, demucs::engine::testing::kSilenceModel);
    // Copied inside the block, while the job that names the models folder still exists.
    copyFile(job.models() / "tiny.pt", model / "tiny.pt");
    copyFile(job.models() / "model-index.tsv", model / "model-index.tsv");
  }
  copyFile(fs::path(SORVANE_ENGINE_ASSETS) / "hann.f32", model / "hann.f32");
  copyFile(fs::path(SORVANE_ENGINE_ASSETS) / "cpython-seed0-mt19937-state.txt",
           model / "cpython-seed0-mt19937-state.txt");
  for (const auto& entry : fs::directory_iterator(SORVANE_KERNEL_FOLDER))
    copyFile(entry.path(), model / "resample" / entry.path().filename());
  constexpr std::size_t frames = 4096;
  const std::vector<float> silence(2 * frames, 0.0f);
  writeCanonical(model / "readiness" / "input.wav", silence);
  // Two backends, two presets and four stems make 16 reference files, all with the same silence as
  // the input.
  for (const auto backendFolder : {id::readinessFolderCpu, id::readinessFolderAvx2})
    for (const char* preset : {"normal", "hq"})
      for (const char* stem : {"vocals", "drums", "bass", "other"})
        writeCanonical(model / "readiness" / std::string(backendFolder) / preset / (std::string(stem) + ".wav"),
                       silence);
  // Taken only after the last reference stem is written, since the component lists the files
  // present at this moment.
  auto modelComponent = componentOf("model", model, {});

  const std::string manifest = R"({"protocol":2,"schema":2,"platform":")" + std::string(id::platformTag) +
                               R"(","architecture":")" + std::string(id::architecture) + R"(","components":[)" +
                               componentJson(workerComponent) + "," + componentJson(runtimeComponent) + "," +
                               componentJson(modelComponent) + "]}";
  writeBytes(folder / "stem-dependencies.json", manifest);

  // loadGeneration puts the same path together again for storeRoot, and the worker is pointed at
  // the "data" part through XDG_DATA_HOME. These places must change together.
  const dependencies::Store store(folder / "data" / "Sorvane" / "Dependencies" / "v1");
  store.install(workerComponent, worker);
  store.install(runtimeComponent, runtime);
  store.install(modelComponent, model);
  // Must stay the last step: the file's presence tells later processes that the installs above
  // have finished and the folder can be used as it is.
  writeBytes(folder / "ready", "ready");
}

// One generation per build of the worker and the engine.
fs::path generationFolder() {
  // The two digests are joined and hashed again, and the first 16 hex digits name the folder.
  // Rebuilding the worker or the engine with other bytes gives a new folder; nothing else enters
  // the name.
  return fs::path(SORVANE_STEM_GENERATIONS) /
         dependencies::sha256Hex(fileSha(SORVANE_STEM_WORKER) + fileSha(SORVANE_ENGINE_LIBRARY)).substr(0, 16);
}

StemGeneration loadGeneration() {
  StemGeneration generation;
  generation.folder = generationFolder();
  const fs::path base = generation.folder.parent_path();
  fs::create_directories(base);
  // The lock file lies beside the generation's folder, not in it, because buildGeneration deletes
  // that folder. O_CLOEXEC keeps the descriptor, and the lock with it, out of spawned programs.
  const int lockFd =
      ::open((base / (generation.folder.filename().string() + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ::flock(lockFd, LOCK_EX);
  // Checked while holding the lock: a process that waited for another one's build finds the file
  // here and skips its own.
  if (!fs::exists(generation.folder / "ready"))
    buildGeneration(generation.folder);
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  generation.dataHome = generation.folder / "data";
  generation.storeRoot = generation.dataHome / "Sorvane" / "Dependencies" / "v1";
  generation.manifestFile = generation.folder / "stem-dependencies.json";
  generation.manifestSha256 = fileSha(generation.manifestFile);
  generation.manifest = dependencies::parseManifest(generation.manifestFile, generation.manifestSha256);
  // Components are found by kind, so their order in the manifest is free. The last branch takes
  // whatever is neither worker nor runtime, which is the model in the manifest written above.
  for (const auto& component : generation.manifest.components) {
    const auto path = dependencies::Store::componentPath(generation.storeRoot, component);
    if (component.kind == "worker")
      generation.worker = path / std::string(id::stemWorkerExecutable);
    else if (component.kind == "runtime")
      generation.runtimeFolder = path;
    else
      generation.modelFolder = path;
  }
  generation.generationIdentity = dependencies::generationIdentity(generation.manifest);
  return generation;
}

} // namespace

// The local static is set up once even when threads race for it. If loadGeneration throws, nothing
// is kept and the next call tries again.
const StemGeneration& stemGeneration() {
  static const StemGeneration generation = loadGeneration();
  return generation;
}

fs::path stemGenerationDataHome() {
  return generationFolder() / "data";
}

// A file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty text gives no events. A last line without its ending is a test failure, but the events
// before it are still returned.
std::vector<prototype::JsonNode> parseEventLines(const std::string& text) {
  std::vector<prototype::JsonNode> events;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "event line without CRLF: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    events.push_back(prototype::readBoundedJson(line.data(), line.size(), 1048576));
    start = end + 2;
  }
  return events;
}

// Later sources replace earlier ones: this process's variables, then XDG_DATA_HOME, then extra,
// which can therefore override the data folder too. The map leaves one entry for each name.
std::vector<std::string> workerEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Splits at the first equals sign, so "A=b=c" is the name A with the value "b=c".
    const auto equals = text.find('=');
    variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  variables["XDG_DATA_HOME"] = stemGeneration().dataHome.string();
  for (const auto& [name, value] : extra)
    variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables)
    result.push_back(name + "=" + value);
  return result;
}

// Gives -1 when the program cannot be started, which waitProgram accepts and passes on as its own
// -1.
pid_t startProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after the three opens and closes everything above stderr, so the child holds none of the
  // test process's other files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  // These pointers lead into argvText, which must be complete before they are taken and stay
  // unchanged until the spawn. The null at the end marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : argvText)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = environment;
  std::vector<char*> envp;
  for (auto& e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so zero is the only success.
  return result == 0 ? pid : -1;
}

// A normal exit gives the exit code. Death by a signal gives 128 plus its number, so signal 9
// reads as 137.
int waitProgram(pid_t pid) {
  int status = 0;
  // A pid of -1 must not reach waitpid, which would take it as a request to wait for any child.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The streams are files, so a worker with much output cannot block on a full pipe, and they are
// read only after it has ended. All of stdout must be event lines, or parseEventLines fails the
// test.
WorkerRun runWorker(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra) {
  const test::TempFolder streams;
  WorkerRun run;
  const pid_t pid =
      startProgram(stemGeneration().worker, arguments, workerEnvironment(extra), streams / "out", streams / "err");
  run.exitCode = waitProgram(pid);
  run.out = readText(streams / "out");
  run.err = readText(streams / "err");
  run.events = parseEventLines(run.out);
  return run;
}

std::vector<std::string> commandOptions(const std::string& command, const fs::path& root) {
  const auto& generation = stemGeneration();
  return {command,
          "--root",
          root.string(),
          "--dependency-manifest",
          generation.manifestFile.string(),
          "--manifest-sha256",
          generation.manifestSha256,
          "--backend",
          "cpu"};
}

} // namespace sorvane::stems::testing
