// A label that shows a link: underlined in the link colour, a pointing
// hand over it, and a left click opens its URL with the desktop's handler
// (or runs OnClick instead, when set).
#pragma once

#include <functional>
#include <string>

#include <QLabel>

namespace kestrova {

class TURLLabel : public QLabel {
 public:
  explicit TURLLabel(QWidget* parent = nullptr);

  // Windows-1252.
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& url) { FURL = url; }
  std::function<void(QWidget* Sender)> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::string FURL;
};

}  // namespace kestrova
