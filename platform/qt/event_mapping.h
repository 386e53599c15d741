// Binds the forms' handlers to Qt widgets so that they fire as the forms
// expect. Every handler runs guarded (guarded_handler.h) and receives the
// widget it is bound to as Sender.
//
// - OnChange: every change of the text (typed or set by the program; the
//   same text set again is no change), of a combo box's text, or of a page
//   control's page.
// - OnClick: a push button's click; a check box's every change of state,
//   the program's included; a radio button becoming checked.
// - OnEnter and OnExit follow the control that has the focus within its
//   window: enter fires when a control becomes the window's focused control
//   (by tab, click or the program), exit when it stops being it. Focus lost
//   to another window, a message box, a pop-up or a menu, and regained from
//   them, fires neither (FiresEnterExit holds the table of reasons).
// - OnKeyPress: a typed character, Enter as 13, Escape as 27 and Backspace
//   as 8, in Windows-1252. Setting Key to 0 swallows the key; other changes
//   of Key are not applied. Enter in a line edit with a key handler never
//   reaches the window, so it never presses a dialog's default button.
// - OnDblClick: a double-click of the left button.
// - OnActivate: an item view's current item activated from the keyboard
//   (Enter, or the platform's own key). The view's activation by the mouse
//   (a double-click, or a single click on styles that activate so) fires
//   nothing: the mouse has its own events, so an item opened both by a
//   double-click and by OnActivate opens once a gesture. Which one the
//   activation came from is told by the view's last input event.
//
// Binding again replaces the handler. Handlers live as long as the widget.
#pragma once

#include <functional>

#include <Qt>

class QAbstractButton;
class QAbstractItemView;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QWidget;

namespace kestrova {

using TNotifyHandler = std::function<void(QWidget* Sender)>;
using TKeyPressHandler = std::function<void(QWidget* Sender, char& Key)>;

void OnChange(QLineEdit& edit, TNotifyHandler handler);
void OnChange(QPlainTextEdit& memo, TNotifyHandler handler);
void OnChange(QComboBox& comboBox, TNotifyHandler handler);
void OnChange(QTabWidget& pageControl, TNotifyHandler handler);
void OnClick(QAbstractButton& button, TNotifyHandler handler);
void OnEnter(QWidget& control, TNotifyHandler handler);
void OnExit(QWidget& control, TNotifyHandler handler);
void OnKeyPress(QWidget& control, TKeyPressHandler handler);
void OnDblClick(QWidget& control, TNotifyHandler handler);
void OnActivate(QAbstractItemView& view, TNotifyHandler handler);

// Whether a focus change for this reason moves the focus between the
// controls of one window (true: enter and exit may fire) or only away from
// and back to the window (false).
bool FiresEnterExit(Qt::FocusReason reason);

}  // namespace kestrova
