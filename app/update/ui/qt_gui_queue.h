// The GUI queue over Qt's event loop: a posted call is a queued call on the application object.
#pragma once

#include "app/update/gui_queue.h"

namespace kestrova {

class TQtGuiQueue : public TGuiQueue {
 public:
  void Post(std::function<void()> call) override;
  // Processes every kind of event (clicks, timers, repaints, posted calls) while waiting.
  void ProcessUntil(const std::function<bool()>& done) override;
};

}  // namespace kestrova
