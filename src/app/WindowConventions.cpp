#include "app/WindowConventions.h"

#include <QLineEdit>
#include <QScreen>

namespace app {

void CentreOnScreen(QWidget &window)
{
    // The frame counts as soon as the platform knows it.
    const QRect frame = window.frameGeometry();
    if (const QScreen *screen = window.screen())
        window.move(screen->availableGeometry().center() - (frame.center() - frame.topLeft()));
}

void ShowStarsFor(QLineEdit &passwordBox)
{
    passwordBox.setEchoMode(QLineEdit::Password);
    passwordBox.setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

} // namespace app
