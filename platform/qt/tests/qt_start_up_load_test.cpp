#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <gtest/gtest.h>

#include "platform/qt/qt_start_up_load.h"
#include "platform/qt/tests/qt_application.h"

namespace kestrova {
namespace {

// The image format plugins are made on the load's thread, which ends with
// the load: each must be loaded by then and belong to the application's
// thread (an object left to the ended thread would never get an event), and
// a picture in a plugin's format must read on the GUI thread through it.
TEST(QtStartUpLoad, ImageFormatPluginsAreLoadedForTheApplicationsThread) {
  { const TQtStartUpLoad load; }
  const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats");
  const QStringList plugins = folder.entryList({"*.so"}, QDir::Files);
  if (plugins.isEmpty()) GTEST_SKIP() << "no image format plugins in " << folder.path().toStdString();
  for (const QString& plugin : plugins) {
    QPluginLoader loader(folder.filePath(plugin));
    EXPECT_TRUE(loader.isLoaded()) << plugin.toStdString();
    const QObject* made = loader.instance();
    ASSERT_NE(made, nullptr) << plugin.toStdString();
    EXPECT_EQ(made->thread(), QCoreApplication::instance()->thread()) << plugin.toStdString();
  }

  if (!QImageReader::supportedImageFormats().contains("jpeg")) return;
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(picture.save(&buffer, "jpeg"));
  buffer.close();
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.read().size(), picture.size());
}

}  // namespace
}  // namespace kestrova
