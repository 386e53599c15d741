/*
 * Turns the state of a find form's controls into SQL lines, runs them through TFindQueries, and
 * shows the results as a count caption or a range panel. Handlers change the control maps and mark
 * bFindParamsModified, then QueryComponents has the form's BuildQuerySQL rebuild the lines and
 * counts. Entering an edit also rebuilds them, then reads the lowest and highest value of its
 * column. StartBuild has to come first in a build, because it empties the two line lists and reads
 * the supply voltages that later blocks use. FFocused decides which list a criterion's line joins,
 * so it must be current before a build starts.
 */
#include "app/search/find_base.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "app/search/search_values.h"
#include "engine/core/text/text_formats.h"

namespace kestrova {

namespace {

// StartBuild reads both supply edits by these names, so a layout has to list them or EditText
// throws.
constexpr std::string_view kSupplyMinEdit = "EditSupplyVoltMin";
constexpr std::string_view kSupplyMaxEdit = "EditSupplyVoltMax";
constexpr std::string_view kPageControl = "NbkFindDriver";
// PageChange compares the page it is given with these two names to choose the range panel to
// clear.
constexpr std::string_view kAcPage = "AC Parameters";
constexpr std::string_view kDcPage = "DC Parameters";
// Digits of a value in a range panel.
constexpr int kRangeValueDigits = 7;
constexpr int kRangeLowestFixedExponent = -5;
// The bias current is typed in picoamperes and stored in amperes.
constexpr long double kAmperesPerPicoampere = 1e-12L;
// One picoampere is the twelfth decimal of an ampere, so 18 decimals keep six decimals of a
// picoampere.
constexpr int kBiasCurrentDecimals = 18;
// A sign, the integer digits of the largest double, the point, the decimals.
constexpr std::size_t kBiasCurrentTextRoom = 1 + DBL_MAX_10_EXP + 1 + 1 + kBiasCurrentDecimals;
constexpr std::string_view kNotAFloatPattern = "'%s' is not a valid float";

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  // substr cuts at the end of Text, so a Text shorter than Prefix compares unequal and does not
  // throw.
  return Text.substr(0, Prefix.size()) == Prefix;
}

// " or " when the group's word is already in Line: every condition of a
// group holds it, so only the first condition goes without.
std::string GetOrPrefix(std::string_view Line, std::string_view GroupWord) {
  // Line must hold nothing but the key word, "(" and the group's own conditions. With "type", the
  // line "where (" gives an empty prefix, and once "typevf" is in it the next condition gets " or
  // ".
  return Line.find(GroupWord) != std::string_view::npos ? " or " : "";
}

std::string TrimBlanks(std::string_view Text) {
  const std::size_t first = Text.find_first_not_of(' ');
  // Text that is empty or all spaces has to leave here: substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return std::string(Text.substr(first, Text.find_last_not_of(' ') - first + 1));
}

// Settles the key word that opens each condition line in the order the
// lines run: "where " for the first condition after a base line without
// it, "and " for every other.
std::vector<std::string> SettleKeyWords(std::vector<std::string> Lines) {
  // The base line is searched as a whole, because a "where " in it stands after the table name and
  // not at its start.
  bool whereSeen = !Lines.empty() && Lines.front().find(kWhereWord) != std::string::npos;
  // Starts at 1, so the base line itself is not rewritten.
  for (std::size_t i = 1; i < Lines.size(); ++i) {
    std::string& line = Lines[i];
    std::size_t wordLength = 0;
    if (StartsWith(line, kWhereWord))
      wordLength = std::string_view(kWhereWord).size();
    else if (StartsWith(line, "and "))
      wordLength = std::string_view("and ").size();
    // Lines without a key word, such as "order by compname", pass unchanged and do not count as a
    // condition.
    if (wordLength == 0) continue;
    // Only the opening word is replaced; an "and " further inside a line stays. If "and b" now
    // runs before "where a", they become "where b" and "and a".
    line.replace(0, wordLength, whereSeen ? "and " : kWhereWord);
    whereSeen = true;
  }
  return Lines;
}

// The columns a range computes from others and the supply entries.
bool IsDerivedColumn(std::string_view Column) {
  // Two of these, vccmin and vccmax, are also table columns. DerivedRange reads those through
  // OpenColumnRange directly, so the derived meaning applies only to the name in a TEditRange.
  for (const std::string_view derived :
       {"vccmin", "vccmax", "tsvrmin", "tsvrmax", "cmvr-", "cmvr+", "vout-", "vout+"})
    if (Column == derived) return true;
  return false;
}

}  // namespace

