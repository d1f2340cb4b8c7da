/*
 * Puts the application's tray icon on top of QSystemTrayIcon: a click or double click asks for the
 * window to be restored, and balloons appear only while the icon is both wanted and shown.
 */
#include "platform/tray/QtTrayIcon.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace platform {

namespace {

QSystemTrayIcon::MessageIcon toQt(BalloonIcon icon)
{
    switch (icon) {
    case BalloonIcon::Information:
        return QSystemTrayIcon::Information;
    case BalloonIcon::Warning:
        return QSystemTrayIcon::Warning;
    case BalloonIcon::Error:
        return QSystemTrayIcon::Critical;
    case BalloonIcon::None:
        break;
    }
    // Reached for None and for any value outside the enumeration.
    return QSystemTrayIcon::NoIcon;
}

} // namespace

QtTrayIcon::QtTrayIcon(QObject *parent)
    : TrayIcon(parent), m_icon(new QSystemTrayIcon(QGuiApplication::windowIcon(), this))
{
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit restoreRequested();
            });
}

void QtTrayIcon::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // The wish is kept even without a tray, and showBalloon() stays silent until the icon is
    // actually visible.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->setVisible(enabled);
}

bool QtTrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::setHint(const QString &hint)
{
    m_icon->setToolTip(hint);
}

void QtTrayIcon::setMenu(QMenu *menu)
{
    m_icon->setContextMenu(menu);
}

void QtTrayIcon::showBalloon(const QString &title, const QString &text, BalloonIcon icon,
                             int durationMs)
{
    if (m_enabled && m_icon->isVisible())
        m_icon->showMessage(title, text, toQt(icon), durationMs);
}

} // namespace platform
