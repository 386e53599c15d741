// "Options": an empty dialog with OK and Cancel, offered in editor mode.
#pragma once

#include <QDialog>

namespace kestrova {

class TOptions : public QDialog {
 public:
  explicit TOptions(QWidget* parent = nullptr);
};

}  // namespace kestrova
