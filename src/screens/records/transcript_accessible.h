#pragma once

// What a screen reader finds in the transcript. Its rows are painted, not
// widgets, so the view answers for them itself: a list named "Transcript"
// with one item per line (speaker, start time and text), each holding its
// speaker drop-down and its time, and after the lines the one editor that
// sits over the line being edited.

#include <QAccessibleWidget>
#include <QHash>

namespace talvoren {

class TranscriptView;

class TranscriptAccessible : public QAccessibleWidget {
 public:
  // What the parts under a line are; the line itself is `line`.
  enum class Part { line, speaker, time };

  explicit TranscriptAccessible(TranscriptView* view);
  ~TranscriptAccessible() override;

  // Registers the interface with the toolkit (once; later calls do nothing).
  static void install();

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* focusChild() const override;
  QString text(QAccessible::Text t) const override;

  // The interface of one part of `row`, made once and kept while the view lives.
  QAccessibleInterface* part(int row, Part kind) const;

 private:
  TranscriptView* view() const;

  mutable QHash<qint64, QAccessible::Id> parts_;
};

// The accessible name of a line: its speaker, its start time and its text.
QString transcriptLineName(const TranscriptView& view, int row);

}  // namespace talvoren
