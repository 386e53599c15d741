#include "platform/qt/event_mapping.h"

#include <string>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabWidget>

#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {
namespace {

constexpr char kWindowFocusName[] = "kestrovaWindowFocus";

// The control of one window that last received OnEnter and has not yet
// had OnExit; a child of the window, so it goes with it.
class TWindowFocus : public QObject {
 public:
  explicit TWindowFocus(QWidget* window) : QObject(window) { setObjectName(kWindowFocusName); }
  QPointer<QWidget> Active;

  static TWindowFocus& Of(QWidget& control) {
    QWidget* window = control.window();
    for (QObject* child : window->children())
      if (child->objectName() == kWindowFocusName)
        if (auto* focus = dynamic_cast<TWindowFocus*>(child)) return *focus;
    return *new TWindowFocus(window);
  }
};

// The enter, exit, key and double-click handlers of one control, and
// whether its last input came from the keyboard; a child and event filter
// of the control.
class TControlEvents : public QObject {
 public:
  explicit TControlEvents(QWidget& control) : QObject(&control), FControl(control) {
    setObjectName(kEventsName);
    control.installEventFilter(this);
    // Mouse events of scrolling views arrive at their viewport.
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(&control)) area->viewport()->installEventFilter(this);
  }

  static TControlEvents& Of(QWidget& control) {
    if (TControlEvents* events = Find(control)) return *events;
    return *new TControlEvents(control);
  }
  static TControlEvents* Find(QWidget& control) {
    for (QObject* child : control.children())
      if (child->objectName() == kEventsName)
        if (auto* events = dynamic_cast<TControlEvents*>(child)) return events;
    return nullptr;
  }

  TNotifyHandler Enter, Exit, DblClick;
  TKeyPressHandler KeyPress;
  // Whether the last key press or mouse button event that the control (or
  // its viewport) received was a key press.
  bool bLastInputKey = false;

  void FireExit() {
    if (Exit) RunGuarded([this] { Exit(&FControl); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched == &FControl) FocusIn();
        break;
      case QEvent::FocusOut:
        if (watched == &FControl) FocusOut(static_cast<QFocusEvent*>(event)->reason());
        break;
      case QEvent::KeyPress:
        bLastInputKey = true;
        if (watched == &FControl && KeyPress) return KeyPressed(*static_cast<QKeyEvent*>(event));
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
        bLastInputKey = false;
        break;
      case QEvent::MouseButtonDblClick:
        bLastInputKey = false;
        if (DblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
          RunGuarded([this] { DblClick(&FControl); });
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static constexpr char kEventsName[] = "kestrovaControlEvents";

  void FocusIn() {
    TWindowFocus& window = TWindowFocus::Of(FControl);
    // Back from another window, a pop-up or a menu: nothing changed here.
    if (window.Active == &FControl) return;
    QPointer<QWidget> previous = window.Active;
    window.Active = &FControl;
    if (previous != nullptr)
      if (TControlEvents* events = Find(*previous)) events->FireExit();
    if (Enter) RunGuarded([this] { Enter(&FControl); });
  }

  void FocusOut(Qt::FocusReason reason) {
    if (!FiresEnterExit(reason)) return;
    TWindowFocus& window = TWindowFocus::Of(FControl);
    if (window.Active == &FControl) window.Active = nullptr;
    FireExit();
  }

  bool KeyPressed(const QKeyEvent& event) {
    char key = 0;
    switch (event.key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: key = 13; break;
      case Qt::Key_Escape: key = 27; break;
      case Qt::Key_Backspace: key = 8; break;
      default: {
        const std::string text = QStringTo1252(event.text());
        if (text.size() != 1 || static_cast<unsigned char>(text[0]) < 32) return false;
        key = text[0];
      }
    }
    const bool enter = key == 13;
    RunGuarded([this, &key] { KeyPress(&FControl, key); });
    return key == 0 || (enter && dynamic_cast<QLineEdit*>(&FControl) != nullptr);
  }

  QWidget& FControl;
};

// The context of one event's connection: a child of the widget, named
// after the event, so that binding the event again drops the old
// connection and nothing else connected to the signal.
QObject& FreshBindingContext(QWidget& widget, const char* event) {
  // A copy: deleting a child changes the widget's list.
  const QObjectList children = widget.children();
  for (QObject* child : children)
    if (child->objectName() == event) delete child;
  auto* context = new QObject(&widget);
  context->setObjectName(event);
  return *context;
}

// Connects signal to a guarded handler with the widget as sender.
template <typename TWidget, typename TSignal>
void Bind(TWidget& widget, const char* event, TSignal signal, TNotifyHandler handler) {
  QObject::connect(&widget, signal, &FreshBindingContext(widget, event),
                   [sender = &widget, handler = std::move(handler)] { RunGuarded([&] { handler(sender); }); });
}

constexpr char kChangeName[] = "kestrovaOnChange";
constexpr char kClickName[] = "kestrovaOnClick";
constexpr char kActivateName[] = "kestrovaOnActivate";

}  // namespace

bool FiresEnterExit(Qt::FocusReason reason) {
  switch (reason) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
      return false;
    default:
      return true;
  }
}

void OnChange(QLineEdit& edit, TNotifyHandler handler) {
  Bind(edit, kChangeName, &QLineEdit::textChanged, std::move(handler));
}

void OnChange(QPlainTextEdit& memo, TNotifyHandler handler) {
  Bind(memo, kChangeName, &QPlainTextEdit::textChanged, std::move(handler));
}

void OnChange(QComboBox& comboBox, TNotifyHandler handler) {
  Bind(comboBox, kChangeName, &QComboBox::currentTextChanged, std::move(handler));
}

void OnChange(QTabWidget& pageControl, TNotifyHandler handler) {
  Bind(pageControl, kChangeName, &QTabWidget::currentChanged, std::move(handler));
}

void OnClick(QAbstractButton& button, TNotifyHandler handler) {
  if (dynamic_cast<QCheckBox*>(&button) != nullptr) {
    Bind(button, kClickName, &QAbstractButton::toggled, std::move(handler));
  } else if (dynamic_cast<QRadioButton*>(&button) != nullptr) {
    QObject::connect(&button, &QAbstractButton::toggled, &FreshBindingContext(button, kClickName),
                     [sender = &button, handler = std::move(handler)](bool checked) {
                       if (checked) RunGuarded([&] { handler(sender); });
                     });
  } else {
    Bind(button, kClickName, &QAbstractButton::clicked, std::move(handler));
  }
}

void OnEnter(QWidget& control, TNotifyHandler handler) { TControlEvents::Of(control).Enter = std::move(handler); }

void OnExit(QWidget& control, TNotifyHandler handler) { TControlEvents::Of(control).Exit = std::move(handler); }

void OnKeyPress(QWidget& control, TKeyPressHandler handler) {
  TControlEvents::Of(control).KeyPress = std::move(handler);
}

void OnDblClick(QWidget& control, TNotifyHandler handler) {
  TControlEvents::Of(control).DblClick = std::move(handler);
}

void OnActivate(QAbstractItemView& view, TNotifyHandler handler) {
  // The view emits activated while it handles the input event, after the
  // filter has seen that event.
  QObject::connect(
      &view, &QAbstractItemView::activated, &FreshBindingContext(view, kActivateName),
      [&events = TControlEvents::Of(view), sender = &view, handler = std::move(handler)] {
        if (events.bLastInputKey) RunGuarded([&] { handler(sender); });
      });
}

}  // namespace kestrova
