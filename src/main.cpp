#include <QApplication>

#include "data/prefs/display_settings.h"
#include "data/prefs/name_reveal.h"
#include "data/prefs/speaker_anonym.h"
#include "platform/media_engine.h"
#include "screens/shell/casewick_app.h"
#include "screens/shell/startup.h"
#include "screens/support/async.h"

using namespace talvoren;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Talvoren"));

  const QString audioOutput = qEnvironmentVariable("TALVOREN_AUDIO_OUTPUT");
  if (!startMediaEngine([&audioOutput] { MediaEngine::ensureInitialized(audioOutput); })) return 1;

  // The stored preferences load beside the first frames, which may show the
  // defaults until they arrive. (The stored sign-in is restored here too once
  // the account is built.)
  NameReveal::instance();
  SpeakerAnonym::instance();
  DisplaySettings::instance();
  runDetached([] { NameReveal::instance().load(); });
  runDetached([] { SpeakerAnonym::instance().load(); });
  runDetached([] { DisplaySettings::instance().load(); });

  CasewickApp root(app);
  root.show();
  return app.exec();
}
