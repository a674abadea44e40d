#include <QApplication>

#include "data/auth/auth_controller.h"
#include "data/prefs/display_settings.h"
#include "data/prefs/name_reveal.h"
#include "data/prefs/service_config.h"
#include "data/prefs/speaker_anonym.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "platform/media_engine.h"
#include "screens/shell/casewick_app.h"
#include "screens/shell/single_instance.h"
#include "screens/shell/startup.h"

using namespace talvoren;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Talvoren"));

  // Before anything is opened: two runs on one workspace overwrite each
  // other's saves.
  SingleInstance instance(AppPaths::applicationSupport());
  if (!claimSingleInstance(instance)) return 0;

  const QString audioOutput = qEnvironmentVariable("TALVOREN_AUDIO_OUTPUT");
  if (!startMediaEngine([&audioOutput] { MediaEngine::ensureInitialized(audioOutput); })) return 1;

  // Where the account service and the web site are; read before anything
  // uses them (a small file: no worker needed).
  ServiceConfig::setCurrent(ServiceConfig::load(ServiceConfig::defaultPath()));

  // The stored sign-in and preferences load beside the first frames, which
  // may show the defaults (signed out) until they arrive.
  AuthController::instance().restore();
  NameReveal::instance();
  SpeakerAnonym::instance();
  DisplaySettings::instance();
  runDetached([] { NameReveal::instance().load(); });
  runDetached([] { SpeakerAnonym::instance().load(); });
  runDetached([] { DisplaySettings::instance().load(); });

  CasewickApp root(app);
  QObject::connect(&instance, &SingleInstance::raiseRequested, &root, [&root] {
    if (root.shell()) bringToFront(*root.shell());
  });
  root.show();
  return app.exec();
}
