/*
 * Turns a document into rich text in two passes: the first gathers the fonts and colours of all
 * text, the second writes the paragraphs and tables. The order matters because runs name fonts and
 * colours by their number in the header's tables, which must be complete before the first run.
 * Frames lead to tables and blocks, blocks to fields and runs, and all of them append to the one
 * string FOut. The lists and the string are never cleared, so a writer serves a single call of
 * Write, and SaveRichText makes a new one each time.
 */
#include "platform/richtext/rtf_writer.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/text/charset_1252.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/rtf_units.h"

namespace kestrova {
namespace {

// Twips across the text of a letter page with one-inch margins.
constexpr int kTextWidthTwips = 9360;

QString FirstFamily(const QTextCharFormat& Format) {
  const QStringList families = Format.fontFamilies().toStringList();
  return families.isEmpty() ? QString() : families.front();
}

// The field a run of text belongs to: its link target or its merge field.
struct TRtfFieldKey {
  QString LinkHref;
  // Tells apart two merge fields that stand side by side with the same name; 0 stands for text
  // outside a merge field.
  int MergeFieldId = 0;
  bool operator==(const TRtfFieldKey&) const = default;
};

TRtfFieldKey FieldKeyOf(const QTextCharFormat& Format) {
  return {Format.isAnchor() ? Format.anchorHref() : QString(),
          IsMergeField(Format) ? MergeFieldId(Format) : 0};
}

class TRtfWriter {
 public:
  explicit TRtfWriter(const QTextDocument& Document) : FDocument(Document) {}

  std::string Write();

 private:
  void CollectFormat(const QTextCharFormat& Format);
  void WriteHeader();
  void WriteFrame(const QTextFrame& Frame);
  void WriteTable(const QTextTable& Table);
  void WriteBlock(const QTextBlock& Block, bool InTable);
  void WriteFieldStart(const QTextCharFormat& Format);
  void WriteRun(const QTextCharFormat& Format, const QString& Text);
  void WriteText(const QString& Text);
  int FontNumber(const QTextCharFormat& Format) const;
  int ColorNumber(const QTextCharFormat& Format) const;

