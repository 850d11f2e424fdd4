// Start-up probe, preloaded (LD_PRELOAD) into the program under measurement, which stays unchanged.
// When the application object exists it watches for the first top-level widget window to be exposed;
// once that window's first frame is out it prints
//   shown <CLOCK_MONOTONIC ns> <widget class> <current page of "stackedWidget", or ->
// on standard output and ends the program through its own event loop.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void report(QWindow *window)
{
    const long long shownAt = monotonicNanoseconds();
    QWidget *shown = nullptr;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->windowHandle() == window)
            shown = widget;
    }
    const auto *pages = shown ? shown->findChild<QStackedWidget *>(QStringLiteral("stackedWidget")) : nullptr;
    const QByteArray page =
        pages && pages->currentWidget() ? pages->currentWidget()->objectName().toUtf8() : QByteArray("-");
    std::printf("shown %lld %s %s\n", shownAt, shown ? shown->metaObject()->className() : "?",
                page.constData());
    std::fflush(stdout);
    QCoreApplication::quit();
}

class ExposeProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (!m_done && event->type() == QEvent::Expose && window && window->isExposed() &&
            !window->transientParent()) {
            m_done = true;
            // Queued: the window paints and flushes its first frame while handling this very event.
            QMetaObject::invokeMethod(
                this, [window] { report(window); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_done = false;
};

void installProbe()
{
    QCoreApplication::instance()->installEventFilter(new ExposeProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
