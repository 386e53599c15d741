/*
 * Runs the search dialog: three find forms share one set of queries, and the form of the chosen
 * kind is docked in PanComp. Choosing a kind docks its form and counts at once; after each event a
 * form handles, its AfterEvent callback has ShowCount copy FCountCaption to the label. The radio
 * items, kKindCaptions and FForms are matched by index alone, so their orders must agree.
 * ShowResults works from the last count statement held by FQueries, which outlives the closing of
 * the dialog.
 */
#include "app/search/forms/find_comps.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/part_number_search.h"
#include "app/search/forms/find_buffers_form.h"
#include "app/search/forms/find_comparators_form.h"
#include "app/search/forms/find_op_amps_form.h"
#include "app/search/search_statements.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/screen_cursor.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

// Used both to fill the radio group and to find the default item in FormShow, so the two cannot
// drift apart.
constexpr char kOpAmpsItem[] = "Op Amps";
// The dialog's caption for each kind, in the order of the radio group.
constexpr std::array<const char*, 3> kKindCaptions = {"Find Operational Amplifiers",
                                                      "Find Comparators", "Find Buffers"};
constexpr char kCountHint[] =
    "This shows the number of matches to the current selections. If this drops to zero, try "
    "loosening the last entry until devices re-appear.";
constexpr int kPanCompWidth = 640;
constexpr int kPanCompHeight = 430;
constexpr int kCountPointSizeStep = 4;

// Char of the user's locale that separates decimals (the bias current is
// written with it).
char UserDecimalSeparator() {
  // Only a comma is taken over. A locale with any other separator, or one longer than a single
  // character, gets a point.
  const QString point = QLocale::system().decimalPoint();
  return point.size() == 1 && point[0] == QChar(',') ? ',' : '.';
}

}  // namespace

