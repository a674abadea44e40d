#pragma once

// The parts of a painted widget that are no widgets themselves (the rail's
// destinations, the genogram's persons) as children of its accessible
// interface: a leaf that a screen reader can read, focus and press, and the
// cache of such children that the widget's interface owns.

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>

namespace talvoren {

// A leaf child of `owner`'s interface, drawn inside it. Subclasses give the
// role, texts, place and state, and what pressing it does.
class PaintedChildInterface : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit PaintedChildInterface(QWidget* owner) : owner_(owner) {}

  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}
  // `local`, in the owner's coordinates, on the screen.
  QRect onScreen(const QRect& local) const;
  // The state every child shares: focusable, and hidden or disabled with its
  // owner; invalid once it is gone.
  QAccessible::State baseState() const;

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
  void doAction(const QString& name) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 protected:
  QWidget* owner() const { return owner_.data(); }
  virtual void press() = 0;
  // Puts the owner's keyboard on this child.
  virtual void focus() = 0;

 private:
  QPointer<QWidget> owner_;
};

// The children a widget's interface has handed out, by key: made once,
// registered with the accessibility cache, deleted with the interface.
template <typename Key>
class PaintedChildren {
 public:
  PaintedChildren() = default;
  PaintedChildren(const PaintedChildren&) = delete;
  PaintedChildren& operator=(const PaintedChildren&) = delete;
  ~PaintedChildren() {
    for (QAccessible::Id id : std::as_const(ids_)) QAccessible::deleteAccessibleInterface(id);
  }

  template <typename Make>
  QAccessibleInterface* get(const Key& key, Make make) const {
    if (const auto it = ids_.constFind(key); it != ids_.cend())
      if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
    QAccessibleInterface* made = make();
    ids_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
  }
  // The key of a child handed out, if it is one of these.
  std::optional<Key> keyOf(const QAccessibleInterface* child) const {
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it)
      if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
    return std::nullopt;
  }

 private:
  mutable QHash<Key, QAccessible::Id> ids_;
};

}  // namespace talvoren
