#include "platform/http/HandlerGate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <deque>

namespace platform {

namespace {

bool onGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

struct HeldHandler
{
    QPointer<QObject> context;
    // A timer whose ticks fold into one; null for work that runs as often as it was posted.
    const QTimer *timer;
    std::function<void()> handler;
};

int g_waitingRequests = 0;
std::deque<HeldHandler> g_held;
bool g_releasePosted = false;

void releaseHeld()
{
    g_releasePosted = false;
    // A released handler may make a request of its own: what is held meanwhile waits for
    // that one as well.
    while (g_waitingRequests == 0 && !g_held.empty()) {
        HeldHandler next = std::move(g_held.front());
        g_held.pop_front();
        if (next.context)
            next.handler();
    }
}

// Releases the held handlers once the handler whose request returned has itself ended.
void postRelease()
{
    if (g_releasePosted || g_held.empty())
        return;
    g_releasePosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &releaseHeld, Qt::QueuedConnection);
}

void hold(QObject *context, const QTimer *timer, std::function<void()> handler)
{
    if (timer != nullptr) {
        for (const HeldHandler &held : g_held) {
            if (held.timer == timer)
                return;
        }
    }
    g_held.push_back({context, timer, std::move(handler)});
}

} // namespace

HandlerGate::Hold::Hold()
{
    Q_ASSERT(onGuiThread());
    ++g_waitingRequests;
}

HandlerGate::Hold::~Hold()
{
    if (--g_waitingRequests == 0)
        postRelease();
}

bool HandlerGate::holding()
{
    return g_waitingRequests > 0;
}

void HandlerGate::run(QObject *context, std::function<void()> handler)
{
    Q_ASSERT(onGuiThread());
    if (holding())
        hold(context, nullptr, std::move(handler));
    else
        handler();
}

void HandlerGate::post(QObject *context, std::function<void()> handler)
{
    QMetaObject::invokeMethod(
        context, [context, handler = std::move(handler)] { run(context, handler); },
        Qt::QueuedConnection);
}

QMetaObject::Connection HandlerGate::onTimeout(QTimer *timer, QObject *context,
                                               std::function<void()> handler)
{
    return QObject::connect(timer, &QTimer::timeout, context, [timer, handler] {
        if (!holding()) {
            handler();
            return;
        }
        hold(timer, timer, [timer, handler] {
            if (timer->isActive() || timer->isSingleShot())
                handler();
        });
    });
}

} // namespace platform