  const QTextDocument& FDocument;
  std::string FOut;
  QStringList FFonts;          // \f0 is the document's default font
  std::vector<QColor> FColors;  // \cf1 is the first of them; \cf0 the automatic colour
};

std::string TRtfWriter::Write() {
  FFonts.push_back(FDocument.defaultFont().family());
  // Walking by blocks rather than frames also reaches the paragraphs inside table cells.
  for (QTextBlock block = FDocument.begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      CollectFormat(fragment.fragment().charFormat());
    }
  }
  WriteHeader();
  WriteFrame(*FDocument.rootFrame());
  FOut += "}";
  return FOut;
}

// Keeps each font and colour once, in order of first use, so that FontNumber and ColorNumber can
// find them again by position. A format without a brush has no colour of its own and adds nothing.
void TRtfWriter::CollectFormat(const QTextCharFormat& Format) {
  const QString family = FirstFamily(Format);
  if (!family.isEmpty() && !FFonts.contains(family)) FFonts.push_back(family);
  if (Format.foreground().style() != Qt::NoBrush) {
    const QColor color = Format.foreground().color();
    if (std::find(FColors.begin(), FColors.end(), color) == FColors.end()) {
      FColors.push_back(color);
    }
  }
}

void TRtfWriter::WriteHeader() {
  FOut += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
  for (qsizetype number = 0; number < FFonts.size(); ++number) {
    FOut += "{\\f" + std::to_string(number) + " ";
    WriteText(FFonts[number]);
    FOut += ";}";
  }
  // The lone semicolon is entry 0, the automatic colour, so the first collected colour becomes
  // entry 1.
  FOut += "}{\\colortbl;";
  for (const QColor& color : FColors) {
    FOut += "\\red" + std::to_string(color.red()) + "\\green" + std::to_string(color.green()) +
            "\\blue" + std::to_string(color.blue()) + ";";
  }
  FOut += "}\n";
}

void TRtfWriter::WriteFrame(const QTextFrame& Frame) {
  // A paragraph ends with "\par" when another paragraph or a table follows
  // it; the paragraph after a table starts without one. An empty paragraph
  // right before a table is the table's anchor, which shows no line: the
  // "\par" before the table gives it back when the text is read.
  bool paragraphOpen = false;
  for (auto it = Frame.begin(); !it.atEnd(); ++it) {
    // A length of 1 is the paragraph separator alone, so the block is empty. Skipping it leaves
    // paragraphOpen as it was: for "a", an empty block and a table, the "\par" written before the
    // table is the one that ends "a".
    if (it.currentFrame() == nullptr && it.currentBlock().length() == 1) {
      auto next = it;
      ++next;
      if (!next.atEnd() && qobject_cast<const QTextTable*>(next.currentFrame()) != nullptr) {
        continue;
      }
    }
    if (paragraphOpen) FOut += "\\par\n";
    paragraphOpen = false;
    if (const auto* table = qobject_cast<const QTextTable*>(it.currentFrame())) {
      WriteTable(*table);
    } else if (it.currentFrame() != nullptr) {
      WriteFrame(*it.currentFrame());
    } else {
      WriteBlock(it.currentBlock(), /*InTable=*/false);
      paragraphOpen = true;
    }
  }
}

void TRtfWriter::WriteTable(const QTextTable& Table) {
  for (int row = 0; row < Table.rows(); ++row) {
    FOut += "\\trowd";
    for (int column = 1; column <= Table.columns(); ++column) {
      // The value is the right edge of the cell, not its width: three columns give 3120, 6240 and
      // 9360. Multiplying before dividing makes the last edge exactly the full width for any
      // number of columns.
      FOut += "\\cellx" + std::to_string(kTextWidthTwips * column / Table.columns());
    }
    FOut += "\n";
    for (int column = 0; column < Table.columns(); ++column) {
      const QTextTableCell cell = Table.cellAt(row, column);
      bool first = true;
      for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (it.currentFrame() != nullptr) continue;  // tables in cells are not kept
        // Stands only between the paragraphs of a cell, as "\cell" ends the last one.
        if (!first) FOut += "\\par ";
        WriteBlock(it.currentBlock(), /*InTable=*/true);
        first = false;
      }
      FOut += "\\cell ";
    }
    FOut += "\\row\n";
  }
}

void TRtfWriter::WriteBlock(const QTextBlock& Block, bool InTable) {
  // Resets the paragraph's properties, so the alignment, indents and tabs of the one before do not
  // carry over. "\intbl" has to follow it, or the reset would clear it too.
  FOut += "\\pard";
  if (InTable) FOut += "\\intbl";
  const Qt::Alignment alignment = Block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  if (alignment & Qt::AlignHCenter) FOut += "\\qc";
  else if (alignment & Qt::AlignJustify) FOut += "\\qj";
  else if (alignment & (Qt::AlignRight | Qt::AlignTrailing)) FOut += "\\qr";
  else FOut += "\\ql";
  // A zero indent is left out since "\pard" has already set it. A margin of 48 pixels gives
  // "\li720".
  if (const int left = PixelsToTwips(Block.blockFormat().leftMargin()); left != 0)
    FOut += "\\li" + std::to_string(left);
  if (const int first = PixelsToTwips(Block.blockFormat().textIndent()); first != 0)
    FOut += "\\fi" + std::to_string(first);
  for (const QTextOption::Tab& tab : Block.blockFormat().tabPositions())
    FOut += "\\tx" + std::to_string(PixelsToTwips(tab.position));
  // Ends the last control word and is swallowed with it, so it does not show as text.
  FOut += " ";
  TRtfFieldKey openField;
  for (auto it = Block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const QTextCharFormat format = fragment.charFormat();
    const TRtfFieldKey field = FieldKeyOf(format);
    // A field goes on for as long as the key stays the same, so a link with a bold word in it is
    // one field of several runs. The "}}" closes the result group and the field group that
    // WriteFieldStart left open.
    if (!(field == openField)) {
      if (!(openField == TRtfFieldKey{})) FOut += "}}";
      if (!(field == TRtfFieldKey{})) WriteFieldStart(format);
      openField = field;
    }
    WriteRun(format, fragment.text());
  }
  // A field ends with its paragraph at the latest, which keeps the groups balanced within each
  // block.
  if (!(openField == TRtfFieldKey{})) FOut += "}}";
}

