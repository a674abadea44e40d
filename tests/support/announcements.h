#pragma once

// What a screen reader is given to read out on its own, wherever the focus
// is: the texts of the notifications that appear (announce() shows one with
// each text), in order, while the spy lives.

#include <QAccessible>
#include <QStringList>

#include "widgets/accessible.h"

namespace talvoren::test {

class AnnouncementSpy {
 public:
  AnnouncementSpy() {
    previous_ = setAccessibleEventWatcher([this](QAccessibleEvent& event) {
      if (previous_) previous_(event);
      if (event.type() != QAccessible::ObjectShow) return;
      QAccessibleInterface* iface = event.accessibleInterface();
      if (iface && iface->role() == QAccessible::Notification) texts_ << iface->text(QAccessible::Name);
    });
  }
  ~AnnouncementSpy() { setAccessibleEventWatcher(previous_); }
  AnnouncementSpy(const AnnouncementSpy&) = delete;
  AnnouncementSpy& operator=(const AnnouncementSpy&) = delete;

  const QStringList& spoken() const { return texts_; }

 private:
  QStringList texts_;
  AccessibleEventWatcher previous_;
};

}  // namespace talvoren::test
