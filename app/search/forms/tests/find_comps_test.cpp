// The search dialog over the sample data: its first showing, switching the
// kind of component, and publishing the result as "Search Results".
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "app/search/forms/find_comps.h"
#include "app/search/forms/find_form.h"
#include "engine/components/session/engine_instance.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/radio_group.h"
#include "platform/qt/text_1252.h"

namespace kestrova {
namespace {

// Gives each test its own folders, global object, data module and shown dialog, so that nothing a
// test stores or types reaches the next one. The helpers compute what the dialog should show by a
// separate route: PlainCount reads the table row by row instead of using the dialog's SQL, and
// ControlsShown reads the widgets themselves.
class FindCompsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy per test: Show Results rewrites Topics.
    std::filesystem::copy(shell_test::SampleDataFolder(), Exe / "Data",
                          std::filesystem::copy_options::recursive);
    // The sample data must already be copied to the Data folder under Exe, since the data module
    // is created from the global object's folders right after this.
    Global = std::make_unique<TGlobal>(
        TGlobalFolders{Exe.path(), User.path(), Temp.path(), LocalTimeNow});
    ASSERT_TRUE(Global->DataModuleCreate());
    Data = std::make_unique<TData>(*Global);
    Dialog = std::make_unique<TFindComps>(*Global, *Data);
    Dialog->show();
    Dialog->activateWindow();
    // The forms follow keyboard focus, which needs an active window. A failed assertion in SetUp
    // skips the test body but still runs TearDown, where resetting pointers that were never set
    // does nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
  }
  void TearDown() override {
    // The dialog was built on references to the data module and the global object, so it goes
    // first; the engine is switched off only when both the dialog and the data module are gone.
    Dialog.reset();
    Data.reset();
    kolvex::GetEngineInstance().SetActive(false);
  }

  // The parts of Table whose CompProps hold any of Codes and whose column
  // Column, when given, is at least AtLeast: counted plainly, row by row.
  int32_t PlainCount(const std::string& Table, const std::vector<std::string>& Codes,
                     const std::string& Column = "", double AtLeast = 0) {
    const std::unique_ptr<kolvex::TKolvexQuery> rows = Data->CreateQuery("select * from " + Table);
    int32_t count = 0;
    for (; !rows->Eof(); rows->Next()) {
      const std::string props = rows->FieldByName("compprops")->AsString();
      // Without codes every row matches to begin with; with codes a row needs at least one of
      // them.
      bool matches = Codes.empty();
      // The bar ends a code in compprops, so searching with it keeps a code from matching the
      // start of a longer one. The dialog's own statement does the same with like '%typeo|%'.
      for (const std::string& code : Codes) matches |= props.find(code + "|") != std::string::npos;
      if (!Column.empty()) {
        const kolvex::TField* field = rows->FieldByName(Column);
        // The tolerance mirrors the statement the dialog builds: for AtLeast 10 the bound is
        // 9.999999. A null field never matches, and its value is not read.
        matches &= !field->IsNull() && field->AsFloat() >= AtLeast - 1e-6;
      }
      count += matches;
    }
    return count;
  }
  std::string CountShown() const { return QStringTo1252(Dialog->LabCompCount->text()); }
  // Name must be an edit of the op-amp form, as the lookups are dereferenced unchecked. The form
  // is found by its object name, not through FindDriver.
  QLineEdit& OpAmpEdit(const char* Name) {
    return *Dialog->findChild<QWidget*>("FindOpAmps")->findChild<QLineEdit*>(Name);
  }
  // What the docked form's controls show the user, by name: every edit's
  // text, every box's state, every button's caption (rows kept hidden for
  // good are none of them).
  std::map<std::string, std::string> ControlsShown() const {
    // isHidden is true only for a control hidden in its own right. Controls on a page that is not
    // in front are not visible but also not hidden, so they are collected too.
    std::map<std::string, std::string> shown;
    for (const QLineEdit* edit : Dialog->FindDriver()->findChildren<QLineEdit*>())
      if (!edit->isHidden()) shown[edit->objectName().toStdString()] = edit->text().toStdString();
    for (const QCheckBox* box : Dialog->FindDriver()->findChildren<QCheckBox*>())
      if (!box->isHidden())
        shown[box->objectName().toStdString()] = box->isChecked() ? "ticked" : "unticked";
    for (const QPushButton* button : Dialog->FindDriver()->findChildren<QPushButton*>())
      if (!button->isHidden())
        shown[button->objectName().toStdString()] = button->text().toStdString();
    return shown;
  }

