#pragma once

#include "platform/dialer/PppdDialer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace tunnelrig {

// The tunnel rig's servers, as tests/tunnel/guest/rig.sh sets them up and exports them
// (RIG_SERVER_MPPE, …); the cases run in its client namespace inside the virtual machine.
struct Rig
{
    QString user;
    QString password;
    QString serverMppe;   // pptpd: MS-CHAPv2 and MPPE-128 required
    QString serverPlain;  // pptpd: no encryption
    QString serverPap;    // pptpd whose pppd takes PAP only
    QString serverL2tp;   // xl2tpd LNS, CHAP, no IPsec
    QString serverSilent; // takes the control connection and never answers
    QString serverCut;    // takes the control connection and closes it at once
    QString serverMute;   // answers LCP, but its challenges never arrive
    QString nobody;       // an address where nothing listens
    QString backend;      // the back end (port 8000)
    QString gateway;      // the physical gateway of the client namespace
    QString physicalInterface;
    QString sinkPort; // a TCP port on every server's tunnel address that swallows data
    QString peerDns1;
    QString peerDns2;

    // False, with the reason, outside the rig.
    static bool fromEnvironment(Rig &rig, QString &whyNot);
};

// The pppd dialer's options for the rig: the system's files and programs, and the janitor
// of this build.
platform::PppdDialerOptions dialerOptions();

// Runs a program and answers its standard output; empty when it failed.
QByteArray run(const QString &program, const QStringList &arguments);
QByteArray ip(const QStringList &arguments);

// The main routing table, as `ip route` lists it.
QByteArray routes();
// The device a packet for the address leaves by, and its gateway, from `ip route get`.
QString deviceFor(const QString &address);
QString gatewayFor(const QString &address);
// The interface's IPv4 address and its peer, from `ip -4 addr`.
QString addressOf(const QString &interfaceName);
QString peerOf(const QString &interfaceName);

QByteArray readFile(const QString &path);

// What a dial may leave behind on the machine, to compare before and after.
struct MachineState
{
    QByteArray routes;
    QByteArray resolver;   // /etc/resolv.conf
    QStringList pppFiles;  // /etc/ppp, recursively, with the secrets files' contents
    QStringList runtime;   // /run/taverin
    QStringList processes; // pppd, pptp and xl2tpd instances other than the rig's

    static MachineState now();
    bool operator==(const MachineState &) const = default;
    QString difference(const MachineState &other) const;
};

// The command lines of pppd, pptp and xl2tpd processes that belong to a dial of ours.
QStringList dialProcesses();

// Sends `bytes` bytes over TCP to address:port and answers whether all went out and were
// taken by the other end.
bool sendBytes(const QString &address, const QString &port, qint64 bytes);

// Waits until the condition holds or the time is up; answers the condition.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit);

} // namespace tunnelrig
