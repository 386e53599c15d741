// The style's stock pictures as icons that read their image files when
// first drawn or measured. The style's own icon reads every size of the
// picture (several PNG files, up to 128 pixels) as it is made; the window
// makes a score of them, of which the first frame shows a handful (the rest
// belong to editor mode or to dialogs), so reading them all would hold the
// frame up.
//
// What the first frame draws is the pictures at the style's small size:
// those are read alone (the style's standard pixmap, one file each; the
// open folder for a folder's "on" state), their other looks (disabled,
// active, selected) made from them by the style as its icon makes them,
// and only another size or a device scale above 1 reads the whole icon.
// This holds for the pictures the style keeps as one file per size, whose
// standard pixmap is the smallest of them: the arrows, files, folders, the
// file dialog's views, the trash and the save button (tested picture for
// picture, in every look and state); a picture drawn otherwise at the small
// size (the home folder) is not one to make here.
//
// Threading: GUI thread only (the application's style).
#pragma once

#include <QIcon>
#include <QStyle>

namespace kestrova {

QIcon StockIcon(QStyle::StandardPixmap pixmap);

}  // namespace kestrova
