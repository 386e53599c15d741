/*
 * Keeps a merge field as two custom properties, a name and a number, in the format of its
 * characters. MergeFieldRuns gathers such characters back into fields, and both numbering and
 * merging work from its list. ReplaceTokens and InputMergeField take fresh numbers from
 * NextMergeFieldId before they insert anything. Inserting text moves what follows, so
 * ReplaceTokens edits a paragraph backwards, while MergeFields goes forwards and carries an
 * offset.
 */
#include "platform/richtext/merge_fields.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <vector>

#include "platform/qt/text_1252.h"

namespace kestrova {
namespace {

constexpr int kMergeFieldNameProperty = QTextFormat::UserProperty + 1;
constexpr int kMergeFieldIdProperty = QTextFormat::UserProperty + 2;

// One field's characters, [Start, End) in document positions.
struct TMergeFieldRun {
  int Start = 0;
  int End = 0;
  QString Name;
  QTextCharFormat Format;
};

// A field whose characters differ in format comes as several fragments. Touching ones with the
// same number are joined, and the run keeps the format of the first. A paragraph's end takes up a
// position of its own, so a field broken across two paragraphs yields two runs.
std::vector<TMergeFieldRun> MergeFieldRuns(const QTextDocument& Document) {
  std::vector<TMergeFieldRun> runs;
  for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
    for (auto fragmentIt = block.begin(); !fragmentIt.atEnd(); ++fragmentIt) {
      const QTextFragment fragment = fragmentIt.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (!IsMergeField(format)) continue;
      const int end = fragment.position() + fragment.length();
      if (!runs.empty() && runs.back().End == fragment.position() &&
          MergeFieldId(runs.back().Format) == MergeFieldId(format)) {
        runs.back().End = end;
      } else {
        runs.push_back({fragment.position(), end, MergeFieldName(format), format});
      }
    }
  }
  return runs;
}

// A token's place within its paragraph's text: "[" at Open, "]" at Close.
struct TMergeToken {
  int Open = 0;
  int Close = 0;
};

std::vector<TMergeToken> MergeTokensOf(const QString& Text) {
  std::vector<TMergeToken> tokens;
  int open = -1;
  for (int index = 0; index < Text.size(); ++index) {
    if (Text[index] == u'[') {
      // A later "[" replaces an unclosed one: "[a[b]" gives one token, Open 2 and Close 4, named
      // "b".
      open = index;
    } else if (Text[index] == u']' && open >= 0) {
      if (index > open + 1) tokens.push_back({open, index});
      open = -1;
    }
  }
  return tokens;
}

// The field number of the character at Position; 0 for text that is no
// field's and for a paragraph's end.
int MergeFieldIdAt(const QTextDocument& Document, int Position) {
  const QTextBlock block = Document.findBlock(Position);
  for (auto fragmentIt = block.begin(); !fragmentIt.atEnd(); ++fragmentIt) {
    const QTextFragment fragment = fragmentIt.fragment();
    if (!fragment.contains(Position)) continue;
    const QTextCharFormat format = fragment.charFormat();
    return IsMergeField(format) ? MergeFieldId(format) : 0;
  }
  return 0;
}

}  // namespace

bool IsMergeField(const QTextCharFormat& Format) {
  return Format.hasProperty(kMergeFieldNameProperty);
}

QString MergeFieldName(const QTextCharFormat& Format) {
  return Format.stringProperty(kMergeFieldNameProperty);
}

int MergeFieldId(const QTextCharFormat& Format) {
  return Format.intProperty(kMergeFieldIdProperty);
}

void SetMergeField(QTextCharFormat& Format, const QString& Name, int Id) {
  Format.setProperty(kMergeFieldNameProperty, Name);
  Format.setProperty(kMergeFieldIdProperty, Id);
}

void ClearMergeField(QTextCharFormat& Format) {
  Format.clearProperty(kMergeFieldNameProperty);
  Format.clearProperty(kMergeFieldIdProperty);
}

