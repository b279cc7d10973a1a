// The program's icon, drawn at start (no image files to ship).
#pragma once

#include <QIcon>

// Two stacked pictures on a blue tile; needs the application object.
QIcon PixmillIcon();
