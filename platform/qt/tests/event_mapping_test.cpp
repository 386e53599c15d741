// The event mapping and guarded handlers: which focus changes fire enter
// and exit, change and click on the program's own changes, Enter in an edit
// of a dialog, and an exception in a handler.

#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include "platform/dataset/errors.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/tests/qt_application.h"

namespace kestrova {
namespace {

// A window with two edits, each recording its enter and exit.
class FocusForm : public ::testing::Test {
 public:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&Form);
    layout->addWidget(&First);
    layout->addWidget(&Second);
    for (QLineEdit* edit : {&First, &Second}) {
      // The name is read when the handler runs, so the edits may be given theirs further down.
      OnEnter(*edit, [this](QWidget* sender) { Events.push_back("enter " + sender->objectName().toStdString()); });
      OnExit(*edit, [this](QWidget* sender) { Events.push_back("exit " + sender->objectName().toStdString()); });
    }
    First.setObjectName("First");
    Second.setObjectName("Second");
    Form.show();
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    // Puts the focus in a known place; the clearing after it drops what showing the form and this
    // move recorded.
    First.setFocus(Qt::OtherFocusReason);
    Events.clear();
  }

  // Declared before the edits, so it is destroyed after them. The layout makes them its children,
  // and a parent destroyed first would try to delete members that were not made with new.
  QWidget Form;
  QLineEdit First;
  QLineEdit Second;
  std::vector<std::string> Events;
};

TEST_F(FocusForm, EnterAndExitFireOnlyForMovesWithinTheWindow) {
  struct Case {
    const char* Name;
    // Takes the fixture as a FocusForm&, through which the test's own derived class could not
    // reach protected members; that is why the fixture's are public.
    std::function<void(FocusForm&)> Move;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> cases = {
      {"tab", [](FocusForm& f) { QTest::keyClick(&f.First, Qt::Key_Tab); }, {"exit First", "enter Second"}},
      {"click",
       [](FocusForm& f) { QTest::mouseClick(&f.Second, Qt::LeftButton); },
       {"exit First", "enter Second"}},
      {"program", [](FocusForm& f) { f.Second.setFocus(); }, {"exit First", "enter Second"}},
      {"window switch and back",
       [](FocusForm& f) {
         QWidget other;
         other.show();
         other.activateWindow();
         // A failed ASSERT here leaves only the lambda; the test goes on to compare the events.
         ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
         f.Form.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Form));
       },
       {}},
      {"message box and back",
       [](FocusForm& f) {
         QDialog box(&f.Form);
         // exec() does not return until the box is closed, so the closing is queued beforehand and
         // runs in the box's own event loop.
         QTimer::singleShot(0, &box, [&box] {
           EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
           box.accept();
         });
         box.exec();
         // The focus comes back to First with the activation, so the case must last until then for
         // a wrong "enter First" to be recorded.
         ASSERT_TRUE(QTest::qWaitForWindowActive(&f.Form));
       },
       {}},
      {"pop-up and back",
       [](FocusForm& f) {
         QMenu menu(&f.Form);
         menu.addAction("Item");
         // Queued for the same reason as the box's closing: the menu's exec() blocks too.
         QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
         menu.exec(f.First.mapToGlobal(QPoint(2, 2)));
         // Delivers focus events still waiting after the menu has closed, before the list is
         // compared.
         QCoreApplication::processEvents();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case before may have left the focus on Second or another window active. Each case starts
    // from First in the active form, and the events are cleared last so that this preparation is
    // not counted.
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    First.setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(First.hasFocus());
    Events.clear();
    c.Move(*this);
    // The whole list is compared, so the exit must come before the enter and nothing may fire
    // twice.
    EXPECT_EQ(Events, c.Expected);
  }
}

TEST(FocusReasons, OnlyMovesBetweenControlsCount) {
  EXPECT_TRUE(FiresEnterExit(Qt::TabFocusReason));
  EXPECT_TRUE(FiresEnterExit(Qt::BacktabFocusReason));
  EXPECT_TRUE(FiresEnterExit(Qt::MouseFocusReason));
  // The reason setFocus() gives when called without one, so the program's own moves count as the
  // user's do.
  EXPECT_TRUE(FiresEnterExit(Qt::OtherFocusReason));
  // With these three the focus goes to another window, a pop-up or the menu bar and comes back,
  // while the form's current control stays the same.
  EXPECT_FALSE(FiresEnterExit(Qt::ActiveWindowFocusReason));
  EXPECT_FALSE(FiresEnterExit(Qt::PopupFocusReason));
  EXPECT_FALSE(FiresEnterExit(Qt::MenuBarFocusReason));
}

TEST(ChangeAndClick, FireOnTheProgramsOwnChanges) {
  QLineEdit edit;
  QCheckBox box;
  int changes = 0;
  int clicks = 0;
  int replaced = 0;
  // The next OnChange on the same edit takes this handler's place, so its count must stay 0.
  OnChange(edit, [&](QWidget*) { ++replaced; });
  OnChange(edit, [&](QWidget* sender) {
    EXPECT_EQ(sender, &edit);
    ++changes;
  });
  OnClick(box, [&](QWidget*) { ++clicks; });
  // Three calls but two changes: empty to "10", the same "10" again, which changes nothing, then
  // back to empty.
  edit.setText("10");
  edit.setText("10");
  edit.clear();
  // Setting the state from code counts as a click, once for checking and once for unchecking.
  box.setChecked(true);
  box.setChecked(false);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(clicks, 2);
}

TEST(DoubleClick, FiresForTheLeftButtonOnly) {
  QTreeWidget tree;
  new QTreeWidgetItem(&tree, QStringList{"Op Amps"});
  tree.resize(200, 100);
  tree.show();
  int doubleClicks = 0;
  OnDblClick(tree, [&](QWidget* sender) {
    EXPECT_EQ(sender, &tree);
    ++doubleClicks;
  });
  // The item's rectangle is in the viewport's coordinates, so the double-clicks are sent there and
  // not to the tree.
  const QPoint item = tree.visualItemRect(tree.topLevelItem(0)).center();
  // The right button goes first: the count must still be 0 after it, so the 1 at the end can only
  // be the left one's.
  QTest::mouseDClick(tree.viewport(), Qt::RightButton, {}, item);
  EXPECT_EQ(doubleClicks, 0);
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, item);
  EXPECT_EQ(doubleClicks, 1);
}

