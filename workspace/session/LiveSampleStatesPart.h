#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class HostedPart;
class LiveSamplePreviewPart;
class SampleEditPart;

// The live sample states: an unapplied edit that differs from the applied
// one only in its equalizer plays on the target pads through the engine's
// live equalizer, with nothing rendered; what each pad plays so is
// recorded with the sound and output it was made for. Any other difference
// goes to the session's rendered preview.
//
// Threads: message thread only, under the session's engine lock. Nothing
// runs in the background here.
class LiveSampleStatesPart {
public:
  LiveSampleStatesPart(SessionShared& shared, HostedPart& hosting, LiveSamplePreviewPart& liveSamplePreview,
                       SampleEditPart& sampleEdits)
      : shared(shared), hosting(hosting), liveSamplePreview(liveSamplePreview), sampleEdits(sampleEdits) {}
  LiveSampleStatesPart(const LiveSampleStatesPart&) = delete;
  LiveSampleStatesPart& operator=(const LiveSampleStatesPart&) = delete;

  // Plays `edit` of the current pad's targets live where only the
  // equalizer differs, and hands the rest to the rendered preview. Takes
  // the engine lock.
  void previewEdit(const domain::SampleEditSettings& edit);
  // Installs again what each record plays, or drops the stale ones.
  void revalidate();
  void release();
  // Heartbeat step: drops records gone stale or equal to the applied sound.
  void apply();
  bool has(int pad) const { return records[static_cast<std::size_t>(pad)].valid; }

private:
  static constexpr std::size_t padCount = workspace_state::State::padCount;

  // What the engine plays live for one pad.
  struct Record {
    std::weak_ptr<const engine::DecodedAudio> sound;
    domain::SampleEditSettings settings; // with the default equalizer
    domain::SampleEqualizerSettings equalizer;
    std::uint64_t outputGeneration = 0;
    bool valid = false;
  };
  bool fits(const Record& record, int pad) const;
  void drop(std::size_t pad);

  SessionShared& shared;
  HostedPart& hosting;
  LiveSamplePreviewPart& liveSamplePreview;
  SampleEditPart& sampleEdits;
  std::array<Record, padCount> records;
};

} // namespace sorvane::prototype::workspace
