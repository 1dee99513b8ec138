// The start-up mark of the Qt start-up benchmarks: the process ends as soon as the
// first paint of its first top-level window has finished, so that a whole-process
// time is the time from start to a usable, painted window.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace bench {

// Installs the mark on the application: after the first paint of a top-level
// widget (its children are painted in the same pass) the process prints the
// window's size and ends with status 0; with no paint within 10 s it ends with 1.
inline void ExitAfterFirstPaint(QApplication& application) {
    class Filter final : public QObject {
    public:
        bool eventFilter(QObject* object, QEvent* event) override {
            QWidget* widget = qobject_cast<QWidget*>(object);
            if (event->type() == QEvent::Paint && widget != nullptr && widget->isWindow() && !seen_) {
                seen_ = true;
                const QSize size = widget->size();
                // Queued, so that it runs once this paint pass is over.
                QMetaObject::invokeMethod(qApp, [size] {
                    std::printf("painted %d %d\n", size.width(), size.height());
                    std::fflush(stdout);
                    _exit(0);
                }, Qt::QueuedConnection);
            }
            return false;
        }
    private:
        bool seen_ = false;
    };
    application.installEventFilter(new Filter);
    QTimer::singleShot(10000, [] {
        std::fprintf(stderr, "no window was painted within 10 s\n");
        _exit(1);
    });
}

}  // namespace bench
