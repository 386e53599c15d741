/*
 * Fills a three-column list once, in the constructor, from the data module's tables. The rows are
 * a snapshot: a table opened or closed later does not change them.
 */
#include "app/shell/forms/open_tables_window.h"

#include <QHeaderView>
#include <QStatusBar>
#include <QTreeWidget>

#include "app/shell/data_module.h"
#include "app/shell/global.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TOpenTablesWindow::TOpenTablesWindow(const TGlobal& global, TData& data) {
  setObjectName("MainWindow");
  setWindowTitle(QStringFrom1252(kProgramName));
  auto* tables = new QTreeWidget(this);
  tables->setObjectName("OpenTables");
  tables->setRootIsDecorated(false);
  tables->setHeaderLabels({"Table", "State", "Rows"});
  const std::pair<const char*, kolvex::TKolvexTable*> entries[] = {
      {"Topics", &data.Topics},       {"Documents", &data.Documents},
      {"Templates", &data.Templates}, {"CompTypes", &data.CompTypes},
      {"Buffers", &data.Buffers},     {"Comparators", &data.Comparators},
      {"OpAmps", &data.OpAmps},       {"Merged", &data.Merged},
  };
  for (const auto& [name, table] : entries) {
    // The row count is asked only of an open table; a closed one gets a blank cell, which keeps it
    // distinct from an open table with 0 rows.
    const bool open = table->Active();
    auto* item = new QTreeWidgetItem(
        tables, {name, open ? "open" : "closed", open ? QString::number(table->RecordCount()) : ""});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  tables->header()->setStretchLastSection(false);
  tables->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Must follow the call for all sections, which would otherwise set column 0 back to its
  // content's width.
  tables->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  setCentralWidget(tables);
  statusBar()->showMessage("Data: " + QStringFrom1252(global.sDataFolder));
  resize(640, 400);
}

void TOpenTablesWindow::BringToFront() {
  // Only the minimised bit is cleared, so a maximised window comes back maximised.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace kestrova
