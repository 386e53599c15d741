// Placing forms: a dialog centred over its parent before it is shown, and a
// form docked into a container of another window.
#pragma once

class QWidget;

namespace kestrova {

// Moves subform so that its centre lies over parent's: left = parent's left
// + (parent's width - subform's width) / 2, top likewise, in screen pixels
// of the outer frames, the halves rounded toward zero.
void CenterSubform(const QWidget& parent, QWidget& subform);

// Docks form into container: the first time, form becomes a borderless
// child filling the container and is shown (its show event runs then);
// later it is only brought in front of the forms docked there before.
// Then the pending events are processed, so the form is drawn on return.
// A null form does nothing.
void EmbedForm(QWidget& container, QWidget* form);

}  // namespace kestrova
