// Placing forms: a main window shown maximised, a dialog centred over its
// parent before it is shown, and a form docked into a container of another
// window.
#pragma once

class QPoint;
class QRect;
class QSize;
class QWidget;

namespace kestrova {

// Shows window maximised, sized before it shows as the platform sizes a
// maximised window: the screen's available area less the window's frame.
// Without a window manager a maximised window keeps the size it has, so it
// needs the screen's; a platform that frames the window itself (the
// offscreen one) gives it the area inside the frame once it shows, and a
// window shown at the screen's size would lay itself out twice before its
// first frame, once at each size. (A window manager's frame is known only
// once it has framed the window; there the manager's size follows.)
void ShowMaximized(QWidget& window);

// The top-left corner, in screen pixels, of an outer frame of size subform
// centred over the outer frame parent: left = parent's left + (parent's
// width - subform's width) / 2, top likewise, the halves rounded toward zero.
// Where that leaves part of it off screen (the available area of the
// parent's screen), it moves the least distance that brings it whole onto
// the screen; one larger than the screen keeps its top-left corner (and so
// its title bar) on the screen.
QPoint CentredTopLeft(const QRect& parent, const QSize& subform, const QRect& screen);

// Gives subform the size it first shows with, unless it has one already:
// its layout's, and at least as wide as a title bar needs for its caption.
// Then moves it to CentredTopLeft over parent, on parent's screen. A dialog
// placed before it has its size would be centred by Qt's default size for
// windows, not its own.
void CenterSubform(const QWidget& parent, QWidget& subform);

// Docks form into container: the first time, form becomes a borderless
// child filling the container and is shown (its show event runs then);
// later it is only brought in front of the forms docked there before.
// Then the pending events are processed, so the form is drawn on return.
// A null form does nothing.
void EmbedForm(QWidget& container, QWidget* form);

}  // namespace kestrova
