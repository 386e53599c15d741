// The GUI-free core shared by the three find forms (op amps, comparators,
// buffers): the state of a form's criterion controls, the SQL lines they
// make, the count of matching parts and the value range of the criterion in
// focus.
//
// Controls are named as the form names its widgets ("EditSlewRate",
// "BtnSlewRateOper", "ChkQgrade"); a form's widgets forward their events to
// the handler operations below and show the state and outputs afterwards.
//
// Statement: the base line ("select * from opamps"), the lines of every
// criterion whose controls are set, in the form's build order, then
// "order by". A criterion's line goes to FocusedItemSQL while its edit (or
// either edit of a pair) has the focus, else to QuerySQL; the count runs
// QuerySQL, FocusedItemSQL and "order by compname"; the range of the focused
// criterion runs QuerySQL only, so it spans the parts that match all other
// criteria. Key words: each line opens with "where " or "and " as the lines
// built before it say; assembly settles them again in the order the lines
// are run, so the first condition after a base line without "where " reads
// "where " and every later one "and " whatever the build order.
//
// Flags: bFindParamsModified says the criteria changed since the last count
// (only a count that ran clears it); while bSkipQuery is set no count runs.
// A conversion that failed (not a number, or a number no statement holds)
// counts as 0 in its line and sets the conversion flag; the count caption is
// then "0".
//
// Errors: engine errors of the back end propagate out of the handler that
// ran the statement; the count caption and the flags keep their values then.
// The bias current is read apart: a text that is not a number there raises
// kolvex::EConvertError out of every build (the count or range under way
// stops, the caption and both flags keep their values) until it is mended.
// Unknown control names are programming errors (std::invalid_argument).
// Threading: GUI thread only.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/search/find_queries.h"

namespace kestrova {

inline constexpr char kWhereWord[] = "where ";
inline constexpr char kMinimumCaption[] = "Minimum value:";
inline constexpr char kMaximumCaption[] = "Maximum value:";
inline constexpr char kSupplyVoltageMessage[] =
    "You must fill in both Supply Voltage fields before proceeding.";
inline constexpr char kEnterKey = 13;

// Which labels of a range panel a range fills.
enum class TRangeKind { MinimumOnly = 0, MaximumOnly = 1, Both = 2 };
// The page a range panel (or a Clear button) lies on.
enum class TRangePage { AC, DC };

// The four captions of one range panel.
struct TRangePanel {
  std::string MinLabel, MinValue, MaxLabel, MaxValue;
  bool operator==(const TRangePanel&) const = default;
};

// A check box and the condition it adds when ticked.
struct TBoxCondition {
  std::string_view Box;
  std::string_view Condition;
};

// A numeric criterion: its edit, its operator button, and the literal that
// names its column ("sr <> null and sr ").
struct TNumericCriterion {
  std::string_view Edit;
  std::string_view Operator;
  std::string_view Literal;
};

// What entering an edit shows: the range of Column (a table column or a
// derived one), each value followed by " " and Units. NeededSupply, when
// not empty, is the supply edit that must hold text first; without it the
// supply message shows in place of a range.
struct TEditRange {
  std::string_view Edit;
  std::string_view Column;
  std::string_view Units;
  TRangeKind Kind;
  TRangePage Page;
  std::string_view NeededSupply = {};
};

// An operator button ("<=" / ">=") or a sign button ("-" / "+"), the edit
// it gives the focus to, and its caption at creation.
struct TOperatorButton {
  std::string_view Button;
  std::string_view Edit;
  std::string_view Initial;
};

// A Clear button: the captions its operators go back to, the edits it
// empties, and the page whose range panel its focus clears (none for the
// buttons off the AC and DC pages).
struct TClearAction {
  std::string_view Button;
  std::vector<std::pair<std::string_view, std::string_view>> Operators;
  std::vector<std::string_view> Edits;
  std::optional<TRangePage> Page;
};

// A form's controls and their handlers, as data.
struct TFindLayout {
  std::string_view ComponentTable;  // "opamps", "comparators", "buffers"
  std::string_view InitialPage;
  std::string_view NewSearchPage;  // the page New Search shows: the form's first
  std::vector<std::string_view> Edits;
  // Edits whose entering marks the criteria modified (and shows no range).
  std::vector<std::string_view> EditsMarkedOnEnter;
  std::vector<TEditRange> Ranges;
  std::vector<TOperatorButton> Operators;
  std::vector<TClearAction> Clears;
  std::vector<std::pair<std::string_view, bool>> Boxes;  // box, ticked at creation
};

// What a form shares with the search dialog and the program.
struct TFindEnvironment {
  TFindQueries& Queries;
  std::string& sCompTable;    // the program's current component table
  std::string& LabCompCount;  // the dialog's count caption
  char DecimalSeparator;      // the user's
};

class TFindBase {
 public:
  virtual ~TFindBase() = default;
  TFindBase(const TFindBase&) = delete;
  TFindBase& operator=(const TFindBase&) = delete;

  // ---- The three operations -------------------------------------------------
  // Rebuilds QuerySQL and FocusedItemSQL from the controls. sFocusParam names
  // the column whose range is about to show; the focus decides alone.
  virtual void BuildQuerySQL(const std::string& sFocusParam) = 0;
  // Puts every criterion of the form back to its default, on every page
  // (a filter left on a page out of view would keep narrowing the count):
  // each box as at creation, every edit empty, every operator as its row's
  // Clear sets it. Shows the form's first page and counts once, at the end.
  void NewSearch();
  // Counts the matching parts into the count caption, unless bSkipQuery is
  // set or the criteria did not change since the last count.
  void QueryComponents();

