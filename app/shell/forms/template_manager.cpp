/*
 * Lists the templates and runs the commands on them, with lTempId as the state they share.
 * Selecting an item writes its id there, Edit, Delete and Copy take the template from it, and a
 * reload uses it to find the item to select again. A command therefore sets or keeps lTempId
 * first, then reloads the list, then refreshes the buttons.
 */
#include "app/shell/forms/template_manager.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/forms/copy_template.h"
#include "app/shell/forms/edit_template.h"
#include "app/shell/template_catalog.h"
#include "platform/dataset/field.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

constexpr char kDeleteTemplateQuestion[] = "Delete this template?";
constexpr int kTemplateIdRole = Qt::UserRole;

}  // namespace

// Keeps references to the data and the two sub-dialogs, which must outlive this dialog. The
// widgets are its children and are deleted with it.
TTemplateManager::TTemplateManager(TData& data, TEditTemplate& editTemplate, TCopyTemplate& copyTemplate,
                                   QWidget* parent)
    : QDialog(parent),
      ListTemps(new QListWidget(this)),
      BtnNew(new QPushButton("&New", this)),
      BtnDelete(new QPushButton("&Delete", this)),
      BtnEdit(new QPushButton("&Edit", this)),
      BtnCopy(new QPushButton("C&opy", this)),
      FData(data),
      FEditTemplate(editTemplate),
      FCopyTemplate(copyTemplate) {
  setWindowTitle("Manage Templates");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Templates", this), 0, 0);
  layout->addWidget(ListTemps, 1, 0, 6, 1);
  auto* close = new QPushButton("&Close", this);
  int row = 1;
  // The buttons fill rows 1 to 5, which leaves row at 6. The list spans rows 1 to 6, so the
  // stretch given to row 6 makes the list grow while the buttons stay together at the top.
  for (QPushButton* button : {close, BtnNew, BtnDelete, BtnEdit, BtnCopy}) layout->addWidget(button, row++, 1);
  layout->setRowStretch(row, 1);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  OnClick(*BtnNew, [this](QWidget*) { BtnNewClick(); });
  OnClick(*BtnDelete, [this](QWidget*) { BtnDeleteClick(); });
  OnClick(*BtnEdit, [this](QWidget*) { BtnEditClick(); });
  OnClick(*BtnCopy, [this](QWidget*) { BtnCopyClick(); });
  // A click or a key that selects another template: the commands follow
  // the selection, however it moved.
  connect(ListTemps, &QListWidget::itemSelectionChanged, this, [this] { RunGuarded([this] { ListTempsClick(); }); });
  connect(ListTemps, &QListWidget::itemDoubleClicked, this, [this] {
    RunGuarded([this] {
      // Takes the id from the selection first, because BtnEditClick works on lTempId and not on
      // the item clicked.
      ListTempsClick();
      BtnEditClick();
    });
  });
}

void TTemplateManager::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded([this] {
    LoadTemplateList();
    UpdateButtons();
  });
}

void TTemplateManager::LoadTemplateList() {
  // Read before clear(), which resets it. After deleting the last of three templates it is 2, two
  // items remain, and the clamp to 0..1 selects row 1. With no earlier row it is -1, which becomes
  // 0.
  const int previousRow = ListTemps->currentRow();
  ListTemps->clear();
  QListWidgetItem* current = nullptr;
  for (const TTemplateItem& item : kestrova::LoadTemplateList(FData)) {
    auto* listItem = new QListWidgetItem(QStringFrom1252(item.TemplateName), ListTemps);
    listItem->setData(kTemplateIdRole, item.TemplateId);
    if (item.TemplateId == lTempId) current = listItem;
  }
  // The template last worked on stays selected; when it is gone (deleted,
  // or none yet), the one now in its row, so that the current template is
  // always the selected one that the commands act on.
  if (current == nullptr && ListTemps->count() > 0)
    current = ListTemps->item(std::clamp(previousRow, 0, ListTemps->count() - 1));
  // Selecting the item also runs ListTempsClick through the selection signal, so lTempId takes the
  // id of the row that was fallen back on.
  if (current != nullptr) ListTemps->setCurrentItem(current);
}

void TTemplateManager::UpdateButtons() {
  const bool selected = !ListTemps->selectedItems().isEmpty();
  for (QPushButton* button : {BtnCopy, BtnEdit, BtnDelete}) button->setEnabled(selected);
}

void TTemplateManager::ListTempsClick() {
  const QList<QListWidgetItem*> selected = ListTemps->selectedItems();
  // An empty selection leaves lTempId alone, so emptying the list for a reload does not lose the
  // template to select again.
  if (!selected.isEmpty()) lTempId = selected.front()->data(kTemplateIdRole).toInt();
  UpdateButtons();
}

void TTemplateManager::BtnEditClick() {
  if (!LocateTemplate(FData, lTempId)) return;
  CenterSubform(*this, FEditTemplate);
  ExecModal(FEditTemplate);
  LoadTemplateList();
  UpdateButtons();
}

void TTemplateManager::BtnNewClick() {
  FData.Templates.Append();
  CenterSubform(*this, FEditTemplate);
  // The accepted row's id must be in lTempId before the reload, which then selects the new
  // template. After a cancel the id is unchanged and the earlier template is selected again.
  if (ExecModal(FEditTemplate) == QDialog::Accepted)
    lTempId = FData.Templates.FieldByName("TemplateId")->AsInteger();
  LoadTemplateList();
  UpdateButtons();
}

void TTemplateManager::BtnDeleteClick() {
  if (MessageBox(kDeleteTemplateQuestion, kProgramName, TMessageIcon::Question, mbYes | mbNo,
                 /*defaultButton=*/mbNo) != mbYes) return;
  // The table is positioned by id first, and nothing is deleted when the row is not found; the
  // reload then just drops the stale item.
  if (LocateTemplate(FData, lTempId)) FData.Templates.Delete();
  LoadTemplateList();
  UpdateButtons();
}

void TTemplateManager::BtnCopyClick() {
  const QList<QListWidgetItem*> selected = ListTemps->selectedItems();
  if (selected.isEmpty()) return;
  FCopyTemplate.SetSourceTemplate(lTempId, QStringTo1252(selected.front()->text()));
  CenterSubform(*this, FCopyTemplate);
  // lTempId is not changed here, so the reload selects the source template again.
  if (ExecModal(FCopyTemplate) == QDialog::Accepted) LoadTemplateList();
  UpdateButtons();
}

}  // namespace kestrova