int NextMergeFieldId(const QTextDocument& Document) {
  // Starting from 0 makes the first number 1, which leaves 0 free to mean "no field" in
  // MergeFieldIdAt.
  int highest = 0;
  for (const TMergeFieldRun& run : MergeFieldRuns(Document)) {
    highest = std::max(highest, MergeFieldId(run.Format));
  }
  return highest + 1;
}

int ReplaceTokens(QTextDocument& Document) {
  int nextId = NextMergeFieldId(Document);
  int made = 0;
  QTextCursor cursor(&Document);
  cursor.beginEditBlock();
  for (int blockNumber = 0; blockNumber < Document.blockCount(); ++blockNumber) {
    const QTextBlock block = Document.findBlockByNumber(blockNumber);
    const QString text = block.text();
    const std::vector<TMergeToken> tokens = MergeTokensOf(text);
    // From the last token back, so that earlier tokens keep their places.
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
      const int open = block.position() + token->Open;
      // Without a selection charFormat() reports the character before the cursor, hence the step
      // past "[".
      cursor.setPosition(open + 1);
      QTextCharFormat format = cursor.charFormat();  // the format of "["
      // Numbers follow the order of the text although the loop runs backwards: with nextId 5 and
      // three tokens, the last gets 5 + 3 - 1 = 7 and the first 5.
      SetMergeField(format, text.mid(token->Open + 1, token->Close - token->Open - 1),
                    nextId + static_cast<int>(tokens.rend() - token) - 1);
      cursor.setPosition(open);
      cursor.setPosition(block.position() + token->Close + 1, QTextCursor::KeepAnchor);
      cursor.insertText(MergeFieldName(format), format);
    }
    nextId += static_cast<int>(tokens.size());
    made += static_cast<int>(tokens.size());
  }
  cursor.endEditBlock();
  return made;
}

void InputMergeField(QTextCursor& Cursor, const QString& Name) {
  QTextCharFormat format = Cursor.charFormat();
  // Overwrites the properties of a field the cursor may stand in, so the new one never shares its
  // number.
  SetMergeField(format, Name, NextMergeFieldId(*Cursor.document()));
  Cursor.insertText(Name, format);
  TypeBesideMergeField(Cursor);
}

bool TypeBesideMergeField(QTextCursor& Cursor) {
  if (Cursor.hasSelection()) return false;
  QTextCharFormat format = Cursor.charFormat();
  if (!IsMergeField(format)) return false;
  const int id = MergeFieldId(format);
  const int position = Cursor.position();
  // For a lone field at [3, 7), position 5 has its characters on both sides and is inside, while
  // position 7 has one only before it and is an edge. Comparing numbers also makes the seam
  // between two touching fields an edge.
  const bool inside = position > 0 && MergeFieldIdAt(*Cursor.document(), position - 1) == id &&
                      MergeFieldIdAt(*Cursor.document(), position) == id;
  if (inside) return false;
  ClearMergeField(format);
  Cursor.setCharFormat(format);
  return true;
}

int MergeFields(QTextDocument& Document, TMergeFieldResolver& Resolver) {
  // Collected before the first edit, so the runs hold positions in the unfilled document, which
  // shift then corrects.
  const std::vector<TMergeFieldRun> runs = MergeFieldRuns(Document);
  QTextCursor cursor(&Document);
  int shift = 0;  // how far the fields filled so far moved the later ones
  for (const TMergeFieldRun& run : runs) {
    const QString text =
        QStringFrom1252(Resolver.ResolveMergeField(QStringTo1252(run.Name)));
    cursor.setPosition(run.Start + shift);
    cursor.setPosition(run.End + shift, QTextCursor::KeepAnchor);
    // The run's format still carries name and number, so filled text remains a field that a later
    // call asks for again.
    cursor.insertText(text, run.Format);
    shift += static_cast<int>(text.size()) - (run.End - run.Start);
  }
  return static_cast<int>(runs.size());
}

}  // namespace kestrova
