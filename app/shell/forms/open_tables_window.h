// The program's window until the main window with its panes exists: caption
// "Kestrova", the tables of the data module with whether each is open and
// its rows, and the data folder in the status bar.
#pragma once

#include <QMainWindow>

namespace kestrova {

class TData;
class TGlobal;

class TOpenTablesWindow : public QMainWindow {
 public:
  TOpenTablesWindow(const TGlobal& global, TData& data);

  // Shows the window in front of others, restored if it was minimised.
  void BringToFront();
};

}  // namespace kestrova
