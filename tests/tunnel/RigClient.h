#pragma once

#include "TunnelRig.h"

#include "devbackend/DevBackend.h"

#include <QMutex>
#include <QThread>

#include <atomic>

namespace mainwindow {
class Tfrmmain;
}

namespace tunnelrig {

// The catalogue the rig's back end hands out: one area with these lines.
inline const QString Area = QStringLiteral("隧道测试");
inline const QString PptpLine = QStringLiteral("PPTP线路");      // the MPPE server
inline const QString L2tpLine = QStringLiteral("L2TP线路");      // the LNS
inline const QString WrongLine = QStringLiteral("密码错误线路"); // a wrong dial password
inline const QString SilentLine = QStringLiteral("无应答线路");  // never answers the call
inline const QString CutLine = QStringLiteral("断线线路");       // drops the call at once
inline const QString NamelessLine = QStringLiteral("无名线路");  // a name that does not resolve
inline const QString MuteLine = QStringLiteral("无认证线路");    // never authenticates
inline const QString NamelessHost = QStringLiteral("vpn.rig.invalid");
inline const QString AccountUser = QStringLiteral("rigclient");
inline const QString AccountPassword = QStringLiteral("client pw");

devbackend::BackendData backendData(const Rig &rig);

// The local back end, listening in the rig's server namespace on the back end's address,
// on a thread of its own that has joined that namespace; what it was asked is kept.
class BackendInServerNamespace : public QThread
{
public:
    BackendInServerNamespace(devbackend::BackendData data, QString address)
        : m_data(std::move(data)), m_address(std::move(address))
    {}

    bool waitUntilListening();
    QList<devbackend::LoggedRequest> requests() const;

protected:
    void run() override;

private:
    devbackend::BackendData m_data;
    QString m_address;
    mutable QMutex m_mutex;
    QList<devbackend::LoggedRequest> m_requests;
    std::atomic<bool> m_listening{false};
};

// Drives the main window as a user would: logs in to the rig's back end, picks a line and
// connects. The window's controls are found by their names.
void logIn(mainwindow::Tfrmmain &window, bool redial);
// Presses "连  接" over the line and waits for "连接成功"; answers the tunnel's interface
// (empty when no link came up) and the milliseconds from the click to that text.
QString connectTo(mainwindow::Tfrmmain &window, const QString &line, bool l2tp,
                  qint64 *milliseconds = nullptr);
// Picks the line of the rig's area and the protocol; false when the line is not offered.
bool selectLine(mainwindow::Tfrmmain &window, const QString &line, bool l2tp);

} // namespace tunnelrig
