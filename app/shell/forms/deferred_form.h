// A form that the window's first frame does without, made once: by its
// first use, or right after that frame (AfterFirstPaint), whichever comes
// first. What the first frame need not wait for would otherwise hold it up
// (the search dialog's three forms alone are a third of start-up).
//
// Threading: GUI thread only.
#pragma once

#include <functional>

#include "app/shell/form_registry.h"
#include "platform/qt/first_paint.h"

class QWidget;

namespace kestrova {

// The returned function gives the form of class T, made by make (which
// adds it, and whatever it needs, to forms) on the first call.
template <class T>
std::function<T*()> DeferredForm(TFormRegistry& forms, QWidget& window, std::function<T&()> make) {
  std::function<T*()> form = [&forms, make = std::move(make)] {
    if (T* made = forms.Find<T>()) return made;
    return &make();
  };
  AfterFirstPaint(window, [form] { form(); });
  return form;
}

}  // namespace kestrova
