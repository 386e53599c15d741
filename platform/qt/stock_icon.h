// The style's stock pictures as icons that read their image files when
// first drawn or measured. The style's own icon reads every size of the
// picture (several PNG files) as it is made; the window makes a score of
// them, of which the first frame shows a handful (the rest belong to
// editor mode or to dialogs), so reading them all would hold the frame up.
//
// Threading: GUI thread only (the application's style).
#pragma once

#include <QIcon>
#include <QStyle>

namespace kestrova {

QIcon StockIcon(QStyle::StandardPixmap pixmap);

}  // namespace kestrova
