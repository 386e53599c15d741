// Work that the first frame of a window need not wait for: it runs once,
// right after that frame is painted, in the event loop's next pass.
//
// "Painted" is the first paint event of any widget of the window (its
// children included); all of a frame's paint events are delivered in one
// pass, so the work starts after the whole frame. A window that is never
// painted never runs the work: whatever the work makes must also be made on
// its first use (the work then finds it made and does nothing).
//
// Errors: the work runs guarded (guarded_handler.h). Lifetime: the work is
// dropped with the window. Threading: GUI thread only.
#pragma once

#include <functional>

class QWidget;

namespace kestrova {

void AfterFirstPaint(QWidget& window, std::function<void()> work);

}  // namespace kestrova
