#include "platform/richtext/rtf_reader.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/text/charset_1252.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/rtf_scanner.h"
#include "platform/richtext/rtf_units.h"
#include "platform/qt/text_1252.h"

namespace kestrova {
namespace {

constexpr std::string_view kRtfSignature = "{\\rtf";
constexpr int kDefaultHalfPoints = 24;     // 12 pt
constexpr int kLargestHalfPoints = 3276;   // 1638 pt
constexpr int kLargestUnicodeSkip = 16;    // fallback characters after "\uN"
constexpr int kMostTableColumns = 63;
constexpr int kMostTabStops = 64;          // per paragraph
constexpr int kLargestTabTwips = 31680;    // 22 inches

enum class TRtfDestination { Text, Skip, FontTable, ColorTable, FieldInstruction };

// What a group inherits from its parent and gives back when it closes.
struct TRtfGroupState {
  TRtfDestination Destination = TRtfDestination::Text;
  // Character format.
  int FontNumber = -1;  // -1: the document's default font
  int HalfPoints = kDefaultHalfPoints;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int ColorIndex = 0;  // 0: the automatic colour
  // Paragraph format.
  Qt::Alignment Alignment = Qt::AlignLeft;
  std::vector<int> TabStopTwips;  // "\txN", in the order given
  int LeftIndentTwips = 0;        // "\liN"
  int FirstIndentTwips = 0;       // "\fiN", from the left indent; negative hangs
  bool InTable = false;
  // Fields: the field this group belongs to, and what its result is.
  int FieldIndex = -1;
  QString LinkHref;
  QString MergeFieldName;
  int MergeFieldId = 0;
  int UnicodeSkip = 1;
  bool IgnorableDestination = false;  // "\*" opened the group
};

enum class TRtfWord {
  FontTable, ColorTable, SkippedDestination, Field, FieldInstruction, FieldResult,
  Font, DefaultFont, FontSize, Bold, Italic, Underline, UnderlineNone, Color, Plain,
  Red, Green, Blue,
  ParagraphDefault, Paragraph, AlignLeft, AlignCenter, AlignRight, AlignJustify, TabStop,
  LeftIndent, FirstIndent,
  InTable, RowDefault, CellEdge, Cell, Row,
  Unicode, UnicodeSkip, Binary, Character,
};

struct TRtfWordMeaning {
  TRtfWord Word;
  char16_t Character = 0;  // Character: what the word stands for
};

const std::unordered_map<std::string_view, TRtfWordMeaning>& RtfWords() {
  static const std::unordered_map<std::string_view, TRtfWordMeaning> words = [] {
    std::unordered_map<std::string_view, TRtfWordMeaning> table = {
        {"fonttbl", {TRtfWord::FontTable}}, {"colortbl", {TRtfWord::ColorTable}},
        {"field", {TRtfWord::Field}}, {"fldinst", {TRtfWord::FieldInstruction}},
        {"fldrslt", {TRtfWord::FieldResult}}, {"f", {TRtfWord::Font}},
        {"deff", {TRtfWord::DefaultFont}}, {"fs", {TRtfWord::FontSize}},
        {"b", {TRtfWord::Bold}}, {"i", {TRtfWord::Italic}}, {"ul", {TRtfWord::Underline}},
        {"uld", {TRtfWord::Underline}}, {"uldb", {TRtfWord::Underline}},
        {"ulw", {TRtfWord::Underline}}, {"ulnone", {TRtfWord::UnderlineNone}},
        {"cf", {TRtfWord::Color}}, {"plain", {TRtfWord::Plain}}, {"red", {TRtfWord::Red}},
        {"green", {TRtfWord::Green}}, {"blue", {TRtfWord::Blue}},
        {"pard", {TRtfWord::ParagraphDefault}}, {"par", {TRtfWord::Paragraph}},
        {"ql", {TRtfWord::AlignLeft}}, {"qc", {TRtfWord::AlignCenter}},
        {"qr", {TRtfWord::AlignRight}}, {"qj", {TRtfWord::AlignJustify}},
        {"tx", {TRtfWord::TabStop}}, {"li", {TRtfWord::LeftIndent}},
        {"fi", {TRtfWord::FirstIndent}},
        {"intbl", {TRtfWord::InTable}}, {"trowd", {TRtfWord::RowDefault}},
        {"cellx", {TRtfWord::CellEdge}}, {"cell", {TRtfWord::Cell}}, {"row", {TRtfWord::Row}},
        {"u", {TRtfWord::Unicode}}, {"uc", {TRtfWord::UnicodeSkip}},
        {"bin", {TRtfWord::Binary}},
        {"tab", {TRtfWord::Character, u'\t'}}, {"line", {TRtfWord::Character, u'\u2028'}},
        {"emdash", {TRtfWord::Character, u'\u2014'}},
        {"endash", {TRtfWord::Character, u'\u2013'}},
        {"emspace", {TRtfWord::Character, u'\u2003'}},
        {"enspace", {TRtfWord::Character, u'\u2002'}},
        {"lquote", {TRtfWord::Character, u'\u2018'}},
        {"rquote", {TRtfWord::Character, u'\u2019'}},
        {"ldblquote", {TRtfWord::Character, u'\u201C'}},
        {"rdblquote", {TRtfWord::Character, u'\u201D'}},
        {"bullet", {TRtfWord::Character, u'\u2022'}},
    };
    // Destinations whose text is not part of what the page shows.
    for (const std::string_view skipped :
         {"info", "stylesheet", "pict", "object", "nonshppict", "header", "headerl",
          "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote",
          "annotation", "listtable", "listoverridetable", "revtbl", "filetbl", "falt",
          "pntext", "pntxta", "pntxtb", "xe", "tc", "txe", "nesttableprops", "nonesttables",
          "themedata", "colorschememapping", "latentstyles", "datastore"}) {
      table.emplace(skipped, TRtfWordMeaning{TRtfWord::SkippedDestination});
    }
    return table;
  }();
  return words;
}

// The words of a field instruction: switches ("\l") and arguments, quoted
// or not.
struct TFieldInstructionPart {
  bool IsSwitch = false;
  QString Text;
};

std::vector<TFieldInstructionPart> SplitFieldInstruction(const QString& Instruction) {
  std::vector<TFieldInstructionPart> parts;
  qsizetype index = 0;
  while (index < Instruction.size()) {
    if (Instruction[index].isSpace()) {
      ++index;
      continue;
    }
    TFieldInstructionPart part;
    if (Instruction[index] == u'"') {
      const qsizetype close = Instruction.indexOf(u'"', index + 1);
      const qsizetype end = close < 0 ? Instruction.size() : close;
      part.Text = Instruction.mid(index + 1, end - index - 1);
      index = end + 1;
    } else {
      qsizetype end = index;
      while (end < Instruction.size() && !Instruction[end].isSpace()) ++end;
      part.Text = Instruction.mid(index, end - index);
      part.IsSwitch = part.Text.startsWith(u'\\');
      index = end;
    }
    parts.push_back(part);
  }
  return parts;
}

// Turns State's text into a link or a merge field as the field's
// instruction says; other fields show their result as plain text.
void ApplyFieldInstruction(const QString& Instruction, int MergeFieldId, TRtfGroupState& State) {
  const std::vector<TFieldInstructionPart> parts = SplitFieldInstruction(Instruction);
  if (parts.empty()) return;
  const QString kind = parts.front().Text.toUpper();
  QString argument, bookmark;
  for (std::size_t index = 1; index < parts.size(); ++index) {
    if (parts[index].IsSwitch) {
      // "\l", "\o" and "\t" take an argument of their own.
      const QString name = parts[index].Text.toLower();
      if ((name == u"\\l" || name == u"\\o" || name == u"\\t") && index + 1 < parts.size()) {
        if (name == u"\\l") bookmark = parts[index + 1].Text;
        ++index;
      }
    } else if (argument.isEmpty()) {
      argument = parts[index].Text;
    }
  }
  if (kind == u"HYPERLINK") {
    State.LinkHref = !argument.isEmpty() ? argument
                     : !bookmark.isEmpty() ? u'#' + bookmark
                                           : QString();
  } else if (kind == u"MERGEFIELD" && !argument.isEmpty()) {
    State.MergeFieldName = argument;
    State.MergeFieldId = MergeFieldId;
  }
}

class TRtfReader {
 public:
  TRtfReader(QTextDocument& Document, std::string_view Rtf)
      : FDocument(Document), FScanner(Rtf), FCursor(&Document),
        FNextMergeFieldId(NextMergeFieldId(Document)) {}

