#pragma once

// The main window's designed geometry, for tools that drive the real window from outside
// (the figures tool): its size, and where the layout table puts each control.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <string_view>

// The size of the window's client area as designed, and where the window is placed.
QSize DesignedWindowSize();
QPoint DesignedWindowPosition();

// Where the layout puts control `name` (a layout name such as "Button2"), in the window's
// own coordinates: the places of its parents added. An empty rectangle for a name the
// layout does not have.
QRect DesignedPlaceInWindow(std::string_view name);