// The environment's references and the characters behind the layout's string_views are not copied,
// so they must outlive the form. The maps take their names from the layout here, and no later code
// adds or removes one. FActivePage reads FLayout, so FLayout has to stay declared before it.
TFindBase::TFindBase(const TFindEnvironment& Environment, TFindLayout Layout)
    : FQueries(Environment.Queries),
      FCompTable(Environment.sCompTable),
      FCountCaption(Environment.LabCompCount),
      FDecimalSeparator(Environment.DecimalSeparator),
      FLayout(std::move(Layout)),
      FActivePage(FLayout.InitialPage) {
  for (const std::string_view edit : FLayout.Edits) FEdits.emplace(edit, std::string());
  for (const TOperatorButton& button : FLayout.Operators)
    FOperators.emplace(button.Button, std::string(button.Initial));
  for (const auto& [box, ticked] : FLayout.Boxes) FBoxes.emplace(box, ticked);
}

// ---- Count and range --------------------------------------------------------------

void TFindBase::QueryComponents() {
  if (bSkipQuery || !bFindParamsModified) return;
  BuildQuerySQL("");
  std::vector<std::string> statement = CountStatement();
  // Filled before the statement runs, so if OpenCount throws, the list holds the statement that
  // failed.
  ListSQL = statement;
  const int32_t count = FQueries.OpenCount(statement);
  FCountCaption = bConvertError ? "0" : std::to_string(count);
  // Reached only when the build and the count did not throw; after an error the flag stays set and
  // the next event counts again.
  bFindParamsModified = false;
}

std::vector<std::string> TFindBase::CountStatement() const {
  std::vector<std::string> lines = FQuerySQL;
  // The focused lines were built in between the others but run after them, so the key words can be
  // settled only once both lists are joined.
  lines.insert(lines.end(), FFocusedItemSQL.begin(), FFocusedItemSQL.end());
  lines.push_back("order by compname");
  return SettleKeyWords(std::move(lines));
}

std::vector<std::string> TFindBase::RangeStatement(std::string_view Column) const {
  std::vector<std::string> lines = FQuerySQL;
  // GetWhereOrAnd also looks at the focused lines, which this statement leaves out. If the only
  // "where " is there, this line opens with "and " until SettleKeyWords makes it "where ". The
  // null test keeps parts without a value from becoming an end of the ordered range.
  lines.push_back(GetWhereOrAnd() + std::string(Column) + " <> null");
  lines.push_back("order by " + std::string(Column));
  return SettleKeyWords(std::move(lines));
}

TColumnEnds TFindBase::OpenColumnRange(std::string_view Column) {
  return FQueries.OpenRange(RangeStatement(Column), std::string(Column));
}

