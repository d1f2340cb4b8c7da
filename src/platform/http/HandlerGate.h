#pragma once

#include <QMetaObject>

#include <functional>

class QObject;
class QTimer;

namespace platform {

// A back-end request blocks the handler that makes it. While the request waits for its
// reply the windows keep painting, but no other handler of the client may run inside it:
// a redial under a heartbeat that then disconnects, or a second forced-disconnect box.
// The client's timer handlers and the work it posts to the GUI thread pass through this
// gate; while a request waits they are held, and run once it has returned, in the order
// they came. GUI thread only.
class HandlerGate
{
public:
    // Holds the handlers for as long as it lives: while a request waits for its answer.
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

    // Whether a request is waiting, so that handlers are held.
    static bool holding();

    // Runs handler now, or after the waiting request; not at all once context is gone.
    static void run(QObject *context, std::function<void()> handler);

    // Posts handler to context's thread, from any thread, to run there through the gate.
    static void post(QObject *context, std::function<void()> handler);

    // Runs a timer's handler on each timeout through the gate. Ticks that fall due while
    // a request waits run the handler once, and not at all if the timer was stopped
    // before the request returned.
    static QMetaObject::Connection onTimeout(QTimer *timer, QObject *context,
                                             std::function<void()> handler);
};

} // namespace platform
