/*
 * Decides whether a large audio job may have its memory, by counting promised bytes against a
 * limit worked out from the machine's current state; it allocates nothing itself. Two totals under
 * one mutex serve all threads: one for processing jobs, one for live pitch engines. Thread-local
 * values hold each thread's cap and what it has reserved, so nested reservations count once. Each
 * request takes a fresh memory status, computes its limit, then tests and books under a single
 * lock.
 */
#include "decoding/memory/AudioProcessingMemory.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t twoMiB = 2 * MiB;
constexpr std::uint64_t unknownLimit = 256 * MiB;
constexpr std::uint64_t reserveFloor = 512 * MiB;
constexpr std::uint64_t reserveCeiling = std::uint64_t{2} << 30;
constexpr std::uint64_t pitchFloor = 512 * MiB;
constexpr std::uint64_t pitchCeiling = std::uint64_t{4} << 30;

std::mutex totalsMutex;
std::uint64_t processingReserved = 0;
std::uint64_t pitchReserved = 0;

// Thread-local, so they need no lock, but a reservation must be released on the thread that made
// it.
thread_local std::uint64_t threadCap = AudioProcessingMemory::noCap;
thread_local std::uint64_t threadHeld = 0;

// Caller holds totalsMutex.
std::uint64_t availableToThread(std::uint64_t limit) {
  std::uint64_t ceiling = std::min(limit, threadCap);
  // The thread's own share is left out, so the result is the total it may hold, not the amount
  // beyond what it has. With a limit of 1000, 600 reserved in all and 200 of that its own, it gets
  // 600.
  std::uint64_t others = processingReserved - threadHeld;
  return ceiling > others ? ceiling - others : 0;
}

[[noreturn]] void throwInsufficient(std::string_view label, std::uint64_t needed, std::uint64_t available, bool known) {
  // Needed memory is rounded up and available memory down, so a request refused for a single byte
  // still shows a larger need than supply.
  std::uint64_t neededMiB = needed / MiB + (needed % MiB != 0 ? 1 : 0);
  std::string text(label);
  text += " needs about ";
  text += std::to_string(neededMiB);
  text += " MiB of additional memory; ";
  text += std::to_string(available / MiB);
  text += " MiB";
  text += known ? " is available after leaving memory for other apps and audio jobs. "
                : " can be used because available memory could not be determined. ";
  text += "Close other apps or use a shorter section, then try again.";
  throw std::runtime_error(text);
}

} // namespace

void throwAudioAllocationFailure() {
  throw std::runtime_error("The system could not allocate memory for this audio operation. Close other apps or use "
                           "a shorter section, then try again.");
}

platform::MemoryStatus AudioProcessingMemory::status() {
  return platform::currentMemoryStatus();
}

std::uint64_t AudioProcessingMemory::limitFor(const platform::MemoryStatus& status) {
  if (!status.known)
    return unknownLimit;
  // Keeps the result sensible if the status reports more available than total.
  std::uint64_t usable = std::min(status.total, status.available);
  // With 16 GiB in total and 8 available, a sixteenth is 1 GiB and a quarter of the usable is 2,
  // so 2 are kept back and the limit is 6 GiB. With 400 MiB available, the 512 MiB floor leaves
  // nothing.
  std::uint64_t reserve = std::max(std::clamp(status.total / 16, reserveFloor, reserveCeiling), usable / 4);
  return usable > reserve ? usable - reserve : 0;
}

std::uint64_t AudioProcessingMemory::available() {
  std::uint64_t limit = limitFor(status());
  std::lock_guard lock(totalsMutex);
  return availableToThread(limit);
}

AudioProcessingMemory::Reservation AudioProcessingMemory::reserve(std::uint64_t bytes, std::string_view label) {
  std::uint64_t previousHeld = threadHeld;
  platform::MemoryStatus machine = status();
  std::uint64_t limit = limitFor(machine);
  std::lock_guard lock(totalsMutex);
  std::uint64_t free = availableToThread(limit);
  // Compares the whole request, not the excess, because free already includes this thread's
  // holding.
  if (bytes > free)
    throwInsufficient(label, bytes, free, machine.known);
  // Nested reservations of one thread count once: only the excess over what
  // this thread already holds is added.
  std::uint64_t added = bytes > previousHeld ? bytes - previousHeld : 0;
  // Keeps the shared total from wrapping round.
  if (added > ~std::uint64_t{0} - processingReserved)
    throwInsufficient(label, added, free, machine.known);
  processingReserved += added;
  threadHeld = previousHeld + added;
  // A thread holding 300 that asks for 500 adds 200; asking for 100 adds 0 and leaves its holding
  // at 300.
  return {previousHeld, added};
}

