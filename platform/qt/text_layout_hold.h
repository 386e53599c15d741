// Holds back a rich-text editor's layout while its window settles its
// first sizes: the window's first showing resizes a pane several times
// (its layouts, the splitters' bars, a scroll bar appearing and going),
// and the editor would lay its whole document out again at each width. While
// held, the document has no page width (it is not laid out at all) and the
// editor's resizes are noted, not acted on; when the hold ends the document
// is laid out once, at the size the editor has then.
//
// Lifetime: the editor must outlive the hold. Threading: GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QTextEdit;

namespace kestrova {

class TTextLayoutHold : public QObject {
 public:
  explicit TTextLayoutHold(QTextEdit& editor);
  ~TTextLayoutHold() override;
  TTextLayoutHold(const TTextLayoutHold&) = delete;
  TTextLayoutHold& operator=(const TTextLayoutHold&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QTextEdit> FEditor;
};

}  // namespace kestrova
