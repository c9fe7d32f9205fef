#pragma once

#include "release/DependencyManifest.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseTrust.h"
#include "tests/support/ComponentJson.h"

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

// JSON text of a whole dependency manifest; `extra` is spliced into the
// top-level object as further members.
std::string dependencyManifestJson(const std::vector<dependencies::Component>& components,
                                   const std::string& extra = "");

// Writes the (path, bytes) pairs below `folder`, creating folders.
void writeFiles(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& files);

// One blob of a model transport: encoding 0 stores raw bytes, 1 stores
// half-precision values that widen to single precision.
struct TransportBlob {
  std::uint32_t encoding = 0;
  std::string stored;
};

// The bytes a blob decodes to.
std::string decodeBlob(const TransportBlob& blob);

// A "model.svm" for files listed in path byte order, each made of the given
// blob indices, and the model component whose inventory it rebuilds.
struct TransportFixture {
  std::string bytes;
  dependencies::Component component;
  std::vector<std::pair<std::string, std::string>> files;
};
TransportFixture makeTransport(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& recipes,
                               const std::vector<TransportBlob>& blobs);

// The files of a small release: the standalone program, the plug-in bundle,
// the update worker, their identity files and the dependency manifest.
struct ReleaseFixture {
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::set<std::string> executables;
  std::vector<update::unified::ReleaseComponent> components;
  std::string dependencyPath = "dependencies.json";
  std::uint64_t release = 20004;
  update::unified::ArchiveDescriptor archive{"https://downloads.example.test/release.zip", std::string(64, 'd'),
                                             1048576};

  // The manifest that describes exactly these files.
  update::unified::Manifest manifest() const;
  // Writes the files and folders below `folder` (which may exist).
  void writeTo(const std::filesystem::path& folder) const;
};

ReleaseFixture sampleRelease(std::uint64_t release = 20004);

// `files` with the publisher's detached signature added beside each one of
// a component of `kind` that must carry one (the worker's files are its
// programs).
std::vector<std::pair<std::string, std::string>>
signComponentFiles(const std::string& kind, std::vector<std::pair<std::string, std::string>> files);
// The files makeComponents() describes, by kind, for installing them: the
// worker's and the runtime's programs and modules come with their publisher
// signatures.
std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> componentSources();
// Installs the three components of makeComponents() into the store at `root`.
void installSampleComponents(const std::filesystem::path& root, const std::filesystem::path& scratch);

// JSON text of a release manifest from its fields (the digest is not part of
// the text).
std::string releaseManifestJson(const update::unified::Manifest& manifest);

// Adds the publisher's detached signature beside every signed executable.
void signExecutables(ReleaseFixture& fixture);
// The envelope of a manifest text, signed with testTrust()'s release key.
std::string signedEnvelope(const std::string& manifestText);

// A release key, a publisher authority and its signing leaf made for the
// test process, with the trust that accepts what they sign.
update::unified::ReleaseTrust testTrust();

// Writes the sample release, signed, with its retained envelope into
// `folder` and returns its identity. `replaced` gives other bytes to some of
// its files (such as a real program for "Sorvane").
update::lifecycle::ReleaseIdentity writeSignedRelease(const std::filesystem::path& folder,
                                                      std::uint64_t release = 20004,
                                                      const std::map<std::string, std::string>& replaced = {});
// The identity writeSignedRelease would give, without writing anything.
update::lifecycle::ReleaseIdentity signedReleaseIdentity(std::uint64_t release = 20004,
                                                         const std::map<std::string, std::string>& replaced = {});

} // namespace sorvane::test
