// The detail panes and the template dialogs drawn: each screen is grabbed,
// checked for its drawn name bar or content, and saved as PNG into
// $KESTROVA_SHOT_DIR when that is set (for looking at them).
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QScrollBar>
#include <cstdlib>

#include "app/shell/forms/about.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/copy_template.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/db_rich_text_edit.h"
#include "app/shell/forms/edit_template.h"
#include "app/shell/forms/insert_field.h"
#include "app/shell/forms/select_text_color.h"
#include "app/shell/forms/template_manager.h"
#include "app/shell/template_catalog.h"
#include "app/shell/tests/detail_test_fixture.h"
#include "platform/dataset/field.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/paragraphs.h"

namespace kestrova {
namespace {

class DetailScreensTest : public shell_test::DetailDataTest {
 protected:
  // Grabs widget, drawn at its size, and saves it as name.png when asked.
  static QImage Shot(QWidget& widget, const std::string& name) {
    widget.show();
    const QImage image = widget.grab().toImage();
    if (const char* folder = std::getenv("KESTROVA_SHOT_DIR"))
      image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    return image;
  }
};

TEST_F(DetailScreensTest, TwoPanesSideBySide) {
  Global->sCompTable = "opamps";
  Global->Options.sCDPath = Temp.path();
  Data->DBKestrova.Execute("update opamps set price = null where compid = 2");
  Data->DBKestrova.Execute("update opamps set price = 4.75 where compid = 1");
  Data->CompList.SQL().SetText("select * from opamps order by compid");
  Data->CompList.Open();

  QWidget window;
  window.resize(1100, 760);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* leftPanel = new QWidget(&window);
  auto* rightPanel = new QWidget(&window);
  layout->addWidget(leftPanel);
  layout->addWidget(rightPanel);
  TCompDetailLeft left(*Global, *Data, Printer, *leftPanel);
  TCompDetailRight right(*Global, *Data, Printer, *rightPanel);
  left.iCompId = 1;
  left.ShowDetail();
  Data->CompList.Next();
  right.iCompId = 2;
  right.ShowDetail();
  const QImage image = Shot(window, "detail_panes");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(3, 3), QColor(0x80, 0x80, 0x80));  // the name bar
  EXPECT_NE(left.EditRTFDoc->toPlainText().indexOf("$4.75"), -1);
  EXPECT_NE(right.EditRTFDoc->toPlainText().indexOf("Contact Sales"), -1);
}

// The panes docked into the main window's lower panes, as the program shows
// them.
TEST_F(DetailScreensTest, PanesInTheMainWindow) {
  Global->sCompTable = "comparators";
  Data->CompList.SQL().SetText("select * from comparators order by compname");
  Data->CompList.Open();
  TMainWindow& window = MakeWindow();
  window.resize(1280, 860);
  TCompDetailLeft left(*Global, *Data, window.Printer(), *window.PanCompDetailLeft);
  TCompDetailRight right(*Global, *Data, window.Printer(), *window.PanCompDetailRight);
  left.iCompId = Data->CompList.FieldByName("CompId")->AsInteger();
  left.ShowDetail();
  Data->CompList.Next();
  right.iCompId = Data->CompList.FieldByName("CompId")->AsInteger();
  right.ShowDetail();
  EXPECT_FALSE(Shot(window, "main_window_panes").isNull());
  EXPECT_EQ(left.parentWidget(), window.PanCompDetailLeft);
  EXPECT_TRUE(left.isVisible());
  EXPECT_TRUE(right.isVisible());
  for (TCompDetail* pane : {static_cast<TCompDetail*>(&left), static_cast<TCompDetail*>(&right)}) {
    EXPECT_GT(pane->EditRTFDoc->verticalScrollBar()->maximum(), 0);  // the page is longer than the pane
    EXPECT_EQ(pane->EditRTFDoc->verticalScrollBar()->value(), 0);
  }
}

TEST_F(DetailScreensTest, TemplateEditorWithMergeFields) {
  TInsertField insertField(*Data);
  TCreateHyperlink createHyperlink;
  TSelectTextColor selectTextColor;
  TCopyTemplate copyTemplate(*Data);
  TEditTemplate editor(*Data, insertField, createHyperlink, selectTextColor);
  ASSERT_TRUE(LocateTemplate(*Data, LoadTemplateList(*Data)[3].TemplateId));  // Op Amp Standard
  EXPECT_EQ(Data->Templates.State(), kolvex::dsBrowse);  // showing is no change
  // A field put in by Insert Field, beside the page's own tokens.
  const QTextBlock feedback = FindParagraph(*editor.EditTemp->document(), "[FeedbackType]");
  ASSERT_TRUE(feedback.isValid());
  QTextCursor cursor(feedback);
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(", ");
  InputMergeField(cursor, "SR");
  editor.EditTemp->moveCursor(QTextCursor::Start);
  const auto shades = editor.EditTemp->extraSelections();  // the field is shaded
  ASSERT_EQ(shades.size(), 1);
  EXPECT_EQ(shades[0].cursor.selectedText(), "SR");
  const QImage image = Shot(editor, "template_editor");
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(editor.EditTemp->toPlainText().startsWith("[CompName]"));
  Data->Templates.Cancel();

  TTemplateManager manager(*Data, editor, copyTemplate);
  EXPECT_FALSE(Shot(manager, "template_manager").isNull());
  EXPECT_EQ(manager.ListTemps->count(), 5);
  insertField.CompTypeId = 1;
  EXPECT_FALSE(Shot(insertField, "insert_field").isNull());
  EXPECT_GT(insertField.ListFields->count(), 30);
  TAbout about(*Global);
  EXPECT_FALSE(Shot(about, "about").isNull());
  EXPECT_FALSE(Shot(selectTextColor, "select_text_color").isNull());
}

}  // namespace
}  // namespace kestrova
