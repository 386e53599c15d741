// Merge fields: runs of a document's text that stand for a named value.
//
// A field is a run of characters whose format carries the field's name and a
// number unique among the document's fields (so that two adjacent fields of
// the same name in the same format stay two). Until it is merged a field
// shows its name. Merging replaces a field's text by its resolved text in
// the field's own format; a field resolved to nothing leaves no text and so
// no field behind.
#pragma once

#include <QString>
#include <QTextCharFormat>

#include "platform/richtext/merge_field_resolver.h"

class QTextCursor;
class QTextDocument;

namespace kestrova {

bool IsMergeField(const QTextCharFormat& Format);
QString MergeFieldName(const QTextCharFormat& Format);
int MergeFieldId(const QTextCharFormat& Format);
void SetMergeField(QTextCharFormat& Format, const QString& Name, int Id);
void ClearMergeField(QTextCharFormat& Format);

// One more than the highest field number in Document.
int NextMergeFieldId(const QTextDocument& Document);

// Turns every "[name]" (a non-empty name without brackets, within one
// paragraph, its characters in any formats) into a field named name, in the
// format of its "[". Returns the number of fields made.
int ReplaceTokens(QTextDocument& Document);

// Replaces Cursor's selection by a field named Name, in the cursor's format,
// and leaves Cursor after it, ready for text that follows the field.
void InputMergeField(QTextCursor& Cursor, const QString& Name);

// A field ends where it was made: text typed at one of its edges goes beside
// it, in its format without the field, and only text typed between two of
// its characters joins it. When Cursor, without a selection, stands at a
// field's edge and would type into the field, its format for typing becomes
// that; returns whether it changed. (The field's text is what merging
// replaces, so text that joined it would vanish from every merged page.)
bool TypeBesideMergeField(QTextCursor& Cursor);

// Asks Resolver for the text of every field, in document order, and puts it
// in place of the field's text. Returns the number of fields asked for.
int MergeFields(QTextDocument& Document, TMergeFieldResolver& Resolver);

}  // namespace kestrova