// Writes the instruction and leaves two groups open, "\field" and "\fldrslt", for the runs of
// visible text; WriteBlock must close both. A format that is both a merge field and a link is
// written as a merge field.
void TRtfWriter::WriteFieldStart(const QTextCharFormat& Format) {
  FOut += "{\\field{\\*\\fldinst{";
  if (IsMergeField(Format)) {
    FOut += "MERGEFIELD \"";
    WriteText(MergeFieldName(Format));
  } else {
    FOut += "HYPERLINK \"";
    WriteText(Format.anchorHref());
  }
  FOut += "\"}}{\\fldrslt";
}

void TRtfWriter::WriteRun(const QTextCharFormat& Format, const QString& Text) {
  // Each run has a group of its own, so its bold, italic, size and colour end at the closing brace
  // and need no switching off.
  FOut += "{\\f" + std::to_string(FontNumber(Format));
  if (Format.fontPointSize() > 0) {
    // "\fs" counts half points: 10.5 points give "\fs21".
    FOut += "\\fs" + std::to_string(std::lround(Format.fontPointSize() * 2));
  }
  if (Format.fontWeight() >= QFont::DemiBold) FOut += "\\b";
  if (Format.fontItalic()) FOut += "\\i";
  if (Format.fontUnderline()) FOut += "\\ul";
  if (const int color = ColorNumber(Format); color > 0) FOut += "\\cf" + std::to_string(color);
  FOut += " ";
  WriteText(Text);
  FOut += "}";
}

void TRtfWriter::WriteText(const QString& Text) {
  for (const QChar character : Text) {
    const char16_t unit = character.unicode();
    if (unit == u'\\' || unit == u'{' || unit == u'}') {
      FOut += '\\';
      FOut += static_cast<char>(unit);
    } else if (unit == u'\t') {
      FOut += "\\tab ";
    } else if (unit == u'\u2028') {
      FOut += "\\line ";
    } else if (unit >= 0x20 && unit < 0x7F) {
      FOut += static_cast<char>(unit);
    } else if (unit < 0x20) {
      // Controls other than the tab carry nothing a page shows.
    } else if (const auto byte = static_cast<uint8_t>(kolvex::UTF16To1252(unit, '\0'));
               byte != 0 && kolvex::kUTF16Of1252[byte] == unit) {
      static constexpr char kHex[] = "0123456789abcdef";
      FOut += "\\'";
      FOut += kHex[byte >> 4];
      FOut += kHex[byte & 0xF];
    } else {
      FOut += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
    }
  }
}

int TRtfWriter::FontNumber(const QTextCharFormat& Format) const {
  // A run without a family, or with one not in the list, falls back to font 0, the document's
  // default.
  const qsizetype number = FFonts.indexOf(FirstFamily(Format));
  return number < 0 ? 0 : static_cast<int>(number);
}

int TRtfWriter::ColorNumber(const QTextCharFormat& Format) const {
  if (Format.foreground().style() == Qt::NoBrush) return 0;
  const auto found = std::find(FColors.begin(), FColors.end(), Format.foreground().color());
  // One is added because entry 0 of the colour table is the automatic colour.
  return found == FColors.end() ? 0 : static_cast<int>(found - FColors.begin()) + 1;
}

}  // namespace

std::string SaveRichText(const QTextDocument& Document) { return TRtfWriter(Document).Write(); }

}  // namespace kestrova