  // Members are destroyed in reverse order, so these folders go last, after the objects that
  // worked in them.
  kolvex::testing::TempDirectory Exe, User, Temp;
  TScriptedModals Modals;
  std::unique_ptr<TGlobal> Global;
  std::unique_ptr<TData> Data;
  std::unique_ptr<TFindComps> Dialog;
};

// The codes the op-amp form counts by before the user changes anything; they are the three
// alternatives in the statement that ShowResults stores.
const std::vector<std::string> kDefaultTopologies = {"typevf", "typecf", "typeo"};

TEST_F(FindCompsTest, FirstShowingDocksTheOpAmpFormAndCountsItsDefaults) {
  EXPECT_EQ(Dialog->windowTitle(), "Find Operational Amplifiers");
  EXPECT_EQ(Dialog->CompsRadioGroup->ItemIndex(), 0);
  ASSERT_NE(Dialog->FindDriver(), nullptr);
  EXPECT_EQ(Dialog->FindDriver()->objectName(), "FindOpAmps");
  EXPECT_EQ(Dialog->FindDriver()->parentWidget(), Dialog->PanComp);
  EXPECT_TRUE(Dialog->FindDriver()->isVisible());
  const int32_t expected = PlainCount("opamps", kDefaultTopologies);
  // Guards the comparison below, which would prove little if both counts were zero.
  EXPECT_GT(expected, 0);
  EXPECT_EQ(CountShown(), std::to_string(expected));
  EXPECT_EQ(Global->sCompTable, "opamps");
}

TEST_F(FindCompsTest, SwitchingKindAndBackKeepsTheEntriesAndRecounts) {
  // The reference is kept over both switches, so the test also relies on the op-amp form's widgets
  // living on while the comparator form is docked.
  QLineEdit& slewRate = OpAmpEdit("EditSlewRate");
  slewRate.setText("10");
  QTest::keyClick(&slewRate, Qt::Key_Return);
  const std::string opAmps = std::to_string(PlainCount("opamps", kDefaultTopologies, "sr", 10));
  EXPECT_EQ(CountShown(), opAmps);

  Dialog->CompsRadioGroup->SetItemIndex(1);
  EXPECT_EQ(Dialog->windowTitle(), "Find Comparators");
  EXPECT_EQ(Dialog->FindDriver()->objectName(), "FindComparators");
  // The untouched comparator form sets no condition, so its count is that of the whole table.
  EXPECT_EQ(CountShown(), std::to_string(PlainCount("comparators", {})));
  EXPECT_EQ(Global->sCompTable, "comparators");

  Dialog->CompsRadioGroup->SetItemIndex(0);
  EXPECT_EQ(Dialog->windowTitle(), "Find Operational Amplifiers");
  EXPECT_EQ(slewRate.text(), "10");
  EXPECT_EQ(CountShown(), opAmps);
  EXPECT_EQ(Global->sCompTable, "opamps");
  // If the two counts were equal, the checks above could not tell a recount from a caption left
  // over from the other kind.
  EXPECT_NE(opAmps, std::to_string(PlainCount("comparators", {}))) << "the sample must tell them apart";

  // A later showing keeps the kind and the entries.
  Dialog->hide();
  Dialog->show();
  EXPECT_EQ(Dialog->CompsRadioGroup->ItemIndex(), 0);
  EXPECT_EQ(slewRate.text(), "10");
}

