// sidebar-host: the stand-in sidebar. Registers its own classes for the
// current user when they are missing or point elsewhere, then shows a panel
// for every registered display plug-in.
#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "sidebar/host/HostServer.h"
#include "sidebar/host/SidebarWindow.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sidebar-host"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the registered display plug-ins in a sidebar."));
    parser.addHelpOption();
    QCommandLineOption saveInterval(QStringLiteral("save-interval"),
                                    QStringLiteral("Seconds between saves of the plug-ins' state (default 300)."),
                                    QStringLiteral("seconds"), QStringLiteral("300"));
    parser.addOption(saveInterval);
    parser.process(app);

    if (com::HRESULT hr = sidebar::EnsureHostServerRegistered(); com::FAILED(hr))
        std::fprintf(stderr, "sidebar-host: could not register the host's classes (0x%08X)\n", static_cast<unsigned>(hr));

    sidebar::SidebarWindow window({}, parser.value(saveInterval).toInt());
    window.LoadPlugins();
    window.show();

    // SIGTERM and SIGINT end the host like closing its window: every plug-in
    // is saved and unloaded.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
    }
    QObject::connect(&app, &QApplication::aboutToQuit, &window, [&window] { window.UnloadAll(); });
    return app.exec();
}
