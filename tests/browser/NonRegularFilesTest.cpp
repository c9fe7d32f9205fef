// A FIFO without a writer, a device or a folder where a sample file is
// expected: every opener of a user's file refuses it at once instead of
// waiting forever for a writer.
#include "browser/FileBrowserMetadata.h"
#include "browser/PreviewReader.h"
#include "browser/SampleProbe.h"
#include "browser/StreamedPreviewTempo.h"
#include "decoding/CheckedInput.h"
#include "decoding/RegularFileStream.h"

#include "tests/support/FifoWatchdog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

class NonRegularFiles : public test::TempFolderTest {
protected:
  std::string within(const std::filesystem::path& fifo, const std::function<std::string()>& open) {
    return test::withinFifoWatchdog(fifo, open);
  }
};

TEST_F(NonRegularFiles, EveryOpenerRefusesThemAtOnce) {
  const auto fifo = temp / "Loop 120 BPM.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(temp / "Folder 90 BPM.wav");
  for (const auto& path : {fifo, temp / "Folder 90 BPM.wav", std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const juce::File file(path.string());

    EXPECT_EQ(within(fifo, [&] { return std::string(openRegularFile(file) ? "opened" : "refused"); }), "refused");

    // The browser's tags, dimensions and probe read it as a file that did not open.
    EXPECT_EQ(within(fifo,
                     [&] {
                       file_browser_metadata::FileInput input(file);
                       const auto tags = file_browser_metadata::readTags(input);
                       const auto dimensions = file_browser_metadata::readAudioDimensions(input);
                       SampleProbe probe{&input, input.getTotalLength()};
                       const auto probed = probeSampleFile(probe);
                       return std::string(
                           !input.opened() && !tags.tempo && !dimensions.valid && !probed.tempo ? "unknown" : "read");
                     }),
              "unknown");

    // The preview gets no stream and says so.
    EXPECT_EQ(within(fifo,
                     [&] {
                       try {
                         preview_reader::openReader(openRegularFile(file));
                       } catch (const std::exception& e) {
                         return std::string(e.what());
                       }
                       return std::string("(opened)");
                     }),
              "Could not open the preview file.");

    // The streamed tempo falls back to the reader and the name, never waits.
    EXPECT_EQ(within(fifo,
                     [&] {
                       struct Empty final : juce::AudioFormatReader {
                         Empty() : juce::AudioFormatReader(nullptr, "empty") {}
                         bool readSamples(int* const*, int, int, juce::int64, int) override { return false; }
                       } reader;
                       const auto result = streamedPreviewTempo(file, reader);
                       return result.tempo ? std::to_string(static_cast<int>(*result.tempo)) : std::string("none");
                     }),
              path == fifo                ? "120"
              : path.filename() == "zero" ? "none"
                                          : "90");

    // The checked input of the decoders refuses it as damage.
    EXPECT_EQ(within(fifo,
                     [&] {
                       const std::function<bool()> never;
                       try {
                         CheckedInput input(file, never);
                       } catch (const std::exception& e) {
                         return std::string(e.what());
                       }
                       return std::string("(opened)");
                     }),
              "The portable PCM rendition is missing, damaged or does not match its saved evidence");
  }
}

TEST_F(NonRegularFiles, ARegularFileReadsThroughALinkAndKeepsItsBytesWhenRenamedOver) {
  const auto first = temp.write("a.wav", std::string("first file"));
  temp.write("b.wav", std::string("second"));
  std::filesystem::create_symlink(first, temp / "link.wav");
  auto stream = openRegularFile(juce::File((temp / "link.wav").string()));
  ASSERT_TRUE(stream);
  // The name now points at another file; the open stream still reads the first.
  std::filesystem::rename(temp / "b.wav", first);
  EXPECT_EQ(stream->getTotalLength(), 10);
  EXPECT_EQ(stream->readEntireStreamAsString(), "first file");
  EXPECT_FALSE(openRegularFile(juce::File((temp / "missing.wav").string())));
}

} // namespace
} // namespace sorvane::prototype
