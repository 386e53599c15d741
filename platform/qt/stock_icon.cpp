#include "platform/qt/stock_icon.h"

#include <QApplication>
#include <QIconEngine>
#include <optional>

namespace kestrova {

namespace {

// Every request goes to the style's icon, made on the first. Never null:
// the style has a picture for each standard pixmap.
class TStockIconEngine : public QIconEngine {
 public:
  explicit TStockIconEngine(QStyle::StandardPixmap pixmap) : FPixmap(pixmap) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new TStockIconEngine(*this); }
  QString key() const override { return QStringLiteral("KestrovaStockIcon"); }

 private:
  const QIcon& Icon() {
    if (!FIcon) FIcon = QApplication::style()->standardIcon(FPixmap);
    return *FIcon;
  }

  QStyle::StandardPixmap FPixmap;
  std::optional<QIcon> FIcon;
};

}  // namespace

QIcon StockIcon(QStyle::StandardPixmap pixmap) {
  return QIcon(new TStockIconEngine(pixmap));
}

}  // namespace kestrova
