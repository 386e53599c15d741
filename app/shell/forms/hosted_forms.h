// The panes and dialogs the main window hosts: made once each into the
// program's registry after the window (the dialogs only a command opens and
// the detail panes, which a part docks, after its first frame,
// deferred_form.h), and joined to it — the window's
// commands reach them through its links, and they reach the window through
// its content host and its hyperlink handler.
//
// Lifetime: everything made here is destroyed with the registry before the
// window, so no link outlives what it calls. Threading: GUI thread only.
#pragma once

namespace kestrova {

class TData;
class TFormRegistry;
class TGlobal;
class TMainWindow;

// Makes the hosted forms and fills window.Links, except the search dialog's
// links, which their own forms fill.
void MakeHostedForms(TFormRegistry& forms, TGlobal& global, TData& data, TMainWindow& window);

}  // namespace kestrova