void AudioProcessingMemory::release(const Reservation& reservation) noexcept {
  std::lock_guard lock(totalsMutex);
  processingReserved -= std::min(reservation.added, processingReserved);
  // Restores the holding from before the reserve, which is why the order must be innermost first:
  // releasing an outer one early would bring back a figure that no longer matches the total.
  threadHeld = reservation.previousHeld;
}

void AudioProcessingMemory::check(std::uint64_t bytes, std::string_view label) {
  // Zero bytes pass even when the budget is used up, without asking for the status.
  if (bytes == 0)
    return;
  platform::MemoryStatus machine = status();
  std::uint64_t limit = limitFor(machine);
  std::lock_guard lock(totalsMutex);
  std::uint64_t free = availableToThread(limit);
  if (bytes > free)
    throwInsufficient(label, bytes, free, machine.known);
}

std::uint64_t AudioProcessingMemory::reservationBytes(std::uint64_t bytes) noexcept {
  constexpr std::uint64_t most = ~std::uint64_t{0};
  // For 1 GiB this is 8 MiB plus 2, giving 1034 MiB.
  std::uint64_t extra = bytes / 128 + twoMiB;
  return bytes > most - extra ? most : bytes + extra;
}

std::uint64_t AudioProcessingMemory::limitThread(std::uint64_t cap) noexcept {
  std::uint64_t previous = threadCap;
  // Taking the smaller lets limits nest: an inner cap of 800 under an outer 500 stays 500.
  threadCap = std::min(cap, previous);
  return previous;
}

void AudioProcessingMemory::restoreThreadLimit(std::uint64_t previousCap) noexcept {
  threadCap = previousCap;
}

std::uint64_t AudioProcessingMemory::threadLimit() noexcept {
  return threadCap;
}

std::uint64_t AudioProcessingMemory::reservedBytes() {
  std::lock_guard lock(totalsMutex);
  return processingReserved;
}

std::uint64_t AudioProcessingMemory::threadHeldBytes() noexcept {
  return threadHeld;
}

std::uint64_t PitchPlaybackMemory::poolCapFor(const platform::MemoryStatus& status) {
  if (!status.known)
    return pitchFloor;
  return std::clamp(status.total / 16, pitchFloor, pitchCeiling);
}

void PitchPlaybackMemory::reserve(std::uint64_t bytes, std::string_view label) {
  // A second reserve on the same object replaces the first instead of
  // leaking it from the pool.
  release();
  platform::MemoryStatus machine = AudioProcessingMemory::status();
  std::uint64_t cap = poolCapFor(machine);
  std::uint64_t limit = AudioProcessingMemory::limitFor(machine);
  std::lock_guard lock(totalsMutex);
  // The cap is recomputed on each call and may have fallen below what is held, so that is tested
  // before subtracting.
  if (pitchReserved > cap || cap - pitchReserved < bytes) {
    std::string text(label);
    text += " would exceed the ";
    text += std::to_string(cap / MiB);
    text += " MiB shared audio processing memory limit. Use fewer pitched or stretched sources, or use a shorter "
            "section.";
    throw std::runtime_error(text);
  }
  // The thread's cap is set against the bytes of all live engines, not only those this thread
  // reserved.
  std::uint64_t capLeft = threadCap > pitchReserved ? threadCap - pitchReserved : 0;
  std::uint64_t fits = std::min(availableToThread(limit), capLeft);
  if (bytes > fits)
    throwInsufficient(label, bytes, fits, machine.known);
  pitchReserved += bytes;
  held_ = bytes;
}

void PitchPlaybackMemory::shrink(std::uint64_t bytes) noexcept {
  std::lock_guard lock(totalsMutex);
  // A larger amount is ignored, since growing has to pass the tests in reserve.
  if (bytes < held_) {
    pitchReserved -= held_ - bytes;
    held_ = bytes;
  }
}

void PitchPlaybackMemory::release() noexcept {
  std::lock_guard lock(totalsMutex);
  pitchReserved -= std::min(held_, pitchReserved);
  // Zeroing the holding makes a repeated release harmless, as when the destructor follows an
  // explicit call.
  held_ = 0;
}

std::uint64_t PitchPlaybackMemory::reservedBytes() {
  std::lock_guard lock(totalsMutex);
  return pitchReserved;
}

} // namespace sorvane::engine