void TFindBase::ShowValueRange(const TEditRange& Range) {
  bMessageInFront = false;
  ACRange = {};
  DCRange = {};
  // Rebuilds after the focus has moved, so the lines of the edit just entered are in
  // FFocusedItemSQL and do not narrow its own range.
  BuildQuerySQL(std::string(Range.Column));
  std::optional<long double> min, max;
  if (IsDerivedColumn(Range.Column)) {
    // Both panels were emptied above, so an early return leaves no values of an earlier edit on
    // view.
    if (!DerivedRange(Range.Column, min, max)) return;
  } else {
    const TColumnEnds ends = OpenColumnRange(Range.Column);
    if (!ends.HasRows) return;
    min = ends.First;
    max = ends.Last;
    // Reverses the scaling in AddBiasCurrentLine: a stored 2e-12 shows as 2. An end without a
    // value is skipped.
    if (Range.Column == "ibstd") {
      if (min) *min /= kAmperesPerPicoampere;
      if (max) *max /= kAmperesPerPicoampere;
    }
  }
  TRangePanel& panel = PanelOf(Range.Page);
  // Label and value are set together, so an end without a value gets no caption either.
  if (min && Range.Kind != TRangeKind::MaximumOnly) {
    panel.MinLabel = kMinimumCaption;
    panel.MinValue = RangeValueText(*min, Range.Units);
  }
  if (max && Range.Kind != TRangeKind::MinimumOnly) {
    panel.MaxLabel = kMaximumCaption;
    panel.MaxValue = RangeValueText(*max, Range.Units);
  }
}

bool TFindBase::DerivedRange(std::string_view Column, std::optional<long double>& Min,
                             std::optional<long double>& Max) {
  // Without a matching part a column reads as 0, so the supply offset shows
  // alone.
  const auto lowest = [this](std::string_view column) {
    return OpenColumnRange(column).First.value_or(0);
  };
  const auto highest = [this](std::string_view column) {
    return OpenColumnRange(column).Last.value_or(0);
  };
  // Each of these is computed from one typed rail; vccmin, the range for V-, needs V+ and vccmax
  // needs V-. The tsvr columns need neither.
  const bool needsMin = Column == "vccmax" || Column == "cmvr-" || Column == "vout-";
  const bool needsMax = Column == "vccmin" || Column == "cmvr+" || Column == "vout+";
  if ((needsMin && EditEmpty(kSupplyMinEdit)) || (needsMax && EditEmpty(kSupplyMaxEdit)))
    return false;
  if (Column == "vccmin") {
    // The V- that keeps the span within each part's limits, for the V+ typed.
    const long double highestMax = highest("vccmax");
    const long double lowestMin = lowest("vccmin");
    // The larger limit gives the lower end. With V+ at 5 and parts spanning 3 to 36, V- may run
    // from 5 - 36 = -31 to 5 - 3 = 2.
    Min = eSupplyVoltMax - highestMax;
    Max = eSupplyVoltMax - lowestMin;
  } else if (Column == "vccmax" || Column == "tsvrmin" || Column == "tsvrmax") {
    // V+ is V- plus the span: with V- at -5 and limits 3 and 36, it runs from -2 to 31. The tsvr
    // columns are spans themselves, so their offset is 0.
    const long double offset = Column == "vccmax" ? eSupplyVoltMin : 0.0;
    const long double lowestMin = lowest("vccmin");
    const long double highestMax = highest("vccmax");
    Min = offset + lowestMin;
    Max = offset + highestMax;
  } else {
    // A window limit stored relative to its rail.
    const bool lower = Column == "cmvr-" || Column == "vout-";
    const std::string_view stored = Column == "cmvr-"   ? "vinmin"
                                    : Column == "cmvr+" ? "vinmax"
                                    : Column == "vout-" ? "voutmin"
                                                        : "voutmax";
    // Turns stored offsets back into absolute voltages, the reverse of AddRailWindowLines: a
    // vinmin of 0.5 with V- at -5 shows as -4.5.
    const long double rail = lower ? eSupplyVoltMin : eSupplyVoltMax;
    const TColumnEnds ends = OpenColumnRange(stored);
    Min = ends.First.value_or(0) + rail;
    Max = ends.Last.value_or(0) + rail;
  }
  return true;
}

