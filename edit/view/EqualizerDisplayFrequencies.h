#pragma once

#include "kit/SampleEqualizerSettings.h"

#include <vector>

namespace sorvane::prototype {

// The frequencies at which the editor draws its curves: a log grid of `points`
// (held to 2..1800) from 10 Hz to 30 kHz, plus every enabled band's frequency
// and the response's sharp features, ascending without duplicates, so narrow
// peaks and notches are drawn at their true height.
std::vector<double> makeDisplayFrequencies(const domain::SampleEqualizerSettings& settings, double sampleRate,
                                           int points);

} // namespace sorvane::prototype
