#include "platform/qt/stock_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <optional>

namespace kestrova {

namespace {

// A request the small picture answers goes to it, made on the first; every
// other to the style's icon, made on the first. Never null: the style has a
// picture for each standard pixmap.
class TStockIconEngine : public QIconEngine {
 public:
  explicit TStockIconEngine(QStyle::StandardPixmap pixmap) : FPixmap(pixmap) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const QPaintDevice* device = painter->device();
    if (device != nullptr && device->devicePixelRatio() <= 1 &&
        SmallAnswers(rect.size(), mode, state))
      painter->drawPixmap(rect, Small());
    else
      Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return SmallAnswers(size, mode, state) ? size : Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return SmallAnswers(size, mode, state) ? Small() : Icon().pixmap(size, mode, state);
  }
  // Size in device pixels, as a QIcon asks it for a device scale above 1;
  // the style's icon is asked as a caller asks a QIcon, in logical ones.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    if (scale <= 1) return pixmap(size, mode, state);
    return Icon().pixmap(size / scale, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new TStockIconEngine(*this); }
  QString key() const override { return QStringLiteral("KestrovaStockIcon"); }

 private:
  // The icon's own pick for exactly the small picture's size in the normal
  // look is that picture.
  bool SmallAnswers(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return mode == QIcon::Normal && state == QIcon::Off && size == Small().size();
  }
  const QPixmap& Small() {
    if (!FSmall) FSmall = QApplication::style()->standardPixmap(FPixmap);
    return *FSmall;
  }
  const QIcon& Icon() {
    if (!FIcon) FIcon = QApplication::style()->standardIcon(FPixmap);
    return *FIcon;
  }

  QStyle::StandardPixmap FPixmap;
  std::optional<QPixmap> FSmall;
  std::optional<QIcon> FIcon;
};

}  // namespace

QIcon StockIcon(QStyle::StandardPixmap pixmap) {
  return QIcon(new TStockIconEngine(pixmap));
}

}  // namespace kestrova
