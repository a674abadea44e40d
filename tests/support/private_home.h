#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace talvoren::test {

// Points HOME, the XDG folders and TMPDIR at one fresh folder for as long as
// it lives and removes that folder afterwards, so that a test program or a
// benchmark leaves the user's folders as it found them: also what the toolkit
// writes on its own (the file dialog's history, caches) and whatever reads
// QStandardPaths without the program's overrides. Made first in main, before
// the application object exists (the toolkit reads some of them only once).
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  QString path() const { return root_; }

 private:
  QString root_;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

}  // namespace talvoren::test
