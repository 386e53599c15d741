// A splitter of two panes whose bar keeps its place as a percentage of the
// splitter's extent: resizing the splitter moves the bar with it, dragging
// the bar sets a new percentage. A locked splitter cannot be dragged.
// Hiding a pane gives the other the whole extent; showing it again puts the
// bar back at the percentage.
#pragma once

#include <QSplitter>

namespace kestrova {

class TPercentSplitter : public QSplitter {
 public:
  // orientation Qt::Horizontal puts the panes side by side (an upright bar).
  TPercentSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  QWidget& UpperLeft() { return *widget(0); }
  QWidget& LowerRight() { return *widget(1); }

  // Percent of the extent given to the first pane, 0 to 100.
  int Percent() const { return FPercent; }
  void SetPercent(int percent);
  bool Locked() const { return FLocked; }
  void SetLocked(bool locked);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceBar();
  // Pixels shared by the panes.
  int Extent() const;

  int FPercent = 50;
  bool FLocked = false;
  bool FPlacing = false;
};

}  // namespace kestrova
