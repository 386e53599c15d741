#include "platform/qt/stock_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>
#include <array>
#include <optional>

namespace kestrova {

namespace {

// The picture a stock icon shows in its "on" state, where it has one of its
// own: an open folder for a folder. The others show their "off" picture.
QStyle::StandardPixmap OnPicture(QStyle::StandardPixmap pixmap) {
  return pixmap == QStyle::SP_DirIcon ? QStyle::SP_DirOpenIcon : pixmap;
}

// A request the small pictures answer goes to them, each read on its first
// use; every other to the style's icon, made on the first. Never null: the
// style has a picture for each standard pixmap.
class TStockIconEngine : public QIconEngine {
 public:
  explicit TStockIconEngine(QStyle::StandardPixmap pixmap) : FPixmap(pixmap) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const QPaintDevice* device = painter->device();
    if (device != nullptr && device->devicePixelRatio() <= 1 && SmallAnswers(rect.size(), state))
      painter->drawPixmap(rect, SmallPixmap(mode, state));
    else
      Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return SmallAnswers(size, state) ? size : Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return SmallAnswers(size, state) ? SmallPixmap(mode, state) : Icon().pixmap(size, mode, state);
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
  // The icon's own pick for exactly the small picture's size is that
  // picture.
  bool SmallAnswers(const QSize& size, QIcon::State state) { return size == Small(state).size(); }
  // A look other than the normal one is made from the normal picture as
  // the style's icon makes it: by the style, in the application's palette.
  QPixmap SmallPixmap(QIcon::Mode mode, QIcon::State state) {
    const QPixmap& picture = Small(state);
    if (mode == QIcon::Normal) return picture;
    QStyleOption option;
    option.palette = QGuiApplication::palette();
    return QApplication::style()->generatedIconPixmap(mode, picture, &option);
  }
  const QPixmap& Small(QIcon::State state) {
    std::optional<QPixmap>& small = FSmall[state == QIcon::On ? 1 : 0];
    if (!small)
      small =
          QApplication::style()->standardPixmap(state == QIcon::On ? OnPicture(FPixmap) : FPixmap);
    return *small;
  }
  const QIcon& Icon() {
    if (!FIcon) FIcon = QApplication::style()->standardIcon(FPixmap);
    return *FIcon;
  }

  QStyle::StandardPixmap FPixmap;
  std::array<std::optional<QPixmap>, 2> FSmall;  // by state: off, on
  std::optional<QIcon> FIcon;
};

}  // namespace

QIcon StockIcon(QStyle::StandardPixmap pixmap) {
  return QIcon(new TStockIconEngine(pixmap));
}

}  // namespace kestrova
