// sidebar-host: the stand-in sidebar. Registers its own classes for the
// current user when they are missing or point elsewhere, then shows a panel
// for every registered display plug-in.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "platform/Settings.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"
#include "sidebar/host/HostServer.h"
#include "sidebar/host/SidebarWindow.h"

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

    std::u16string registered;
    platform::ReadSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\" + com::GuidToString(com::CLSID_HostRegistrar) +
                                    u"\\InprocServer32",
                                u"", &registered);
    if (registered.empty() || registered != com::ModulePathOf(reinterpret_cast<const void*>(&sidebar::RegisterHostServer))) {
        com::HRESULT hr = sidebar::RegisterHostServer();
        if (com::FAILED(hr))
            std::fprintf(stderr, "sidebar-host: could not register the host's classes (0x%08X)\n",
                         static_cast<unsigned>(hr));
    }

    sidebar::SidebarWindow window({}, parser.value(saveInterval).toInt());
    window.LoadPlugins();
    window.show();
    return app.exec();
}
