/*
 * Follows a hit on a pad whose sound is still loading. The engine holds the hit, publish() turns
 * it into a request, and the request either plays from the file or waits for the loaded kit. The
 * tests hold the preparation back and call publish() themselves, so each stage can be checked in
 * turn.
 */
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>

namespace sorvane::test {
namespace {

using workspace_state::Change;

class LoadingAuditionTest : public SessionTest {
protected:
  // A short sound loading onto pad 1.
  void beginHeldLoad() {
    beginHeldLoadOf(folder.write("Kick.wav", wavFloatFile(2, 48000, sine(4800, 48000.0, 110.0, 0.5f, 2))));
  }

  void beginHeldLoadOf(const std::filesystem::path& path) {
    startOutput();
    heartbeat->stop(); // the test steps the publication itself
    // Keeps the request in flight until a test clears the flag, so a hit is sure to meet a pad
    // that is still loading.
    holdPreparations = true;
    ASSERT_TRUE(session->preparationFlow().request({juce::String(path.string())}, 0, nullptr, Change::loadSounds,
                                                   "load sounds"));
  }

  // A hit on pad 1 and one audio block, which holds it while it loads.
  double hitAndRender(bool hit = true) {
    auto& engine = session->engineAudio();
    if (hit)
      engine.queuePadTrigger(0, 0.8f, {}, 0.0, false);
    // Four blocks of 256 frames give 1024 left-channel samples, and the result is the sum of their
    // magnitudes. A sum above 1.0 therefore means a mean magnitude above about 0.001, while one
    // below 1e-6 is as good as silence.
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    double energy = 0.0;
    for (int block = 0; block < 4; ++block) {
      engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
      for (float s : left)
        energy += std::abs(s);
    }
    return energy;
  }

  // Null when pad index 0 has no audition. The shared pointer keeps a request readable after its
  // audition has been replaced or finished, which the tests rely on.
  std::shared_ptr<workspace_state::LoadingAuditionRequest> request() const {
    const auto* loading = session->loadingAuditions().audition(0);
    return loading != nullptr ? loading->request : nullptr;
  }

  bool requestDone(const std::shared_ptr<workspace_state::LoadingAuditionRequest>& r) {
    std::lock_guard lock(r->mutex);
    return r->done;
  }

  TempFolder folder;
};

TEST_F(LoadingAuditionTest, ASecondHitOnALoadingPadReplacesTheFirstRequest) {
  beginHeldLoad();
  EXPECT_LT(hitAndRender(), 1e-6); // held, not played
  session->loadingAuditions().publish();
  const auto first = request();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pad, 0);
  EXPECT_FLOAT_EQ(first->level, 0.8f);
  EXPECT_TRUE(first->guarded);

  hitAndRender();
  session->loadingAuditions().publish();
  const auto second = request();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->cancel->load());
  // A short sound has no stream, so a second request that has already
  // finished on its own raises its flag too; only the replacement must not.
  if (second->cancel->load()) {
    EXPECT_TRUE(requestDone(second));
  }
}

TEST_F(LoadingAuditionTest, AHitOnALoadingPadSoundsFromItsFileWhileItLoads) {
  beginHeldLoad();
  EXPECT_LT(hitAndRender(), 1e-6);
  session->loadingAuditions().publish();
  const auto held = request();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    // The heartbeat is stopped, so the predicate has to step the publication itself while it
    // waits.
    session->loadingAuditions().publish();
    return held->published;
  }));
  EXPECT_TRUE(held->playing);
  EXPECT_GT(hitAndRender(false), 1.0);
  // The load is still held, so the sound just measured came from the file and not from a newly
  // activated kit.
  EXPECT_TRUE(session->preparations().inFlight());
}

TEST_F(LoadingAuditionTest, AHitHeldUntilTheLoadIsActivatedPlaysThePadsNewSoundOnce) {
  beginHeldLoad();
  std::shared_ptr<workspace_state::LoadingAuditionRequest> held;
  {
    // Too little memory for a stream's buffers: the request ends ready
    // without one.
    const FixedMemoryStatus scarce(4 * GiB, 528 * MiB);
    hitAndRender();
    session->loadingAuditions().publish();
    held = request();
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return requestDone(held); }));
  }
  session->loadingAuditions().publish(); // ready, without a stream
  EXPECT_FALSE(held->playing);

  // Once the load is activated, the next publication starts the fallback for the hit held since
  // before it. The last render queues no new hit, so its energy can only come from that one.
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  ASSERT_TRUE(session->state()->padHoldsSound(0));
  session->loadingAuditions().publish();
  EXPECT_TRUE(held->fallbackStarted);
  EXPECT_TRUE(held->playing);
  EXPECT_EQ(session->loadingAuditions().audition(0), nullptr); // finished
  EXPECT_GT(hitAndRender(false), 1.0);                         // the held hit sounds
}

TEST_F(LoadingAuditionTest, AChangedFileCancelsTheLoadAndSaysSo) {
  beginHeldLoad();
  // The same path now holds a tone of twice the length and frequency. No hit is made in this test,
  // so publish() has to notice the changed file even with nothing to audition.
  folder.write("Kick.wav", wavFloatFile(2, 48000, sine(9600, 48000.0, 220.0, 0.5f, 2)));
  session->loadingAuditions().publish();
  EXPECT_EQ(reports.lastError, "The source changed while loading. Your pads are unchanged.");
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_EQ(session->loadingAuditions().audition(0), nullptr);
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());
}

} // namespace
} // namespace sorvane::test
