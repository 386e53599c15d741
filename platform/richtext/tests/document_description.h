// A document as one line per paragraph, each run of text in brackets with
// the formats it has beyond the defaults, so that tests compare what a
// reader made (or what survived a round trip) as plain text:
//   "C|[b fs=18]Big[] text"        a centred paragraph of two runs
//   "table 2x3" then "cell 0,1:L|[]b" for each cell's paragraphs
#pragma once

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <string>

#include "platform/richtext/merge_fields.h"

namespace kestrova::test {

inline std::string DescribeFormat(const QTextCharFormat& Format) {
  QStringList parts;
  if (Format.fontWeight() >= QFont::DemiBold) parts << "b";
  if (Format.fontItalic()) parts << "i";
  if (Format.fontUnderline()) parts << "u";
  if (Format.fontPointSize() > 0 && Format.fontPointSize() != 12) {
    parts << "fs=" + QString::number(Format.fontPointSize());
  }
  const QStringList families = Format.fontFamilies().toStringList();
  if (!families.isEmpty()) parts << "f=" + families.front();
  if (Format.foreground().style() != Qt::NoBrush) {
    parts << "c=" + Format.foreground().color().name();
  }
  if (Format.isAnchor()) parts << "a=" + Format.anchorHref();
  if (IsMergeField(Format)) parts << "m=" + MergeFieldName(Format);
  return parts.join(' ').toStdString();
}

inline std::string DescribeBlock(const QTextBlock& Block) {
  const Qt::Alignment alignment = Block.blockFormat().alignment();
  std::string line = (alignment & Qt::AlignHCenter)   ? "C|"
                     : (alignment & Qt::AlignJustify) ? "J|"
                     : (alignment & Qt::AlignRight)   ? "R|"
                                                      : "L|";
  for (auto it = Block.begin(); !it.atEnd(); ++it) {
    line += "[" + DescribeFormat(it.fragment().charFormat()) + "]" +
            it.fragment().text().toStdString();
  }
  return line;
}

inline std::string DescribeFrame(const QTextFrame& Frame) {
  std::string text;
  for (auto it = Frame.begin(); !it.atEnd(); ++it) {
    if (const auto* table = qobject_cast<const QTextTable*>(it.currentFrame())) {
      text += "table " + std::to_string(table->rows()) + "x" +
              std::to_string(table->columns()) + "\n";
      for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
          const QTextTableCell cell = table->cellAt(row, column);
          for (auto block = cell.begin(); !block.atEnd(); ++block) {
            text += "cell " + std::to_string(row) + "," + std::to_string(column) + ":" +
                    DescribeBlock(block.currentBlock()) + "\n";
          }
        }
      }
    } else if (it.currentFrame() == nullptr) {
      text += DescribeBlock(it.currentBlock()) + "\n";
    }
  }
  return text;
}

inline std::string DescribeDocument(const QTextDocument& Document) {
  return DescribeFrame(*Document.rootFrame());
}

}  // namespace kestrova::test
