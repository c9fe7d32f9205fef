#pragma once

#include "decoding/SamplerStemStorage.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace sorvane::workspace_state {

// The render folder of one sampler operation. A stem folder is born with its
// retention marker under a shared lease and is never deleted by its owner
// (retention decides); any other folder goes with this object unless kept.
class SamplerViewRenderDirectory {
public:
  // Throws std::runtime_error "Could not create the sampler render
  // directory.", "Could not create stem storage." or "Could not retain the
  // owned stem directory.".
  SamplerViewRenderDirectory(const juce::File& renderRootSetting, bool stem);
  ~SamplerViewRenderDirectory();
  SamplerViewRenderDirectory(const SamplerViewRenderDirectory&) = delete;
  SamplerViewRenderDirectory& operator=(const SamplerViewRenderDirectory&) = delete;

  const juce::File& root() const noexcept { return root_; }
  const juce::File& folder() const noexcept { return folder_; }
  const std::shared_ptr<SamplerStemStorage::Lease>& lease() const noexcept { return lease_; }

  // Set once the folder's content has been published or recorded; the
  // message thread and the stem storage pool may both set it.
  void keep() noexcept { kept_.exchange(true); }
  bool kept() const noexcept { return kept_.load(); }

private:
  juce::File root_;
  juce::File folder_;
  std::shared_ptr<SamplerStemStorage::Lease> lease_;
  std::atomic<bool> kept_{false};
};

} // namespace sorvane::workspace_state