// A style that activates an item view's items at a single click, as some
// desktops' do, or at a double-click.
class TActivationStyle : public QProxyStyle {
 public:
  explicit TActivationStyle(bool singleClick) : FSingleClick(singleClick) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // Only this hint is answered here. The others go to the base style, so the tree otherwise
    // behaves as usual.
    if (hint == SH_ItemView_ActivateItemOnSingleClick) return FSingleClick ? 1 : 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

 private:
  const bool FSingleClick;
};

// The view activates its item on Enter and, by the style, on a click or a
// double-click; only Enter fires OnActivate.
TEST(Activation, FiresForTheKeyboardOnly) {
  for (const bool singleClick : {false, true}) {
    SCOPED_TRACE(singleClick ? "activated at a single click" : "activated at a double-click");
    QTreeWidget tree;
    auto* first = new QTreeWidgetItem(&tree, QStringList{"Op Amps"});
    auto* second = new QTreeWidgetItem(&tree, QStringList{"Buffers"});
    auto* style = new TActivationStyle(singleClick);
    // setStyle does not take ownership, so the tree is made the parent and deletes the style with
    // itself.
    style->setParent(&tree);
    tree.setStyle(style);
    tree.resize(200, 100);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    int viewActivations = 0;
    // Counts the view's own signal beside OnActivate, to show that the mouse did activate the
    // items.
    QObject::connect(&tree, &QAbstractItemView::activated, [&] { ++viewActivations; });
    std::vector<std::string> activated;
    OnActivate(tree, [&](QWidget* sender) {
      EXPECT_EQ(sender, &tree);
      activated.push_back(tree.currentItem()->text(0).toStdString());
    });
    QWidget& viewport = *tree.viewport();
    const QPoint onFirst = tree.visualItemRect(first).center();

    // Enter activates the current item, so "Buffers" is expected although "Op Amps" is the first
    // in the tree.
    tree.setCurrentItem(second);
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_EQ(activated, std::vector<std::string>{"Buffers"});
    // A double-click as a window system sends it, then a click.
    QTest::mouseClick(&viewport, Qt::LeftButton, {}, onFirst);
    QTest::mouseDClick(&viewport, Qt::LeftButton, {}, onFirst);
    QTest::mouseRelease(&viewport, Qt::LeftButton, {}, onFirst);
    // Under the single-click style this activates as well. It also makes the second item current
    // again, which is why the last Enter reports "Buffers".
    QTest::mouseClick(&viewport, Qt::LeftButton, {}, tree.visualItemRect(second).center());
    EXPECT_EQ(activated, std::vector<std::string>{"Buffers"});
    // One of these is from Enter, so at least one came from the mouse. Without this check the test
    // would pass with a style that ignored the mouse.
    EXPECT_GE(viewActivations, 2) << "the mouse activated the view too";
    // The keypad's key, where the first was Return; both must fire.
    QTest::keyClick(&tree, Qt::Key_Enter);
    EXPECT_EQ(activated, (std::vector<std::string>{"Buffers", "Buffers"}));
  }
}

