/*
 * Checks once per process, under a global mutex, that libmpv starts with the chosen audio output
 * by initialising and destroying a throwaway player. A failure throws and leaves gInitialized
 * false, so a later call tries again; after a success every call returns at once, even with
 * another audioOutput.
 */
#include "platform/media_engine.h"

#include <mpv/client.h>

#include <clocale>
#include <mutex>
#include <string>

namespace talvoren {
namespace {
std::mutex gMutex;
bool gInitialized = false;
QString gAudioOutput;
}  // namespace

void MediaEngine::ensureInitialized(const QString& audioOutput) {
  std::lock_guard lock(gMutex);
  if (gInitialized) return;
  // libmpv refuses to start unless numbers are formatted the C way.
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle* probe = mpv_create();
  if (!probe) throw std::runtime_error("The media engine (libmpv) could not be created.");
  const QByteArray ao = audioOutput.toUtf8();
  if (!ao.isEmpty()) mpv_set_option_string(probe, "ao", ao.constData());
  mpv_set_option_string(probe, "vo", "null");
  mpv_set_option_string(probe, "video", "no");
  const int rc = mpv_initialize(probe);
  // Destroyed before rc is checked, so the probe is freed on failure too.
  mpv_terminate_destroy(probe);
  if (rc < 0)
    throw std::runtime_error(std::string("The media engine (libmpv) could not be initialised: ") + mpv_error_string(rc));
  gInitialized = true;
  gAudioOutput = audioOutput;
}

bool MediaEngine::initialized() {
  std::lock_guard lock(gMutex);
  return gInitialized;
}

QString MediaEngine::audioOutput() {
  std::lock_guard lock(gMutex);
  return gAudioOutput;
}

}  // namespace talvoren
