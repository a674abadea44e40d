#pragma once

// Reading back what the media engine's "pcm" output wrote: the samples of a
// WAV file and their peak and RMS, for the player's loudness checks.

#include <QByteArray>

#include <vector>

namespace talvoren::test {

struct WavLevels {
  double peak = 0;
  double rms = 0;
};

WavLevels wavLevels(const std::vector<double>& samples);

// The first channel's samples (as fractions of full scale) of the second
// half of a 16- or 32-bit PCM or 32-bit float WAV; empty when the file cannot
// be read. The second half only: the player sets its volume just after the
// file opens.
std::vector<double> wavSecondHalf(const QByteArray& wav);

}  // namespace talvoren::test
