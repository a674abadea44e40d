/*
 * Reads back samples from WAV bytes and measures them. wavSecondHalf walks the RIFF chunks, takes
 * the format, channel count and bit depth from the "fmt " chunk, and decodes the first channel of
 * the second half of the "data" chunk into fractions of full scale. wavLevels reduces any list of
 * samples to its peak magnitude and its RMS.
 */
#include "support/wav_levels.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace talvoren::test {

WavLevels wavLevels(const std::vector<double>& samples) {
  WavLevels l;
  double sum = 0;
  for (double s : samples) {
    l.peak = std::max(l.peak, std::abs(s));
    sum += s * s;
  }
  // An empty list gives 0 instead of dividing by zero.
  l.rms = samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
  return l;
}

std::vector<double> wavSecondHalf(const QByteArray& wav) {
  std::vector<double> out;
  if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return out;
  int format = 0, channels = 0, bits = 0;
  qsizetype at = 12;
  while (at + 8 <= wav.size()) {
    const QByteArray id = wav.mid(at, 4);
    qint64 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
    const char* body = wav.constData() + at + 8;
    if (id == "fmt ") {
      format = qFromLittleEndian<quint16>(body);
      channels = qFromLittleEndian<quint16>(body + 2);
      bits = qFromLittleEndian<quint16>(body + 14);
      // For the extensible format tag 0xFFFE, the real format tag sits at offset 24 of the fmt
      // body.
      if (format == 0xFFFE) format = qFromLittleEndian<quint16>(body + 24);  // the sub-format's tag
    } else if (id == "data") {
      // ao_pcm leaves the length open when it cannot seek back; take the rest.
      if (size == 0 || size == 0xFFFFFFFFLL || at + 8 + size > wav.size()) size = wav.size() - at - 8;
      const int frame = channels * bits / 8;
      if (frame <= 0) return out;
      const qint64 frames = size / frame;
      // Each step jumps a whole frame, so only the first channel is read. For example, 2 channels
      // at 16 bits make a 4-byte frame, and with 1000 frames reading starts at frame 500.
      for (qint64 i = frames / 2; i < frames; ++i) {
        const char* s = body + i * frame;
        if (format == 3 && bits == 32)
          out.push_back(qFromLittleEndian<float>(s));
        else if (format == 1 && bits == 16)
          out.push_back(qFromLittleEndian<qint16>(s) / 32768.0);
        else if (format == 1 && bits == 32)
          out.push_back(qFromLittleEndian<qint32>(s) / 2147483648.0);
        else
          return {};
      }
      return out;
    }
    // RIFF chunks are padded to an even length, so an odd size skips one extra byte.
    at += 8 + size + (size & 1);
  }
  return out;
}

}  // namespace talvoren::test