std::string TFindBase::RangeValueText(long double Value, std::string_view Units) const {
  std::string text =
      kolvex::FloatToGeneralText(Value, kRangeValueDigits, kRangeLowestFixedExponent);
  // Runs before the units are added, so a point in Units would stay as it is.
  std::replace(text.begin(), text.end(), '.', FDecimalSeparator);
  return text + " " + std::string(Units);
}

// ---- Handlers ------------------------------------------------------------------------

void TFindBase::SetEditText(std::string_view Edit, const std::string& Text) {
  std::string& text = EditRef(Edit);
  // Setting the same text again leaves the flag alone and so causes no new count. A changed text
  // is not counted here either; that waits for Enter, for the edit to lose the focus, or for
  // another handler.
  if (text == Text) return;
  text = Text;
  bFindParamsModified = true;
}

void TFindBase::SetFocus(std::string_view Control) {
  // Without a change of focus there is no exit count and the range is not read again, as when an
  // operator is clicked while its edit has the focus.
  if (Control == FFocused) return;
  // Has to be read before FFocused changes, while the count has to follow the change, so that the
  // edit just left has its lines in FQuerySQL.
  const bool leftAnEdit = FEdits.contains(FFocused);
  FFocused = Control;
  if (leftAnEdit) QueryComponents();

  const auto& marked = FLayout.EditsMarkedOnEnter;
  // Makes the next exit count even if the text was not changed.
  if (std::find(marked.begin(), marked.end(), Control) != marked.end())
    bFindParamsModified = true;
  for (const TEditRange& range : FLayout.Ranges) {
    if (range.Edit != Control) continue;
    if (!range.NeededSupply.empty() && EditEmpty(range.NeededSupply)) {
      // ShowValueRange lowers this flag again when a range can be shown.
      bMessageInFront = true;
      LabMessage = kSupplyVoltageMessage;
    } else {
      ShowValueRange(range);
    }
  }
  for (const TClearAction& clear : FLayout.Clears)
    if (clear.Button == Control && clear.Page) PanelOf(*clear.Page) = {};
}

char TFindBase::EditKeyPress(std::string_view Edit, char Key) {
  // Called for its check alone: an unknown edit name throws whatever the key.
  EditRef(Edit);
  if (Key != kEnterKey) return Key;
  QueryComponents();
  return 0;
}

void TFindBase::OperatorClick(std::string_view Button) {
  const auto found = std::find_if(FLayout.Operators.begin(), FLayout.Operators.end(),
                                  [Button](const TOperatorButton& b) { return b.Button == Button; });
  if (found == FLayout.Operators.end())
    throw std::invalid_argument("no operator button " + std::string(Button));
  // Needs no check for end(): the constructor filled FOperators from the same layout entries that
  // were just searched.
  std::string& caption = FOperators.find(Button)->second;
  // The kind of button is judged by its initial caption, since the current one changes with each
  // click.
  const bool signButton = found->Initial == "-" || found->Initial == "+";
  if (signButton)
    caption = caption == "-" ? "+" : "-";
  else
    caption = caption == "<=" ? ">=" : "<=";
  SetFocus(found->Edit);
  // Marked after SetFocus, because the exit count there may clear the flag, and the count below
  // would then be skipped.
  bFindParamsModified = true;
  QueryComponents();
}

void TFindBase::ClearClick(std::string_view Button) {
  const auto found = std::find_if(FLayout.Clears.begin(), FLayout.Clears.end(),
                                  [Button](const TClearAction& c) { return c.Button == Button; });
  if (found == FLayout.Clears.end())
    throw std::invalid_argument("no Clear button " + std::string(Button));
  bSkipQuery = true;
  // Captions do not mark the criteria modified. If all these edits were empty already and nothing
  // else is pending, the closing QueryComponents runs no statement.
  for (const auto& [button, caption] : found->Operators) SetOperatorCaption(button, caption);
  for (const std::string_view edit : found->Edits) SetEditText(edit, "");
  bSkipQuery = false;
  QueryComponents();
}

