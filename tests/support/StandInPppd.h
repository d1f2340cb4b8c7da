#pragma once

#include "platform/dialer/PppdDialer.h"
#include "platform/dialer/SimulatedDialer.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A PppdDialer whose phone book, programs, PPP device and interface counters all live in a
// temporary folder, so that nothing of the machine's /etc/ppp or /run is read or written.
// Its pppd is a shell script that prints what pppd prints while it plays the outcome a
// SimulatedDialer would play.
class StandInPppd
{
public:
    StandInPppd();
    ~StandInPppd();
    StandInPppd(const StandInPppd &) = delete;
    StandInPppd &operator=(const StandInPppd &) = delete;

    platform::PppdDialer &dialer() { return *m_dialer; }
    // How the dials started from now on end; a running stand-in finishes its own script.
    // A failure code must be one that some pppd exit status gives.
    void setOutcome(const platform::SimulatedDialer::Outcome &outcome);

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void writeProgram(const QString &name, const QByteArray &script);

    QTemporaryDir m_dir;
    std::unique_ptr<platform::PppdDialer> m_dialer;
};

} // namespace testsupport
