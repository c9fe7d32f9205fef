#pragma once

#include "release/DependencyManifest.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseTrust.h"

#include <filesystem>
#include <string>

typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;

namespace sorvane::update::unified {

// Every signed executable of the release (flagged executable, or a module or
// program by its name) must carry a detached CMS signature beside it,
// "<path>.p7s", made by a code-signing certificate that chains to the trust's
// anchors and belongs to the configured publisher. Throws
// "Unified release trust: " + reason.
void verifyPublisherSignatures(const std::filesystem::path& releaseDirectory, const Manifest& manifest,
                               const ReleaseTrust& trust);

// The publisher check of a dependency component that runs code: every file
// of a "worker" or "runtime" component that is a signed executable by the
// rule above carries its "<path>.p7s" (a file of the component) in `folder`.
// Models are data; their digests alone vouch for them. The release key
// alone must never be enough to bring new code onto the machine. Throws as
// verifyPublisherSignatures does.
void verifyComponentPublisher(const std::filesystem::path& folder, const dependencies::Component& component,
                              const ReleaseTrust& trust);

// The name the release checks know this step by.
inline void verifyWindowsPublisher(const std::filesystem::path& releaseDirectory, const Manifest& manifest,
                                   const ReleaseTrust& trust) {
  verifyPublisherSignatures(releaseDirectory, manifest, trust);
}

// Whether the signing certificate is the publisher's: by a pin of its
// public key, or by its rendered subject and exactly one policy OID under
// the trust's arc in its only extended-key-usage extension. Never throws.
bool hasPublisherIdentity(const X509* certificate, const ReleaseTrust& trust);

// The subject in reversed X.500 form: relative names last to first joined
// by ", ", multi-valued ones by " + ", short attribute names, quoting where
// a value needs it.
std::string renderSubjectName(const X509_NAME* name);

// Whether an inventory entry is one of the files that must carry a signature.
bool isSignedExecutable(const InventoryEntry& entry);

} // namespace sorvane::update::unified