  void Read();

 private:
  TRtfGroupState& State() { return FGroups.back(); }
  void OpenGroup();
  void CloseGroup();
  void HandleWord(const TRtfToken& Token);
  void HandleSymbol(char Symbol);
  void AddCharacter(char16_t Character);
  void FlushText() {
    if (!FPendingText.isEmpty()) FlushTextInto(State().InTable);
  }
  void FlushTextInto(bool InTable);
  QTextCharFormat CharFormat();
  QTextBlockFormat BlockFormat();
  void EndParagraph();
  void EndCell();
  void PlaceForContent(bool InTable);
  void OpenRow();
  void CloseTable();
  void EndFontEntry();
  // The document's default font takes the default entry's family. That
  // lays out the whole document again, so it is done as the font table is
  // read, before the text, and at the end only if that changed it.
  void ApplyDefaultFont();

  QTextDocument& FDocument;
  TRtfScanner FScanner;
  QTextCursor FCursor;
  std::vector<TRtfGroupState> FGroups;
  bool FFinished = false;
  QString FPendingText;  // text of the current state not yet inserted
  int FFallbackToSkip = 0;  // characters still to pass over after "\uN"
  // Font table.
  std::map<int, QString> FFonts;
  int FDefaultFontNumber = 0;
  int FFontNumberRead = 0;
  QString FFontNameRead;
  // Colour table; an invalid colour is the automatic one.
  std::vector<QColor> FColors;
  QColor FColorRead;
  // Fields, by FieldIndex: their instructions.
  std::vector<QString> FFieldInstructions;
  int FNextMergeFieldId;
  // The table being filled, and the cell the cursor stands in.
  QTextTable* FTable = nullptr;
  bool FRowOpen = false;
  bool FRowDefined = false;  // "\trowd" came, its "\row" not yet
  int FRow = 0;
  int FColumn = 0;
  int FPlacedColumn = -1;
  int FCellsDefined = 0;
};

void TRtfReader::Read() {
  while (!FFinished) {
    const TRtfToken token = FScanner.Next();
    if (FGroups.empty() && token.Kind != TRtfTokenKind::GroupOpen) break;
    switch (token.Kind) {
      case TRtfTokenKind::End: FFinished = true; break;
      case TRtfTokenKind::GroupOpen: OpenGroup(); break;
      case TRtfTokenKind::GroupClose: CloseGroup(); break;
      case TRtfTokenKind::Word: HandleWord(token); break;
      case TRtfTokenKind::Symbol: HandleSymbol(token.Symbol); break;
      case TRtfTokenKind::HexByte:
      case TRtfTokenKind::TextByte: AddCharacter(kolvex::kUTF16Of1252[token.Byte]); break;
    }
  }
  FlushText();
  if (!FGroups.empty()) FCursor.setBlockFormat(BlockFormat());
  ApplyDefaultFont();
}

void TRtfReader::ApplyDefaultFont() {
  const auto entry = FFonts.find(FDefaultFontNumber);
  if (entry == FFonts.end()) return;
  QFont font = FDocument.defaultFont();
  if (font.families() == QStringList{entry->second}) return;
  font.setFamilies({entry->second});
  FDocument.setDefaultFont(font);
}

void TRtfReader::OpenGroup() {
  FlushText();
  FFallbackToSkip = 0;
  if (static_cast<int>(FGroups.size()) >= kMaxRtfGroupDepth) {
    throw ERichTextError("The rich text nests groups more than " +
                         std::to_string(kMaxRtfGroupDepth) + " deep");
  }
  FGroups.push_back(FGroups.empty() ? TRtfGroupState{} : FGroups.back());
  State().IgnorableDestination = false;
}

void TRtfReader::CloseGroup() {
  FlushText();
  FFallbackToSkip = 0;
  if (State().Destination == TRtfDestination::FontTable) {
    EndFontEntry();
    ApplyDefaultFont();
  }
  const TRtfGroupState closed = State();
  FGroups.pop_back();
  if (FGroups.empty()) {
    FGroups.push_back(closed);  // keeps the last paragraph's format for the end
    FFinished = true;
  }
}

void TRtfReader::HandleWord(const TRtfToken& Token) {
  const bool ignorable = State().IgnorableDestination;
  State().IgnorableDestination = false;
  const auto found = RtfWords().find(Token.Word);
  if (found != RtfWords().end() && found->second.Word == TRtfWord::Binary) {
    FlushText();
    FScanner.SkipBytes(Token.HasParameter ? Token.Parameter : 0);
    return;
  }
  if (State().Destination == TRtfDestination::Skip) return;
  if (FFallbackToSkip > 0) {
    --FFallbackToSkip;
    return;
  }
  if (found == RtfWords().end()) {
    if (ignorable) State().Destination = TRtfDestination::Skip;
    return;
  }
  const TRtfWordMeaning meaning = found->second;
  if (meaning.Word == TRtfWord::Character) {
    AddCharacter(meaning.Character);
    return;
  }
  if (meaning.Word == TRtfWord::Unicode) {
    if (Token.HasParameter) {
      const int32_t unit = Token.Parameter < 0 ? Token.Parameter + 0x10000 : Token.Parameter;
      if (unit >= 0 && unit <= 0xFFFF) AddCharacter(static_cast<char16_t>(unit));
    }
    FFallbackToSkip = State().UnicodeSkip;
    return;
  }
  // A cell mark puts its paragraph into the table even without "\intbl".
  FlushTextInto(State().InTable ||
                (meaning.Word == TRtfWord::Cell && State().Destination == TRtfDestination::Text));
  TRtfGroupState& state = State();
  const int32_t parameter = Token.Parameter;
  const bool on = !Token.HasParameter || parameter != 0;
  switch (meaning.Word) {
    case TRtfWord::FontTable: state.Destination = TRtfDestination::FontTable; break;
    case TRtfWord::ColorTable: state.Destination = TRtfDestination::ColorTable; break;
    case TRtfWord::SkippedDestination: state.Destination = TRtfDestination::Skip; break;
    case TRtfWord::Field:
      state.FieldIndex = static_cast<int>(FFieldInstructions.size());
      FFieldInstructions.emplace_back();
      break;
    case TRtfWord::FieldInstruction:
      state.Destination = state.FieldIndex >= 0 ? TRtfDestination::FieldInstruction
                                                : TRtfDestination::Skip;
      break;
    case TRtfWord::FieldResult:
      state.Destination = TRtfDestination::Text;
      if (state.FieldIndex >= 0) {
        ApplyFieldInstruction(FFieldInstructions[static_cast<std::size_t>(state.FieldIndex)],
                              FNextMergeFieldId++, state);
      }
      break;
    case TRtfWord::Font:
      if (state.Destination == TRtfDestination::FontTable) {
        EndFontEntry();
        FFontNumberRead = parameter;
      } else {
        state.FontNumber = parameter;
      }
      break;
    case TRtfWord::DefaultFont: FDefaultFontNumber = parameter; break;
    case TRtfWord::FontSize:
      state.HalfPoints = parameter > 0 ? std::min(parameter, kLargestHalfPoints)
                                       : kDefaultHalfPoints;
      break;
    case TRtfWord::Bold: state.Bold = on; break;
    case TRtfWord::Italic: state.Italic = on; break;
    case TRtfWord::Underline: state.Underline = on; break;
    case TRtfWord::UnderlineNone: state.Underline = false; break;
    case TRtfWord::Color: state.ColorIndex = parameter; break;
    case TRtfWord::Plain:
      state.FontNumber = -1;
      state.HalfPoints = kDefaultHalfPoints;
      state.Bold = state.Italic = state.Underline = false;
      state.ColorIndex = 0;
      break;
    case TRtfWord::Red:
    case TRtfWord::Green:
    case TRtfWord::Blue: {
      if (state.Destination != TRtfDestination::ColorTable) break;
      if (!FColorRead.isValid()) FColorRead = QColor(0, 0, 0);
      const int component = std::clamp(parameter, 0, 255);
      if (meaning.Word == TRtfWord::Red) FColorRead.setRed(component);
      if (meaning.Word == TRtfWord::Green) FColorRead.setGreen(component);
      if (meaning.Word == TRtfWord::Blue) FColorRead.setBlue(component);
      break;
    }
    case TRtfWord::ParagraphDefault:
      state.Alignment = Qt::AlignLeft;
      state.TabStopTwips.clear();
      state.LeftIndentTwips = state.FirstIndentTwips = 0;
      state.InTable = false;
      break;
    case TRtfWord::Paragraph:
      if (state.Destination == TRtfDestination::Text) EndParagraph();
      break;
    case TRtfWord::AlignLeft: state.Alignment = Qt::AlignLeft; break;
    case TRtfWord::AlignCenter: state.Alignment = Qt::AlignHCenter; break;
    case TRtfWord::AlignRight: state.Alignment = Qt::AlignRight; break;
    case TRtfWord::AlignJustify: state.Alignment = Qt::AlignJustify; break;
    case TRtfWord::TabStop:
      if (static_cast<int>(state.TabStopTwips.size()) < kMostTabStops)
        state.TabStopTwips.push_back(std::clamp(parameter, 0, kLargestTabTwips));
      break;
    case TRtfWord::LeftIndent:
      state.LeftIndentTwips = std::clamp(parameter, 0, kLargestTabTwips);
      break;
    case TRtfWord::FirstIndent:
      state.FirstIndentTwips = std::clamp(parameter, -kLargestTabTwips, kLargestTabTwips);
      break;
    case TRtfWord::InTable: state.InTable = true; break;
    case TRtfWord::RowDefault:
      FCellsDefined = 0;
      FRowDefined = true;
      break;
    case TRtfWord::CellEdge: FCellsDefined = std::min(FCellsDefined + 1, kMostTableColumns); break;
    case TRtfWord::Cell:
      if (state.Destination == TRtfDestination::Text) EndCell();
      break;
    case TRtfWord::Row:
      FRowOpen = false;
      FRowDefined = false;
      break;
    case TRtfWord::UnicodeSkip:
      state.UnicodeSkip = std::clamp(parameter, 0, kLargestUnicodeSkip);
      break;
    case TRtfWord::Unicode:
    case TRtfWord::Binary:
    case TRtfWord::Character: break;
  }
}

void TRtfReader::HandleSymbol(char Symbol) {
  if (State().Destination == TRtfDestination::Skip) return;
  if (Symbol == '*') {
    State().IgnorableDestination = true;
    return;
  }
  if (FFallbackToSkip > 0) {
    --FFallbackToSkip;
    return;
  }
  switch (Symbol) {
    case '\\':
    case '{':
    case '}': AddCharacter(static_cast<char16_t>(Symbol)); break;
    case '~': AddCharacter(u'\u00A0'); break;
    case '_': AddCharacter(u'\u2011'); break;
    default: break;  // optional hyphens, index marks
  }
}

void TRtfReader::AddCharacter(char16_t Character) {
  if (FFallbackToSkip > 0) {
    --FFallbackToSkip;
    return;
  }
  // Control characters but the tab carry nothing a page shows.
  if (Character < 0x20 && Character != u'\t') return;
  TRtfGroupState& state = State();
  switch (state.Destination) {
    case TRtfDestination::Text: FPendingText += QChar(Character); break;
    case TRtfDestination::Skip: break;
    case TRtfDestination::FontTable:
      if (Character == u';') {
        EndFontEntry();
      } else {
        FFontNameRead += QChar(Character);
      }
      break;
    case TRtfDestination::ColorTable:
      if (Character == u';') {
        FColors.push_back(FColorRead);
        FColorRead = QColor();
      }
      break;
    case TRtfDestination::FieldInstruction:
      FFieldInstructions[static_cast<std::size_t>(state.FieldIndex)] += QChar(Character);
      break;
  }
}

void TRtfReader::EndFontEntry() {
  const QString name = FFontNameRead.trimmed();
  if (!name.isEmpty()) FFonts[FFontNumberRead] = name;
  FFontNameRead.clear();
}

QTextCharFormat TRtfReader::CharFormat() {
  const TRtfGroupState& state = State();
  QTextCharFormat format;
  const auto font = FFonts.find(state.FontNumber);
  if (state.FontNumber != FDefaultFontNumber && font != FFonts.end()) {
    format.setFontFamilies({font->second});
  }
  format.setFontPointSize(state.HalfPoints / 2.0);
  if (state.Bold) format.setFontWeight(QFont::Bold);
  if (state.Italic) format.setFontItalic(true);
  if (state.Underline) format.setFontUnderline(true);
  if (state.ColorIndex > 0 && state.ColorIndex < static_cast<int>(FColors.size()) &&
      FColors[static_cast<std::size_t>(state.ColorIndex)].isValid()) {
    format.setForeground(FColors[static_cast<std::size_t>(state.ColorIndex)]);
  }
  if (!state.LinkHref.isEmpty()) {
    format.setAnchor(true);
    format.setAnchorHref(state.LinkHref);
  }
  if (!state.MergeFieldName.isEmpty()) {
    SetMergeField(format, state.MergeFieldName, state.MergeFieldId);
  }
  return format;
}

QTextBlockFormat TRtfReader::BlockFormat() {
  const TRtfGroupState& state = State();
  QTextBlockFormat format;
  format.setAlignment(state.Alignment);
  format.setLeftMargin(TwipsToPixels(state.LeftIndentTwips));
  format.setTextIndent(TwipsToPixels(state.FirstIndentTwips));
  QList<QTextOption::Tab> tabs;
  // A hanging first line without stops of its own tabs to the left indent,
  // as in word processors: a bullet, a tab, then text that lines up with the
  // wrapped lines. The layout measures stops from where the first line
  // starts, which is the hang's width left of the indent.
  const bool hanging = state.FirstIndentTwips < 0 && state.LeftIndentTwips > 0;
  if (hanging && state.TabStopTwips.empty())
    tabs.append(QTextOption::Tab(TwipsToPixels(-state.FirstIndentTwips), QTextOption::LeftTab));
  for (const int twips : state.TabStopTwips)
    tabs.append(QTextOption::Tab(TwipsToPixels(twips), QTextOption::LeftTab));
  if (!tabs.empty()) format.setTabPositions(tabs);
  return format;
}

void TRtfReader::FlushTextInto(bool InTable) {
  if (FPendingText.isEmpty()) return;
  PlaceForContent(InTable);
  FCursor.insertText(FPendingText, CharFormat());
  FPendingText.clear();
}

void TRtfReader::EndParagraph() {
  PlaceForContent(State().InTable);
  FCursor.setBlockFormat(BlockFormat());
  FCursor.insertBlock();
}

void TRtfReader::EndCell() {
  PlaceForContent(/*InTable=*/true);
  FCursor.setBlockFormat(BlockFormat());
  FColumn = std::min(FColumn + 1, kMostTableColumns - 1);
}

// Puts the cursor where the next text, paragraph or cell mark goes: into
// the current cell of the table being filled (opening a row when the last
// one ended), or after the table once a paragraph outside it comes.
void TRtfReader::PlaceForContent(bool InTable) {
  // Between a row's definition and its end every paragraph is in the row,
  // marked "\intbl" or not.
  if (!InTable && !FRowOpen && !FRowDefined) {
    if (FTable != nullptr) CloseTable();
    return;
  }
  if (!FRowOpen) OpenRow();
  if (FPlacedColumn == FColumn) return;
  if (FColumn >= FTable->columns()) FTable->appendColumns(FColumn - FTable->columns() + 1);
  FCursor = FTable->cellAt(FRow, FColumn).firstCursorPosition();
  FPlacedColumn = FColumn;
}

void TRtfReader::OpenRow() {
  const int columns = std::max(FCellsDefined, 1);
  if (FTable == nullptr) {
    // A table stands after an empty paragraph of its own, its anchor, which
    // shows no line (so the one the last "\par" opened serves).
    if (FCursor.block().length() > 1) FCursor.insertBlock();
    FTable = FCursor.insertTable(1, columns);
    FRow = 0;
  } else {
    FTable->appendRows(1);
    FRow = FTable->rows() - 1;
    if (columns > FTable->columns()) FTable->appendColumns(columns - FTable->columns());
  }
  FRowOpen = true;
  FColumn = 0;
  FPlacedColumn = -1;
}

void TRtfReader::CloseTable() {
  FCursor = FTable->lastCursorPosition();
  FCursor.movePosition(QTextCursor::NextBlock);
  FTable = nullptr;
  FRowOpen = false;
}

// Lines end with CR LF, LF or CR; other control characters but the tab
// carry nothing a page shows (as in rich text).
QString PlainTextOf(std::string_view Stored) {
  QString text = QStringFrom1252(Stored);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\n' && c != u'\t'; });
  return text;
}

// The document's changes while it lives are one edit (one undo step, one
// layout), ended on an error too.
class TOneEdit {
 public:
  explicit TOneEdit(QTextDocument& document) : FCursor(&document) { FCursor.beginEditBlock(); }
  ~TOneEdit() { FCursor.endEditBlock(); }
  TOneEdit(const TOneEdit&) = delete;
  TOneEdit& operator=(const TOneEdit&) = delete;

 private:
  QTextCursor FCursor;
};

}  // namespace

void LoadRichText(QTextDocument& Document, std::string_view Stored) {
  Document.clear();
  if (Stored.substr(0, kRtfSignature.size()) != kRtfSignature) {
    Document.setPlainText(PlainTextOf(Stored));
    return;
  }
  // One edit for the whole text: a document an editor shows is laid out
  // once, not again after every insertion.
  const TOneEdit edit(Document);
  TRtfReader(Document, Stored).Read();
}

}  // namespace kestrova