// A dialog whose default button closes it, and an edit with a key handler.
class DialogEnter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&Dialog);
    layout->addWidget(&Edit);
    layout->addWidget(&Default);
    // Enter that reaches the dialog presses this button and so accepts the dialog, which is how
    // the tests tell whether the edit let the key through.
    Default.setDefault(true);
    QObject::connect(&Default, &QPushButton::clicked, &Dialog, &QDialog::accept);
    Dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
    Edit.setFocus();
  }

  // Declared first for the same reason as the form above: the controls become its children and
  // must be destroyed before it.
  QDialog Dialog;
  QLineEdit Edit;
  QPushButton Default{"OK"};
};

TEST_F(DialogEnter, RunsTheEditsHandlerAndClosesNothing) {
  std::vector<int> keys;
  // The key comes by reference as a character, 13 for Enter. Setting it to 0 uses it up; one left
  // alone goes on to the edit, as the "5" does.
  OnKeyPress(Edit, [&](QWidget*, char& key) {
    keys.push_back(key);
    if (key == 13) {
      Edit.selectAll();
      key = 0;
    }
  });
  QTest::keyClicks(&Edit, "5");
  QTest::keyClick(&Edit, Qt::Key_Return);
  EXPECT_EQ(keys, (std::vector<int>{'5', 13}));
  EXPECT_EQ(Edit.text(), "5");
  EXPECT_TRUE(Edit.hasSelectedText());
  EXPECT_TRUE(Dialog.isVisible());
  // Rejected is also the result of a dialog not yet ended, so together with its being visible this
  // shows that accept() was not called.
  EXPECT_EQ(Dialog.result(), QDialog::Rejected);
}

TEST_F(DialogEnter, AHandlerThatKeepsEnterStillClosesNothing) {
  int enters = 0;
  // Leaves the key at 13. Having a key handler is enough to keep Enter from the default button,
  // whether or not the handler uses the key up.
  OnKeyPress(Edit, [&](QWidget*, char& key) { enters += key == 13; });
  QTest::keyClick(&Edit, Qt::Key_Enter);
  EXPECT_EQ(enters, 1);
  EXPECT_TRUE(Dialog.isVisible());
}

TEST_F(DialogEnter, WithoutAKeyHandlerEnterPressesTheDefaultButton) {
  // The opposite case: the line edit leaves Enter to the dialog, which clicks its default button.
  QTest::keyClick(&Edit, Qt::Key_Return);
  EXPECT_FALSE(Dialog.isVisible());
  EXPECT_EQ(Dialog.result(), QDialog::Accepted);
}

TEST(GuardedHandlers, AnExceptionGivesOneMessageAndTheLoopGoesOn) {
  // While it lives, messages are recorded in it and no box is shown, so nothing waits for a user.
  TScriptedModals modals;
  std::vector<std::string> logged;
  SetHandlerErrorLog([&](const std::string& message) { logged.push_back(message); });
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* first = new QLineEdit(&form);
  auto* second = new QLineEdit(&form);
  layout->addWidget(first);
  layout->addWidget(second);
  int exits = 0;
  // Thrown inside focus handling: the box must wait for the event loop.
  OnExit(*first, [&](QWidget*) {
    ++exits;
    throw kolvex::EDatabaseError("Table is busy");
  });
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  first->setFocus();
  // Takes the focus from first, whose exit handler throws inside this call. The exception must be
  // caught before it reaches Qt's event code, and the move must still be completed.
  second->setFocus();
  EXPECT_TRUE(second->hasFocus());
  EXPECT_TRUE(modals.Messages.empty()) << "shown inside focus handling";
  bool loopRan = false;
  // Queued after the exception, to show that the event loop still delivers events.
  QTimer::singleShot(0, [&] { loopRan = true; });
  // Runs the event loop for 20 ms, in which the waiting message and the timer both get their turn.
  QTest::qWait(20);
  // The log handler refers to the local vector, so it is taken out before the test ends.
  SetHandlerErrorLog({});
  EXPECT_TRUE(loopRan);
  EXPECT_EQ(exits, 1);
  ASSERT_EQ(modals.Messages.size(), 1u);
  EXPECT_EQ(modals.Messages[0].Text, "Table is busy");
  EXPECT_EQ(modals.Messages[0].Caption, "Kestrova");
  EXPECT_EQ(modals.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_EQ(logged, std::vector<std::string>{"Table is busy"});
}

TEST(GuardedHandlers, NestedHandlersReportOnceAndAbortIsSilent) {
  TScriptedModals modals;
  bool outerWentOn = false;
  EXPECT_TRUE(RunGuarded([&] {
    // The inner guard reports the exception and returns false without throwing on. The outer
    // handler therefore carries on, returns true and adds no second message.
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("inner"); }));
    outerWentOn = true;
  }));
  // Stops the handler and counts as a failure, but gives no message.
  EXPECT_FALSE(RunGuarded([] { throw kolvex::EAbort(); }));
  // Not derived from std::exception, so there is no text to show and a general one is used.
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  // The messages wait for the event loop, so it must run once before they are counted.
  QTest::qWait(1);
  EXPECT_TRUE(outerWentOn);
  // Three of the guarded calls failed, but the abort left no message. The other two are in the
  // order they were thrown.
  ASSERT_EQ(modals.Messages.size(), 2u);
  EXPECT_EQ(modals.Messages[0].Text, "inner");
  EXPECT_EQ(modals.Messages[1].Text, "An unknown error occurred.");
}

