// The search dialog: the user picks the kind of component, narrows it in
// the docked find form while the dialog shows the number of matching parts,
// and closes with "Show Results" or "Cancel". After "Show Results" the main
// window calls ShowResults, which stores the last count statement as the
// content of the topic "Search Results" and has the content pane show it.
//
// The dialog owns the queries the forms run (MatchingComps and MinMaxRange,
// through TEngineFindQueries, which repairs decimal commas before a
// statement opens) and MergeQuery, which the main window's part-number
// search runs its statements through. The three forms are made with the
// dialog and live as long; between showings the dialog keeps the kind, the
// docked forms with their entries and the last statements.
//
// Errors: an engine error of a count or range reaches the guarded handler
// of the event and is shown; ShowResults propagates the errors of the
// UPDATE and of the display to its caller.
//
// Threading: GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "app/search/find_engine_queries.h"
#include "engine/components/query/kolvex_query.h"

class QLabel;
class QPushButton;

namespace kestrova {

class TData;
class TFindForm;
class TGlobal;
class TRadioGroup;

class TFindComps : public QDialog {
 public:
  TFindComps(TGlobal& global, TData& data, QWidget* parent = nullptr);
  ~TFindComps() override;

  // Stores the last count statement as the content of "Search Results" and
  // displays that topic; nothing when there is no such topic.
  void ShowResults();

  // The content pane's display of a topic, by TopicId.
  std::function<void(int32_t topicId)> DisplayContent;

  // The form docked in front; null until the first kind is chosen.
  TFindForm* FindDriver() const { return FFindDriver; }
  // The queries every form's counts and ranges run through; their dataset
  // events tell an observer (a timing harness) when each statement opens.
  TEngineFindQueries& Queries() { return FQueries; }

  kolvex::TKolvexQuery MergeQuery{nullptr};

  TRadioGroup* CompsRadioGroup;
  QPushButton* BtnNewSearch;
  QWidget* PanComp;
  QLabel* LabCompCount;
  QPushButton* BtnQueryNow;
  QPushButton* BtnShowResults;
  QPushButton* BtnCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void RadioCompTypeChange();
  void BtnNewSearchClick();
  void BtnQueryNowClick();
  void ShowCount();

  TGlobal& FGlobal;
  TData& FData;
  TEngineFindQueries FQueries;
  std::string FCountCaption = "0";
  // Op amps, comparators, buffers: the order of the radio group's items.
  std::array<TFindForm*, 3> FForms{};
  TFindForm* FFindDriver = nullptr;
};

}  // namespace kestrova