void TFindBase::NewSearch() {
  // SetBox counts on each change, so without this flag every box put back would run its own
  // statement.
  bSkipQuery = true;
  // Set directly and not through PageChange, so the focus and the range panels stay as they are.
  FActivePage = FLayout.NewSearchPage;
  for (const auto& [box, ticked] : FLayout.Boxes) SetBox(box, ticked);
  for (const std::string_view edit : FLayout.Edits) SetEditText(edit, "");
  for (const TOperatorButton& button : FLayout.Operators)
    SetOperatorCaption(button.Button, button.Initial);
  // Runs after the initial captions are set, so where a Clear action names an operator, its
  // caption wins.
  for (const TClearAction& clear : FLayout.Clears)
    for (const auto& [button, caption] : clear.Operators) SetOperatorCaption(button, caption);
  bSkipQuery = false;
  QueryComponents();
}

void TFindBase::SetOperatorCaption(std::string_view Button, std::string_view Caption) {
  const auto found = FOperators.find(Button);
  if (found == FOperators.end())
    throw std::invalid_argument("no operator button " + std::string(Button));
  found->second = Caption;
}

void TFindBase::SetBox(std::string_view Box, bool Ticked) {
  const auto found = FBoxes.find(Box);
  if (found == FBoxes.end()) throw std::invalid_argument("no check box " + std::string(Box));
  if (found->second == Ticked) return;
  found->second = Ticked;
  bFindParamsModified = true;
  QueryComponents();
}

void TFindBase::PageChange(const std::string& Page) {
  FActivePage = Page;
  // Cleared here because SetFocus returns at once when the page control already has the focus.
  // Other pages have no panel to clear.
  if (Page == kAcPage) ACRange = {};
  if (Page == kDcPage) DCRange = {};
  SetFocus(kPageControl);
}

// ---- State ---------------------------------------------------------------------------

std::string& TFindBase::EditRef(std::string_view Edit) {
  const auto found = FEdits.find(Edit);
  if (found == FEdits.end()) throw std::invalid_argument("no edit " + std::string(Edit));
  return found->second;
}

const std::string& TFindBase::EditText(std::string_view Edit) const {
  const auto found = FEdits.find(Edit);
  if (found == FEdits.end()) throw std::invalid_argument("no edit " + std::string(Edit));
  return found->second;
}

const std::string& TFindBase::OperatorCaption(std::string_view Button) const {
  const auto found = FOperators.find(Button);
  if (found == FOperators.end())
    throw std::invalid_argument("no operator button " + std::string(Button));
  return found->second;
}

bool TFindBase::BoxTicked(std::string_view Box) const {
  const auto found = FBoxes.find(Box);
  if (found == FBoxes.end()) throw std::invalid_argument("no check box " + std::string(Box));
  return found->second;
}

// ---- Building blocks -----------------------------------------------------------------

std::string TFindBase::FormatValue(std::string_view Text, std::string_view Oper) {
  TSearchValue value = FormatSearchValue(Text, Oper, FDecimalSeparator);
  bConvertError = value.bConvertError;
  return std::move(value.Text);
}

long double TFindBase::NumberOf(std::string_view Edit) {
  // Goes through FormatValue, so reading a number also overwrites bConvertError.
  return StrToFloatDot(FormatValue(EditText(Edit), ""));
}

std::string TFindBase::GetWhereOrAnd() const {
  // Both lists count, since the condition that took "where " may belong to the focused edit. The
  // answer is provisional, as SettleKeyWords decides again in running order.
  for (const auto* list : {&FQuerySQL, &FFocusedItemSQL})
    for (const std::string& line : *list)
      if (line.find(kWhereWord) != std::string::npos) return "and ";
  return kWhereWord;
}