TFindComps::TFindComps(TGlobal& global, TData& data, QWidget* parent)
    : QDialog(parent), FGlobal(global), FData(data), FQueries(kDatabaseName) {
  setObjectName("FindComps");
  setWindowTitle("Find Components");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  MergeQuery.SetDatabaseName(kDatabaseName);

  CompsRadioGroup = new TRadioGroup(this);
  CompsRadioGroup->setObjectName("CompsRadioGroup");
  CompsRadioGroup->setTitle("Components To Find:");
  CompsRadioGroup->SetColumns(3);
  CompsRadioGroup->SetItems({kOpAmpsItem, "Comparators", "Buffers"});
  CompsRadioGroup->setToolTip("Search for Op Amps, Buffers or Comparators.");
  // No item may be chosen yet: that would run RadioCompTypeChange while FForms still holds null
  // pointers.
  CompsRadioGroup->OnClick = [this](QWidget*) { RadioCompTypeChange(); };

  BtnNewSearch = new QPushButton("&New Search", this);
  BtnNewSearch->setObjectName("BtnNewSearch");
  BtnNewSearch->setToolTip("Clear current entries and start search again");
  OnClick(*BtnNewSearch, [this](QWidget*) { BtnNewSearchClick(); });

  PanComp = new QWidget(this);
  PanComp->setObjectName("PanComp");
  PanComp->setMinimumSize(kPanCompWidth, kPanCompHeight);

  auto* label2 = new QLabel("Number of parts found:", this);
  label2->setObjectName("Label2");
  label2->setToolTip(kCountHint);
  LabCompCount = new QLabel(this);
  LabCompCount->setObjectName("LabCompCount");
  LabCompCount->setToolTip(kCountHint);
  QFont countFont = LabCompCount->font();
  countFont.setBold(true);
  countFont.setPointSize(countFont.pointSize() + kCountPointSizeStep);
  LabCompCount->setFont(countFont);

  BtnQueryNow = new QPushButton("Query Now", this);
  BtnQueryNow->setObjectName("BtnQueryNow");
  BtnQueryNow->setEnabled(false);
  BtnQueryNow->setVisible(false);
  OnClick(*BtnQueryNow, [this](QWidget*) { BtnQueryNowClick(); });
  BtnShowResults = new QPushButton("&Show Results", this);
  BtnShowResults->setObjectName("BtnShowResults");
  BtnShowResults->setToolTip("Click here to display the list of resulting matches.");
  connect(BtnShowResults, &QPushButton::clicked, this, &QDialog::accept);
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in the forms' edits counts; no button is the default one.
  for (QPushButton* button : {BtnNewSearch, BtnQueryNow, BtnShowResults, BtnCancel})
    button->setAutoDefault(false);

  auto* top = new QHBoxLayout;
  top->addWidget(CompsRadioGroup, 1);
  top->addWidget(BtnNewSearch, 0, Qt::AlignBottom);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(label2);
  bottom->addWidget(LabCompCount);
  bottom->addStretch();
  bottom->addWidget(BtnQueryNow);
  bottom->addWidget(BtnShowResults);
  bottom->addWidget(BtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(PanComp, 1);
  layout->addLayout(bottom);

  // The separator is determined once, here; a later change of the system locale does not reach the
  // forms.
  const TFindEnvironment environment{FQueries, FGlobal.sCompTable, FCountCaption,
                                     UserDecimalSeparator()};
  FForms = {new TFindOpAmpsForm(environment, this), new TFindComparatorsForm(environment, this),
            new TFindBuffersForm(environment, this)};
  for (TFindForm* form : FForms) {
    // Docked when its kind is first chosen.
    form->hide();
    // Set after the form's constructor has done its first refresh, which is why ShowCount is
    // called once by hand below the loop.
    form->AfterEvent = [this] { ShowCount(); };
    form->EnableQueryNow = [this] { BtnQueryNow->setEnabled(true); };
    // Asked each time the form is shown, so a changed option shows or hides the SQL page at the
    // next showing.
    form->EditorMode = [this] { return FGlobal.Options.bEditorMode; };
  }
  ShowCount();
}

// Left to Qt, the forms would be deleted as child widgets only after the members, FQueries among
// them, are gone. Deleting a child here also takes it off its parent, so it is not deleted twice.
TFindComps::~TFindComps() {
  // The forms' cores run their statements through FQueries: they go first.
  for (TFindForm* form : FForms) delete form;
}

void TFindComps::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFindComps::FormShow() {
  // Later showings keep the kind chosen before; only the first finds -1.
  if (CompsRadioGroup->ItemIndex() != -1) return;
  const int index = CompsRadioGroup->IndexOf(kOpAmpsItem);
  // Choosing the item runs RadioCompTypeChange.
  if (index >= 0) CompsRadioGroup->SetItemIndex(index);
}

// The index selects form and caption together: 1 gives the comparator form and "Find Comparators".
void TFindComps::RadioCompTypeChange() {
  const int index = CompsRadioGroup->ItemIndex();
  if (index < 0) return;
  const THourglassGuard hourglass;
  FFindDriver = FForms[static_cast<std::size_t>(index)];
  setWindowTitle(kKindCaptions[static_cast<std::size_t>(index)]);
  EmbedForm(*PanComp, FFindDriver);
  // The count label always belongs to the form in front.
  FFindDriver->Handle([this] {
    // Switching the kind changes no entry of the form, so the flag is set by hand before the
    // query.
    FFindDriver->Driver().bFindParamsModified = true;
    FFindDriver->Driver().QueryComponents();
  });
}

void TFindComps::BtnNewSearchClick() {
  // Before a kind is chosen there is nothing to clear. Afterwards only the form in front is reset;
  // the others keep their entries.
  if (FFindDriver == nullptr) return;
  const THourglassGuard hourglass;
  FFindDriver->Handle([this] { FFindDriver->Driver().NewSearch(); });
}

void TFindComps::BtnQueryNowClick() {
  FForms[0]->Handle([this] { FForms[0]->Driver().QueryComponents(); });
  BtnQueryNow->setEnabled(false);
}

void TFindComps::ShowCount() { LabCompCount->setText(QStringFrom1252(FCountCaption)); }

void TFindComps::ShowResults() {
  // Looked up first, so that without the topic nothing is written or displayed.
  const std::optional<int32_t> topicId = LocateSearchResultsTopic(FData);
  if (!topicId) return;
  // All forms count through FQueries, but choosing a kind counts again, so the last statement
  // belongs to the form in front. The update comes before the display, and an error in it skips
  // the display.
  FData.DBKestrova.Execute(SearchResultsUpdateStatement(FQueries.CountLines()));
  // The callback is optional; calling an empty std::function would throw.
  if (DisplayContent) DisplayContent(*topicId);
}

}  // namespace kestrova