// New Search leaves no criterion behind on any page of any form: every
// control as the form first showed it, and the count of its first opening.
TEST_F(FindCompsTest, NewSearchPutsEveryCriterionBackAsTheFormFirstShowedIt) {
  // Kind must be the radio button's caption, because IndexOf looks it up. Typed is entered in
  // order, with both supply voltages before the common-mode or output voltages that depend on
  // them, and Clicked follows once all texts are in.
  struct TKindEntries {
    const char* Kind;
    std::vector<std::pair<const char*, const char*>> Typed;  // each ended with Enter
    std::vector<const char*> Clicked;                        // operators and boxes
  } const kinds[] = {
      {"Op Amps",
       {{"EditTcVos", "3"}, {"EditSupplyVoltMin", "0"}, {"EditSupplyVoltMax", "5"},
        {"EditInputCmvrMin", "0.5"}, {"EditInputCmvrMax", "4"}, {"EditSlewRate", "1"},
        {"EditPrice", "9"}, {"EditTempMin", "-40"}},
       {"BtnTcVosOper", "BtnTempMinOper", "BtnSlewRateOper", "ChkRailToRailOutput",
        "ChkOpAmpTypeOther"}},
      {"Comparators",
       {{"EditTphl", "5"}, {"EditSupplyVoltMin", "0"}, {"EditSupplyVoltMax", "5"},
        {"EditInputCmvrMin", "0.5"}, {"EditInputCmvrMax", "4"}, {"EditTempMax", "85"}},
       {"BtnTphlOper", "BtnTempMaxOper", "ChkTypePushPull", "ChkPartsSingle"}},
      {"Buffers",
       {{"EditSlewRate", "1"}, {"EditSupplyVoltMin", "0"}, {"EditSupplyVoltMax", "5"},
        {"EditOutputVoltMin", "0.5"}, {"EditOutputVoltMax", "4"}, {"EditPrice", "9"}},
       {"BtnSlewRateOper", "ChkTempComm", "ChkRailToRailInput", "ChkPackSOIC"}},
  };
  for (const TKindEntries& kind : kinds) {
    SCOPED_TRACE(kind.Kind);
    Dialog->CompsRadioGroup->SetItemIndex(Dialog->CompsRadioGroup->IndexOf(kind.Kind));
    // Fetched after the switch, since FindDriver returns the form docked at that moment.
    QWidget& form = *Dialog->FindDriver();
    // The baseline is taken before anything is typed. Each kind appears once in the table, so its
    // form is still as first shown.
    const std::string firstCount = CountShown();
    const std::map<std::string, std::string> firstShown = ControlsShown();

    for (const auto& [name, text] : kind.Typed) {
      QLineEdit& edit = *form.findChild<QLineEdit*>(name);
      edit.setText(text);
      QTest::keyClick(&edit, Qt::Key_Return);
    }
    // QAbstractButton is the common base of push buttons and check boxes, so one list serves both.
    // click() also works on a page that is not in front, where a simulated mouse click would need
    // a visible target.
    for (const char* name : kind.Clicked) form.findChild<QAbstractButton*>(name)->click();
    // Without a changed count, the comparison after New Search would hold even if the button did
    // nothing.
    ASSERT_NE(CountShown(), firstCount) << "the entries must narrow the count";

    QTest::mouseClick(Dialog->BtnNewSearch, Qt::LeftButton);
    EXPECT_EQ(CountShown(), firstCount);
    const std::map<std::string, std::string> shown = ControlsShown();
    // Goes by the controls of the first showing; at() throws if one of them is no longer among
    // those shown, which fails the test as well.
    for (const auto& [name, value] : firstShown) EXPECT_EQ(shown.at(name), value) << name;
  }
}

TEST_F(FindCompsTest, ShowResultsStoresTheLastCountStatementAndDisplaysTheTopic) {
  std::vector<int32_t> displayed;
  // Records each id in order, so the comparison with a one-element vector at the end also fails on
  // a second call.
  Dialog->DisplayContent = [&displayed](int32_t topicId) { displayed.push_back(topicId); };
  QLineEdit& slewRate = OpAmpEdit("EditSlewRate");
  slewRate.setText("10");
  QTest::keyClick(&slewRate, Qt::Key_Return);

  Dialog->ShowResults();
  const std::unique_ptr<kolvex::TKolvexQuery> topic = Data->CreateQuery(
      "select topicid, contentreference from topics where topictitle = 'Search Results'");
  ASSERT_FALSE(topic->Eof());
  // The stored text must be the full statement: the three default topologies joined by or, then
  // the typed 10 as sr >= 9.999999, which is 10 less the tolerance of 1e-6.
  EXPECT_EQ(topic->FieldByName("contentreference")->AsString(),
            "select * from opamps "
            "where (compprops like '%typevf|%'  or compprops like '%typecf|%'  or "
            "compprops like '%typeo|%') "
            "and sr <> null and sr >= 9.999999 "
            "order by compname ");
  EXPECT_EQ(displayed, std::vector<int32_t>{topic->FieldByName("topicid")->AsInteger()});
}

TEST_F(FindCompsTest, ShowResultsWithoutTheTopicStoresNothing) {
  // Renaming the topic keeps its row but makes a lookup by the title 'Search Results' find
  // nothing.
  Data->DBKestrova.Execute("update topics set topictitle = 'Old Results' where topictitle = 'Search Results'");
  std::vector<int32_t> displayed;
  Dialog->DisplayContent = [&displayed](int32_t topicId) { displayed.push_back(topicId); };
  Dialog->ShowResults();
  EXPECT_TRUE(displayed.empty());
  const std::unique_ptr<kolvex::TKolvexQuery> topic = Data->CreateQuery(
      "select contentreference from topics where topictitle = 'Old Results'");
  // A stored op-amp statement would contain "opamps where", so its absence shows that the renamed
  // topic was not overwritten.
  EXPECT_EQ(topic->FieldByName("contentreference")->AsString().find("opamps where"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