  // ---- Handlers (what the form's widget events call) ------------------------------
  // change: an edit's text; marks the criteria modified when it differs.
  void SetEditText(std::string_view Edit, const std::string& Text);
  // The focus moves to Control (an edit, a button, the page control, or
  // empty): the edit losing it counts (exit), the control taking it shows
  // its range (an edit) or clears its page's range panel (a Clear button).
  void SetFocus(std::string_view Control);
  // key: Enter counts and is swallowed (0 returned; the form then selects
  // the edit's whole text); any other key comes back unchanged.
  char EditKeyPress(std::string_view Edit, char Key);
  // operator: toggles the caption, focuses the criterion's edit, counts.
  void OperatorClick(std::string_view Button);
  // clear: the criterion's captions and edits back to their defaults without
  // counting in between, then one count.
  void ClearClick(std::string_view Button);
  // box: a check box's state; when it changes, marks modified and counts.
  void SetBox(std::string_view Box, bool Ticked);
  // page: another page shown; its range panel is cleared and the page
  // control takes the focus.
  void PageChange(const std::string& Page);

  // ---- State -------------------------------------------------------------------------
  const std::string& EditText(std::string_view Edit) const;
  const std::string& OperatorCaption(std::string_view Button) const;
  bool BoxTicked(std::string_view Box) const;
  const std::string& FocusedControl() const { return FFocused; }
  const std::string& ActivePage() const { return FActivePage; }
  const std::vector<std::string>& QuerySQL() const { return FQuerySQL; }
  const std::vector<std::string>& FocusedItemSQL() const { return FFocusedItemSQL; }

  bool bFindParamsModified = false;
  bool bSkipQuery = false;

  // ---- Outputs the form shows -----------------------------------------------------
  TRangePanel ACRange, DCRange;
  bool bMessageInFront = false;  // the message panel lies over the DC range panel
  std::string LabMessage;
  // The SQL page's list: the last count statement (the comparator form also
  // shows each build's QuerySQL there).
  std::vector<std::string> ListSQL;

  // The lines of the count statement and of the range statement of Column,
  // as they run.
  std::vector<std::string> CountStatement() const;
  std::vector<std::string> RangeStatement(std::string_view Column) const;

 protected:
  TFindBase(const TFindEnvironment& Environment, TFindLayout Layout);

  // ---- Building blocks of BuildQuerySQL, in the order a build uses them ----------
  // V- and V+ from their edits (0 when empty or not a number), the lists
  // emptied, the component table set, BaseLine added.
  void StartBuild(std::string_view BaseLine);
  // "and " when any line built so far holds "where ", else "where ".
  std::string GetWhereOrAnd() const;
  // One line "(a or b ...)" over the ticked boxes of a group, none when no
  // box is ticked.
  void AddGroupLine(std::string_view Word, std::span<const TBoxCondition> Boxes);
  void AddFlagLines(std::span<const TBoxCondition> Flags);
  void AddPriceLine();
  void AddNumericLines(std::span<const TNumericCriterion> Criteria);
  // The supply span |V+ - V-| between vccmin and vccmax; NullTest opens the
  // first line ("vccmin <> null ").
  void AddSupplyLines(std::string_view NullTest);
  // V- becomes "0" when only V+ is typed (a single supply).
  void FillMissingSupplyMin();
  void AddTotalSupplyLines();
  // Raises kolvex::EConvertError when the entry is not a number; leaves the
  // conversion flag alone.
  void AddBiasCurrentLine();
  // A common-mode or swing window: the typed absolute limits become offsets
  // from the rails, which is how the columns hold them.
  void AddRailWindowLines(std::string_view EditMin, std::string_view EditMax,
                          std::string_view NullTest, std::string_view MinColumn,
                          std::string_view MaxColumn);

  bool EditEmpty(std::string_view Edit) const { return EditText(Edit).empty(); }

  double eSupplyVoltMin = 0;
  double eSupplyVoltMax = 0;

 private:
  // The typed text as statement text (".", the operator's band); sets or
  // clears the conversion flag.
  std::string FormatValue(std::string_view Text, std::string_view Oper);
  long double NumberOf(std::string_view Edit);
  void AddLine(std::string Line, std::initializer_list<std::string_view> Edits);

  void ShowValueRange(const TEditRange& Range);
  TRangePanel& PanelOf(TRangePage Page) { return Page == TRangePage::AC ? ACRange : DCRange; }
  std::string RangeValueText(long double Value, std::string_view Units) const;
  // The derived column's lowest and highest value; false when the supply
  // entry it needs is empty.
  bool DerivedRange(std::string_view Column, std::optional<long double>& Min,
                    std::optional<long double>& Max);
  TColumnEnds OpenColumnRange(std::string_view Column);

  std::string& EditRef(std::string_view Edit);
  void SetOperatorCaption(std::string_view Button, std::string_view Caption);

  TFindQueries& FQueries;
  std::string& FCompTable;
  std::string& FCountCaption;
  const char FDecimalSeparator;
  const TFindLayout FLayout;

  std::map<std::string, std::string, std::less<>> FEdits;
  std::map<std::string, std::string, std::less<>> FOperators;
  std::map<std::string, bool, std::less<>> FBoxes;
  std::string FFocused;
  std::string FActivePage;

  std::vector<std::string> FQuerySQL;
  std::vector<std::string> FFocusedItemSQL;
  // The most recent conversion failed; each conversion clears it first.
  bool bConvertError = false;
};

}  // namespace kestrova
