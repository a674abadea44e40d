#include "data/update/web_links.h"

#include <QUrl>

#include "platform/web_browser.h"

namespace talvoren {

void openWebUrl(const QString& address) {
  try {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return;
    // QUrl already folds the scheme to lower case.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return;
    WebBrowser::open(url);
  } catch (...) {
    // Opening a page is a courtesy: a failure changes nothing for the caller.
  }
}

}  // namespace talvoren
