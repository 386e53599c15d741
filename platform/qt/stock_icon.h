// The style's stock pictures as icons that read their image files when
// first drawn or measured. The style's own icon reads every size of the
// picture (several PNG files, up to 128 pixels) as it is made; the window
// makes a score of them, of which the first frame shows a handful (the rest
// belong to editor mode or to dialogs), so reading them all would hold the
// frame up.
//
// What the first frame draws is the picture at the style's small size, in
// its normal look: that one is read alone (the style's standard pixmap, one
// file), and only another size, a device scale above 1, another look
// (disabled, active, selected) or the "on" state reads the whole icon.
// This holds for the pictures the style keeps as one file per size, whose
// standard pixmap is the smallest of them: the arrows, files, folders, the
// file dialog's views, the trash and the save button (tested picture for
// picture); a picture drawn otherwise at the small size (the home folder)
// is not one to make here.
//
// Threading: GUI thread only (the application's style).
#pragma once

#include <QIcon>
#include <QStyle>

namespace kestrova {

QIcon StockIcon(QStyle::StandardPixmap pixmap);

}  // namespace kestrova
