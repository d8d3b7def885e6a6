// The anchor of the start-up benchmark: a plain Qt Widgets window of the main window's size that
// marks its first paint the way ZenoloStudio does (ZENOLO_STARTUP_TRACE, platform/base/
// StartupTrace.h) and, with the value "quit", ends right after it.

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void Mark(const char *name)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "zenolo-startup %s %lld\n", name,
                 (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fflush(stderr);
}

class PlainWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_painted)
            return;
        m_painted = true;
        Mark("main-window-painted");
        const char *trace = std::getenv("ZENOLO_STARTUP_TRACE");
        if (trace && std::strcmp(trace, "quit") == 0)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    Mark("main");
    QApplication app(argc, argv);
    PlainWindow window;
    window.setWindowTitle(QStringLiteral("Plain window"));
    window.setFixedSize(1000, 698);
    window.show();
    return app.exec();
}