void TFindBase::AddLine(std::string Line, std::initializer_list<std::string_view> Edits) {
  // Naming both edits of a pair keeps the line out of the range statement whichever of the two has
  // the focus.
  const bool focused = std::find(Edits.begin(), Edits.end(), FFocused) != Edits.end();
  (focused ? FFocusedItemSQL : FQuerySQL).push_back(std::move(Line));
}

void TFindBase::StartBuild(std::string_view BaseLine) {
  eSupplyVoltMin = static_cast<double>(NumberOf(kSupplyMinEdit));
  eSupplyVoltMax = static_cast<double>(NumberOf(kSupplyMaxEdit));
  FQuerySQL.clear();
  FFocusedItemSQL.clear();
  // Writes the program's shared table name on every build, range builds included.
  FCompTable = FLayout.ComponentTable;
  FQuerySQL.emplace_back(BaseLine);
}

void TFindBase::AddGroupLine(std::string_view Word, std::span<const TBoxCondition> Boxes) {
  const bool anyTicked = std::any_of(Boxes.begin(), Boxes.end(),
                                     [this](const TBoxCondition& b) { return BoxTicked(b.Box); });
  // Leaves before a line is begun, so a group without ticks adds no empty "()".
  if (!anyTicked) return;
  std::string line = GetWhereOrAnd() + "(";
  for (const TBoxCondition& box : Boxes)
    if (BoxTicked(box.Box)) line += GetOrPrefix(line, Word) + std::string(box.Condition);
  // Drops a trailing blank of the last condition before the bracket closes. Boxes go straight to
  // FQuerySQL, so they narrow every range.
  FQuerySQL.push_back(TrimBlanks(line) + ")");
}

void TFindBase::AddFlagLines(std::span<const TBoxCondition> Flags) {
  for (const TBoxCondition& flag : Flags)
    if (BoxTicked(flag.Box)) FQuerySQL.push_back(GetWhereOrAnd() + std::string(flag.Condition));
}

void TFindBase::AddPriceLine() {
  std::string text = EditText("EditPrice");
  if (text.empty()) return;
  // Gives an entry such as ".5" its leading zero, "0.5", before it is formatted.
  if (text.front() == '.') text.insert(0, "0");
  FQuerySQL.push_back(GetWhereOrAnd() + "price <> null and price <= " + FormatValue(text, ""));
}

void TFindBase::AddNumericLines(std::span<const TNumericCriterion> Criteria) {
  for (const TNumericCriterion& criterion : Criteria) {
    const std::string& text = EditText(criterion.Edit);
    if (text.empty()) continue;
    const std::string& oper = OperatorCaption(criterion.Operator);
    const std::string value = FormatValue(text, oper);
    // With the literal "sr <> null and sr ", the caption "<=" and a value formatted as 5, the line
    // reads "where sr <> null and sr <= 5".
    AddLine(GetWhereOrAnd() + std::string(criterion.Literal) + oper + " " + value,
            {criterion.Edit});
  }
}

void TFindBase::AddSupplyLines(std::string_view NullTest) {
  if (EditEmpty(kSupplyMinEdit) || EditEmpty(kSupplyMaxEdit)) return;
  // The absolute value makes the order of the entries irrelevant: -5 and 5 give 10 either way, and
  // a part matches if vccmin <= 10 and vccmax >= 10.
  const double span = std::fabs(eSupplyVoltMax - eSupplyVoltMin);
  AddLine(GetWhereOrAnd() + std::string(NullTest), {kSupplyMinEdit, kSupplyMaxEdit});
  // Asked after the null test was added, so some line already holds "where " and this is "and ".
  // That is why it can also join the two halves of the line.
  const std::string word = GetWhereOrAnd();
  AddLine(word + "vccmin <= " + FloatToStrDot(span) + " " + word + "vccmax >= " +
              FloatToStrDot(span),
          {kSupplyMinEdit, kSupplyMaxEdit});
}

