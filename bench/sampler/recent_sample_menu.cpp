// The sampler's "Recent" menu with 32 files: the availability check of all
// of them (the pool job's work, here on the calling thread) and a full
// paint of the menu with its rows. No peer tool has either, so each line
// compares with its target.
#include "app/ui/RecentSampleMenu.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"

#include <cstdio>
#include <fstream>

int main() {
  namespace bench = sorvane::bench;
  using sorvane::prototype::RecentSampleMenu;
  juce::ScopedJuceInitialiser_GUI juce;
  sorvane::ui::SorvaneLookAndFeel lookAndFeel;
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

  // Files, a folder, links and missing entries, as a recent list holds them.
  const auto folder = bench::scratchFolder() / "recent";
  std::filesystem::create_directories(folder);
  std::vector<juce::File> files;
  for (int i = 0; i < 32; ++i) {
    const auto path = folder / ("take " + std::to_string(i) + ".wav");
    if (i % 8 == 3)
      std::filesystem::create_directories(path);
    else if (i % 8 == 5)
      std::filesystem::create_symlink(folder / "take 0.wav", path);
    else if (i % 8 != 7)
      std::ofstream(path) << "RIFF";
    files.emplace_back(juce::String(path.string()));
  }

  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto check = bench::repeatTimed([&] {
    auto mailbox = std::make_shared<RecentSampleMenu::Mailbox>(files.size());
    RecentSampleMenu::checkAvailability(mailbox, files, cancel);
  });
  const double checkMs = check.median * 1000.0;
  std::printf("recent menu, availability of 32 files: %.4f ms (fastest %.4f), target under 5.0 ms%s (%s)\n", checkMs,
              check.fastest * 1000.0, checkMs < 5.0 ? "" : ", missed", bench::machineLoad().c_str());

  juce::ThreadPool pool(1);
  RecentSampleMenu menu(files, pool, 580, 448, cancel, false);
  pool.removeAllJobs(false, 20000);
  {
    const juce::ScopedLock hold(menu.mailbox()->lock);
    for (std::size_t i = 0; i < files.size(); ++i)
      menu.mailbox()->statuses[i] = RecentSampleMenu::availabilityOf(files[i]);
  }
  menu.applyStatuses();
  menu.setSize(580, 448);
  juce::Image image(juce::Image::ARGB, 580, 448, true);
  const auto paint = bench::repeatTimed([&] {
    juce::Graphics g(image);
    g.fillAll(lookAndFeel.findColour(juce::PopupMenu::backgroundColourId));
    menu.paintEntireComponent(g, false);
  });
  const double paintMs = paint.median * 1000.0;
  std::printf("recent menu, full paint with 32 rows: %.4f ms (fastest %.4f), target under 4.0 ms%s (%s)\n", paintMs,
              paint.fastest * 1000.0, paintMs < 4.0 ? "" : ", missed", bench::machineLoad().c_str());
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  return 0;
}
