#pragma once

#include <QString>
#include <QStringList>

namespace app {

// Operator configuration, read once at start from an INI file.
struct Configuration
{
    QString master1 = QStringLiteral("master1.example.net");
    QString master2 = QStringLiteral("master2.example.net");
    QString pageHost = QStringLiteral("client.example.net");
    QString website = QStringLiteral("www.example.net"); // host, optionally with ":port"
    QString codePage = QStringLiteral("GBK");
    QString settingsDir; // resolved: never empty after load()

    // How connections are dialled: "auto" (NetworkManager when it runs with the plugin of
    // the chosen protocol, else pppd when the client runs as root, else a dial that says
    // what to install), "networkmanager", "pppd", or "sim" for the in-process simulation
    // the demo uses, with the outcome every simulated dial plays.
    QString dialer = QStringLiteral("auto");
    struct SimulatedDial
    {
        QString outcome = QStringLiteral("connect"); // connect, fail, hang or drop
        int afterMs = 3000;                          // until connected or failed
        int errorCode = 691;                         // for "fail"
        int dropAfterMs = 60000;                     // for "drop", once connected
    } simulatedDial;

    // Where the settings store keeps its files when nothing else is configured.
    static QString defaultSettingsDir();

    // Reads the file at path. Problems are appended to warnings (one line each) and
    // leave the affected keys at their defaults. An empty path gives the defaults.
    static Configuration load(const QString &path, QStringList *warnings);

    // Where a configuration file is looked for when neither --config nor $TAVERIN_CONFIG
    // names one, in this order.
    struct Places
    {
        QString user;   // $XDG_CONFIG_HOME/taverin/taverin.ini, or ~/.config/taverin/…
        QString system; // /etc/taverin/taverin.ini, installed by the package
        QString beside; // taverin.ini in the program's folder (a build tree)

        static Places forProgram(const QString &programFolder);
    };

    // The file to read: fromOption (--config FILE), else $TAVERIN_CONFIG, else the first of
    // places that exists; empty when none applies. Only that one file is read.
    static QString locate(const QString &fromOption, const Places &places);
};

} // namespace app
