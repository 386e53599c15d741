// "Edit Template": the name, the component type and the page of the
// Templates row the data module's Templates is on (the found row for Edit,
// an appended one for New). OK posts the row when it is being edited or
// inserted, unless its name is empty or another template's, or its text
// holds characters the columns cannot store: then a message says so, nothing
// is posted and the editor stays open. Cancel (and closing) cancels its
// changes.
//
// The page has a ruler (text_ruler.h); its tool panel formats the selection; Insert Field puts a merge
// field of a column of the template's component table at the caret; the
// Hyperlink tool makes the selection a link to the part's own page.
#pragma once

#include <QDialog>

class QAction;
class QComboBox;
class QFontComboBox;
class QMenu;
class QPushButton;
class QToolButton;

namespace kestrova {

class TCreateHyperlink;
class TDBEdit;
class TDBLookupComboBox;
class TDBRichTextEdit;
class TData;
class TInsertField;
class TSelectTextColor;
class TTextRuler;

class TEditTemplate : public QDialog {
 public:
  // The dialogs it opens are the program's own, made once at start-up.
  TEditTemplate(TData& data, TInsertField& insertField, TCreateHyperlink& createHyperlink,
                TSelectTextColor& selectTextColor, QWidget* parent = nullptr);
  ~TEditTemplate() override;

  TDBEdit* EditTempName;
  TDBLookupComboBox* EditCompType;
  TDBRichTextEdit* EditTemp;
  TTextRuler* Ruler;  // over EditTemp
  QToolButton* ToolCreateHyperlink;
  QPushButton* BtnInsertField;
  QMenu* PopupTemplate;

  void BtnOKClick();
  void BtnInsertFieldClick();
  void ToolCreateHyperlinkClick();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* MakeToolPanel();
  void ApplyColor();

  TData& FData;
  TInsertField& FInsertField;
  TCreateHyperlink& FCreateHyperlink;
  TSelectTextColor& FSelectTextColor;
};

}  // namespace kestrova