TEST(ModalHook, AnswersMessagesAndDialogsAsScriptedAndRecordsThem) {
  TScriptedModals modals;
  // One answer for each kind, while two of each are asked for: the first call takes the scripted
  // answer, and the second shows what is given when none is left.
  modals.MessageAnswers = {mbNo};
  modals.DialogAnswers = {QDialog::Accepted};
  EXPECT_EQ(MessageBox("Delete this template?", "Kestrova", TMessageIcon::Question, mbYes | mbNo), mbNo);
  // No answer is left, so the box gives OK although Cancel was offered too; the second dialog
  // below likewise gives Rejected.
  EXPECT_EQ(MessageBox("Saved.", "Kestrova", TMessageIcon::Information, mbOK | mbCancel), mbOK);
  QDialog dialog;
  dialog.setWindowTitle(QString::fromUtf8("Select Text Color"));
  EXPECT_EQ(ExecModal(dialog), QDialog::Accepted);
  EXPECT_EQ(ExecModal(dialog), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(modals.Messages.size(), 2u);
  EXPECT_EQ(modals.Messages[0].Text, "Delete this template?");
  EXPECT_EQ(modals.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(modals.Dialogs, (std::vector<std::string>{"Select Text Color", "Select Text Color"}));
  // Only one may be in place at a time; a second made while the first lives throws.
  EXPECT_THROW(TScriptedModals second, std::logic_error);
}

// Ended, a dialog leaves no window whose platform window Qt destroyed with
// the close: where a backing store is tied to the platform window it was
// made for (the VNC platform), such a window would show nothing the next
// time. Both showings are real and drawn.
TEST(ModalHook, ADialogEndedByItsButtonsShowsAgainWithAWindowOfItsOwn) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QPushButton("Close", &dialog));
  // The same dialog is shown twice, ended by reject and then by accept, so the second round
  // depends on what the first left behind.
  for (const bool accept : {false, true}) {
    bool exposed = false;
    // ExecModal blocks, so this is queued first and runs while the dialog is up. The dialog is
    // ended even if it was not exposed, so the test cannot hang on that; the flag is checked
    // afterwards.
    QTimer::singleShot(0, &dialog, [&] {
      exposed = QTest::qWaitForWindowExposed(&dialog);
      if (accept)
        dialog.accept();
      else
        dialog.reject();
    });
    EXPECT_EQ(ExecModal(dialog), accept ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_TRUE(exposed);
    EXPECT_FALSE(dialog.isVisible());
    // Either the window is gone, and the next showing makes a new one, or it still has its
    // platform window.
    EXPECT_TRUE(dialog.windowHandle() == nullptr || dialog.windowHandle()->handle() != nullptr)
        << "a window left without its platform window";
  }
}

// Unhooked, the real box: Enter presses the default button asked for, and
// without one the box's own choice.
TEST(ModalHook, EnterPressesTheDefaultButtonOfAShownMessageBox) {
  const auto answerWithEnter = [] {
    // Queued before MessageBox is called, as that returns only when the box is answered; by the
    // time this runs the box is the active modal widget.
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      QTest::keyClick(box, Qt::Key_Return);
    });
  };
  answerWithEnter();
  // The same question and buttons are asked twice with only the default changed. Enter gives No
  // and then Yes, so the answer follows the argument and not the order of the buttons.
  EXPECT_EQ(MessageBox("Delete this template?", "Kestrova", TMessageIcon::Question, mbYes | mbNo, mbNo), mbNo);
  answerWithEnter();
  EXPECT_EQ(MessageBox("Delete this template?", "Kestrova", TMessageIcon::Question, mbYes | mbNo, mbYes), mbYes);
}

}  // namespace
}  // namespace kestrova
