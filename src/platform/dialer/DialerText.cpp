/*
 * Turns the dialers' numeric results into the text a user reads. dialerErrorText maps 0 and each
 * listed DialerErrors code to a fixed sentence, and spells out the number for any other code.
 * dialStateText maps the DialStates progress values and passes any other value to dialerErrorText,
 * because a failed link's 16-bit state word holds its error code. noKernelPppText builds the
 * message for a missing PPP device.
 */
#include "platform/dialer/DialerText.h"

#include "platform/dialer/Dialer.h"

namespace platform {

std::u16string dialerErrorText(std::uint32_t code)
{
    namespace E = DialerErrors;
    // A code not listed below reaches the default branch, which still gives a text instead of
    // failing.
    switch (code) {
    case 0:
        return u"The operation completed.";
    case E::AccessDenied:
        return u"Access denied: the phone book or the dialler cannot be used by this user.";
    case E::InvalidHandle:
        return u"The connection handle is not valid.";
    case E::InvalidParameter:
        return u"The VPN server address, user name or password is not acceptable.";
    case E::InvalidName:
        return u"The name cannot be used for a connection.";
    case E::EntryExists:
        return u"A connection of that name already exists.";
    case E::NoConnection:
        return u"The connection is not up.";
    case E::PortDisconnected:
        return u"The VPN tunnel could not be set up.";
    case E::CannotLoadPhonebook:
        return u"The phone book cannot be read.";
    case E::CannotFindEntry:
        return u"No connection of that name exists.";
    case E::RemoteDisconnected:
        return u"The VPN server closed the connection.";
    case E::UserDisconnected:
        return u"The connection was ended on this computer.";
    case E::DeviceNotAvailable:
        return u"The VPN device is missing or busy.";
    case E::NoAnswer:
        return u"The VPN server did not answer.";
    case E::AuthenticationFailure:
        return u"The user name or password was refused.";
    case E::NoPppProtocols:
        return u"The VPN server and this computer share no PPP protocols.";
    case E::RemoteNotResponding:
        return u"The VPN server does not respond.";
    case E::NoRemoteEncryption:
        return u"The VPN server does not support the required data encryption.";
    case E::ServerNameNotResolved:
        return u"The VPN server's name could not be resolved.";
    case E::VpnServerUnreachable:
        return u"The VPN server cannot be reached.";
    case E::AuthenticationServerSilent:
        return u"The VPN server could not be authenticated.";
    default:
        // Builds the decimal digits by hand, least significant first, each inserted at the front:
        // 1234 gives "4", "34", "234", "1234", so the text is "Error 1234.". The do-while always
        // writes at least one digit.
        return u"Error " + [code] {
            std::u16string digits;
            std::uint32_t rest = code;
            do {
                digits.insert(digits.begin(), static_cast<char16_t>(u'0' + rest % 10));
                rest /= 10;
            } while (rest != 0);
            return digits;
        }() + u".";
    }
}

// Each byte of the path becomes one char16_t, which leaves ASCII text unchanged; the path is
// spliced into the middle of the fixed sentence.
std::u16string noKernelPppText(const std::string &device)
{
    // The device's path is ASCII.
    return u"无法拨号：内核不支持 PPP（没有 " + std::u16string(device.begin(), device.end()) +
           u"），PPTP 和 L2TP 连接都需要它";
}

std::u16string dialStateText(std::uint16_t state)
{
    namespace S = DialStates;
    switch (state) {
    case S::OpenPort:
        return u"Opening the port…";
    case S::PortOpened:
        return u"Port opened.";
    case S::ConnectDevice:
        return u"Connecting to the VPN server…";
    case S::DeviceConnected:
        return u"Connected to the VPN server.";
    case S::Authenticate:
        return u"Verifying the user name and password…";
    case S::Authenticated:
        return u"User name and password accepted.";
    case S::Connected:
        return u"Connected.";
    case S::Disconnected:
        return u"Disconnected.";
    default:
        // An error code left in the state word after a failed dial (LinkBook stores it there)
        // lands here and gets its error sentence.
        return dialerErrorText(state);
    }
}

} // namespace platform
