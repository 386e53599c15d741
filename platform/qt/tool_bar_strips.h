// A main window's tool bar drawn by the application's style in strips.
//
// The style draws the bar's top and bottom lines across the whole window in
// translucent colours, which Qt's raster engine blends a pixel a span; a
// blend of 96 spans or more it cuts into pieces for Qt's global thread
// pool and waits for them. At the window's first frame the pool had no
// threads yet: it made them for the pieces (36 pieces on up to 7 threads,
// all from the tool bar), and the GUI thread waited for each piece to be
// scheduled, on a busy machine about as long as the rest of the frame took
// to paint. Drawn clipped to strips of 64 pixels along the bar, no blend
// reaches 96 spans; the strips do not overlap, so every pixel is drawn
// once, as before.
//
// Lifetime: the tool bar owns the style it is given. Threading: GUI thread
// only.
#pragma once

class QToolBar;

namespace kestrova {

// Gives toolBar a style of its own: a proxy of a new instance of the
// application's style that draws the bar's background (CE_ToolBar) in
// strips and everything else as the application's style does. A style the
// factory cannot make again (one the program made itself) is left as it
// is. The bar's children keep the application's style.
void DrawToolBarInStrips(QToolBar& toolBar);

}  // namespace kestrova
