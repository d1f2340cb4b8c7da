#pragma once

class QLineEdit;
class QWidget;

namespace app {

// Places a top-level window in the middle of the screen it is on.
void CentreOnScreen(QWidget &window);

// Makes a password box show "*" for every character, whatever the style's own mask.
void ShowStarsFor(QLineEdit &passwordBox);

} // namespace app
