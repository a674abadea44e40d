#pragma once

// The media playback engine over libmpv. Start-up initialises it once; a
// failure ends start-up with the error.

#include <QString>

#include <stdexcept>

namespace talvoren {

class MediaEngine {
 public:
  // Creates and initialises a probe player. `audioOutput` is mpv's "ao"
  // option ("null" in tests); empty keeps mpv's own choice. Throws on failure.
  static void ensureInitialized(const QString& audioOutput = {});
  static bool initialized();
  static QString audioOutput();
};

}  // namespace talvoren
