#pragma once
// What widget tests and renders of every screen share: a dark palette, to check that a screen stays readable
// in the desktop's dark appearance, a check that links follow the palette, and a larger application font, to
// check that texts wrap rather than being cut off.
#include <gtest/gtest.h>

#include <QFont>
#include <QPalette>
#include <vector>

class QLabel;
class QWidget;

namespace testsupport {

// A dark palette in the colours a dark desktop theme gives.
QPalette darkPalette();

// Gives the shown screen the dark palette, then a light one with another link colour, as the desktop does
// when its appearance changes: each time, every link of the labels must be drawn in the screen's link colour.
::testing::AssertionResult linksFollowThePalette(QWidget& screen, const std::vector<QLabel*>& labels);

// Scales the application's font for its scope (widgets made meanwhile take the larger font).
class ScopedFontScale {
  public:
    explicit ScopedFontScale(double factor);
    ~ScopedFontScale();
    ScopedFontScale(const ScopedFontScale&) = delete;
    ScopedFontScale& operator=(const ScopedFontScale&) = delete;

  private:
    QFont previous_;
};

}  // namespace testsupport
