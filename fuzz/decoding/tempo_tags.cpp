// Every tempo reader and the bounded JSON reader on the same bytes: none may
// crash, read out of bounds or throw anything but the JSON reader's two
// errors.
#include "decoding/BoundedXml.h"
#include "decoding/TempoMetadata.h"
#include "decoding/TempoTags.h"
#include "decoding/json/BoundedJson.h"
#include "platform/Utf8Validation.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

using namespace sorvane::prototype;

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// Finding no tempo is fine, but a reader may not hand out a value that validTempo would turn down.
void checkTempo(const std::optional<double>& tempo) {
  if (tempo)
    check(validTempo(*tempo).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  checkTempo(readTempoMetadata(bytes));
  checkTempo(readId3Tempo(bytes));
  checkTempo(readId3TextNumber(bytes));
  checkTempo(readOggCommentTempo(bytes));
  checkTempo(tempoFromCommentField(bytes));
  checkTempo(readCafInfoTempo(bytes));
  checkTempo(tempo_tags_detail::readFlacBlockTempo(bytes));
  checkTempo(tempo_tags_detail::readCafChunkTempo(bytes));
  // Starts at the full box budget; a count that wrapped below zero would end up above it and fail
  // the check after the call.
  std::uint32_t boxes = mp4TempoBoxBudget;
  checkTempo(readMp4Tempo(bytes, boxes, 0, false));
  check(boxes <= mp4TempoBoxBudget);

  checkTempo(parseTempoNumber(bytes));
  checkTempo(tempoFromText(bytes));
  checkTempo(tempoFromLabel(bytes));
  checkTempo(readListTempo(bytes));
  // One text budget serves the iXML, ResU and chunk readers in turn, so the later ones also get to
  // run with little of it left.
  TempoTextBudget budget;
  checkTempo(readIxmlTempo(bytes, budget));
  checkTempo(readResUTempo(bytes, &budget));
  check(budget.remainingBytes <= tempoTextBudgetBytes);
  for (const char* id : {"acid", "LIST", "ResU", "iXML", "ID3 "})
    checkTempo(readChunkTempo(id, bytes, true, budget));
  AiffTempoFacts facts;
  // Both chunks feed the same facts, and the tempo is asked for only after the two have been read.
  readAiffTempo("COMM", bytes, facts);
  readAiffTempo("basc", bytes, facts);
  checkTempo(facts.tempo());

  (void)isBoundedWellFormedXml(bytes);
  const bool utf8 = isStrictUtf8(data, static_cast<int>(size));
  // A length_error is a logic_error, not a runtime_error, so it needs a handler of its own. Other
  // exceptions escape and end the run.
  try {
    (void)readBoundedJson(bytes, 1048576);
    // This holds one way only: valid UTF-8 that is not JSON may still be refused.
    check(utf8); // accepted text is always strict UTF-8
  } catch (const std::length_error&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
