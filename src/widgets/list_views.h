#pragma once

// The program's list views. The toolkit tells assistive technology that a
// list's current row has the focus whenever that row changes, also while
// another control holds the keyboard: a list refilled after a save, or a
// row chosen for the user, would have a screen reader read the list while
// the focus ring is drawn elsewhere. These tell it only while they hold the
// keyboard themselves.

#include <QListView>
#include <QListWidget>

namespace talvoren {

template <typename View>
class FocusHonestList : public View {
 public:
  using View::View;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    if (this->hasFocus())
      View::currentChanged(current, previous);
    else
      this->QAbstractItemView::currentChanged(current, previous);
  }
};

using ListView = FocusHonestList<QListView>;
using ListWidget = FocusHonestList<QListWidget>;

}  // namespace talvoren
