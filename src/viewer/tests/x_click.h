// A click through the X server on a widget, made once it can land there and followed until the
// widget has received it (see x_click.cpp).
#pragma once

#include <gtest/gtest.h>

#include <QPoint>

#include "x_input.h"

class QWidget;

namespace viewer {

// A left click at the point of the widget (in its own coordinates): success once the widget has
// received the press; a failure that says what was missing when the widget was not shown where
// the server would deliver the click, or the press did not reach it, within the tests' patience.
::testing::AssertionResult clickWidget(XInput &x, QWidget *widget, QPoint at);

}  // namespace viewer