void TFindBase::FillMissingSupplyMin() {
  // Has an effect on the supply lines only if called before AddSupplyLines, which skips an empty
  // V-. eSupplyVoltMin needs no new reading, as StartBuild took the empty edit as 0. SetEditText
  // marks the criteria modified here too.
  if (EditEmpty(kSupplyMinEdit) && !EditEmpty(kSupplyMaxEdit)) SetEditText(kSupplyMinEdit, "0");
}

void TFindBase::AddTotalSupplyLines() {
  constexpr std::string_view from = "EditTsvrMin", to = "EditTsvrMax";
  if (EditEmpty(from) || EditEmpty(to)) return;
  AddLine(GetWhereOrAnd() + "vccmin <> null and vccmax <> null ", {from, to});
  // Each end of the typed span has to lie within the part's limits: 3 and 12 together ask for
  // vccmin <= 3 and vccmax >= 12. kSearchEpsilon widens both tests, so a limit equal to the entry
  // is not lost to rounding.
  for (const std::string_view edit : {from, to}) {
    const long double value = NumberOf(edit);
    const std::string word = GetWhereOrAnd();
    AddLine(word + "vccmin <= " + FloatToStrDot(value + kSearchEpsilon) + " " + word +
                "vccmax >= " + FloatToStrDot(value - kSearchEpsilon),
            {from, to});
  }
}

void TFindBase::AddBiasCurrentLine() {
  constexpr std::string_view edit = "EditBiasCurr";
  if (EditEmpty(edit)) return;
  // Unlike every other entry, a bias current that is not a number stops the
  // build with the conversion error, and the conversion flag keeps what the
  // entries before it left. The text is written in the user's locale: the
  // dialog puts the decimal point back before the statement runs.
  const std::string& typed = EditText(edit);
  const long double amperes =
      kolvex::FloatFromTextWithSeparator(typed, FDecimalSeparator) * kAmperesPerPicoampere;
  // Room for every double in fixed notation; a larger value is no number a
  // statement holds.
  char buffer[kBiasCurrentTextRoom];
  // Fixed notation keeps an exponent out of the statement: 20 typed becomes 0.000000000020000000.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, amperes,
                                     std::chars_format::fixed, kBiasCurrentDecimals);
  // If the value does not fit the buffer, the text is left empty for the test that follows.
  std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
  if (!IsStatementNumber(text)) kolvex::RaiseConvertError(kNotAFloatPattern, typed);
  std::replace(text.begin(), text.end(), '.', FDecimalSeparator);
  AddLine(GetWhereOrAnd() + "ibstd <> null and ibstd " + OperatorCaption("BtnBiasCurrOper") + " " +
              text,
          {edit});
}

void TFindBase::AddRailWindowLines(std::string_view EditMin, std::string_view EditMax,
                                   std::string_view NullTest, std::string_view MinColumn,
                                   std::string_view MaxColumn) {
  // The window is relative to both rails, so all four entries are needed; with one missing, no
  // condition is added.
  if (EditEmpty(kSupplyMinEdit) || EditEmpty(kSupplyMaxEdit) || EditEmpty(EditMin) ||
      EditEmpty(EditMax))
    return;
  AddLine(GetWhereOrAnd() + std::string(NullTest), {EditMin, EditMax});
  // With rails -5 and 5 and a typed window of -4 to 3, the offsets are 1 and -2. A part matches if
  // its lower limit is at most 1 above V- and its upper limit at least -2 from V+, each widened by
  // kSearchEpsilon.
  const double lower = static_cast<double>(NumberOf(EditMin) - eSupplyVoltMin);
  const double upper = static_cast<double>(NumberOf(EditMax) - eSupplyVoltMax);
  AddLine(GetWhereOrAnd() + std::string(MinColumn) + " <= " + FloatToStrDot(lower + kSearchEpsilon) +
              " and " + std::string(MaxColumn) + " >= " + FloatToStrDot(upper - kSearchEpsilon),
          {EditMin, EditMax});
}

}  // namespace kestrova
