/*
 * Turns each refusal of the restricted parsers into one exception with a fixed text and keeps no
 * state. A damaged or unsupported layout is a std::runtime_error, an exceeded limit a
 * std::length_error. The latter derives from std::logic_error, so a handler for std::runtime_error
 * alone lets the budget errors through.
 */
#include "decoding/RestrictedErrors.h"

#include <stdexcept>

namespace sorvane::prototype::restricted_detail {

void throwProfileError() {
  throw std::runtime_error(profileMessage);
}

void throwMetadataBudget() {
  throw std::length_error("The sample exceeds the restricted decoder metadata budget");
}

void throwPacketBudget() {
  throw std::length_error("The sample exceeds the restricted decoder packet budget");
}

void throwDecodedBudget() {
  throw std::length_error("The sample exceeds the 4 GiB decoded audio budget");
}

void throwFileTooLarge() {
  throw std::length_error("Choose a sample file no larger than 4 GiB");
}

void throwPcmLayoutError() {
  throw std::runtime_error(pcmLayoutMessage);
}

void throwPcmMetadataBudget() {
  throw std::length_error("The sample exceeds the PCM container metadata budget.");
}

void throwPcmDecodedBudget() {
  throw std::length_error("The sample exceeds the decoded audio budget.");
}

void throwPcmFileBudget() {
  throw std::length_error("The sample exceeds the file byte budget.");
}

void throwPcmMemoryBudget() {
  throw std::length_error("The sample exceeds the available decoded audio memory budget.");
}

} // namespace sorvane::prototype::restricted_detail
