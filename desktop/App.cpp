#include "App.h"

#include <QApplication>
#include <QFileDialog>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>

#include "MainDialog.h"
#include "ProcessState.h"
#include "Templates.h"
#include "gui/MessageBox.h"
#include "platform/DeviceAccess.h"
#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace desktop {
namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

const QString kCaption = gui::kProgramCaption;

} // namespace

std::u16string CommandLineOf(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return platform::ToUtf16(line);
}

Switches ParseSwitches(const std::u16string& commandLine)
{
    Switches switches;
    if (commandLine == u"-m")
        switches.cacheSize = kCacheSizeForSwitch;
    else if (commandLine == u"-d")
        switches.dumpMode = true;
    return switches;
}

std::u16string DefaultStoreFolder()
{
    const char* home = std::getenv("HOME");
    return platform::ToUtf16(std::string(home != nullptr && *home != 0 ? home : "/tmp")) + u"/Ombrix";
}

CVelkLevel2App::~CVelkLevel2App() { ExitInstance(); }

LoadedComponents CVelkLevel2App::LoadComponents()
{
    // The user sits at this program: a volume only root or group disk may read
    // is asked of udisks2, which may ask them for a password.
    platform::AllowDeviceBroker(true);
    client::LoadRequest request;
    request.driveTypeMask = kDriveTypeMask;
    LoadedComponents loaded;
    loaded.components = client::Components::Load(request, &loaded.failure);
    return loaded;
}

bool CVelkLevel2App::AdoptComponents(LoadedComponents loaded)
{
    m_components = std::move(loaded.components);
    if (!m_components) {
        const client::LoadFailure& failure = loaded.failure;
        // An engine library that made no engine has nothing to tell the user.
        if (failure.component == client::Component::Engine && failure.status == platform::status::kCallNotImplemented)
            return false;
        gui::ShowMessage(nullptr, failure.component == client::Component::Engine
                                      ? "Cannot find required DLL (vk2eng), please reinstall application."
                                      : "Cannot find required DLL (mountx), please reinstall application.");
        return false;
    }
    ReadStoreFolder();
    return true;
}

void CVelkLevel2App::ReadStoreFolder()
{
    std::u16string folder;
    if (platform::ReadSettingString(kSettingsKey, kStoreFolderValue, &folder) != 0 || folder.empty())
        folder = DefaultStoreFolder();
    m_storeFolder = folder;
}

bool CVelkLevel2App::BindComponents() { return AdoptComponents(LoadComponents()); }

bool CVelkLevel2App::RunDialog()
{
    std::future<LoadedComponents> loading =
        std::async(std::launch::async, m_loader ? m_loader : ComponentLoader(&CVelkLevel2App::LoadComponents));
    if (loading.wait_for(kListingPatience) == std::future_status::ready) {
        if (!AdoptComponents(loading.get()))
            return false;
        CVelkLevel2Dlg dialog(*this);
        dialog.exec();
        return true;
    }
    // The dialog shows the store folder while the list is still coming.
    ReadStoreFolder();
    CVelkLevel2Dlg dialog(*this, std::move(loading));
    dialog.exec();
    return !dialog.LoadingFailed();
}

void CVelkLevel2App::ExitInstance()
{
    // The engine goes first, then the volume access object (client/).
    m_components.reset();
}

int CVelkLevel2App::Run(int argc, char** argv)
{
    // The switches are read from the whole command line before Qt takes its
    // own options out of it.
    m_switches = ParseSwitches(CommandLineOf(argc, argv));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelkLevel2"));
    QApplication::setDesktopFileName(QStringLiteral("velklevel2"));
    QApplication::setWindowIcon(ProgramIcon());
    const bool bound = RunDialog();
    ExitInstance();
    return bound ? 0 : 1;
}

bool CVelkLevel2App::EnsureStoreFolder(QWidget* owner)
{
    const std::string folder = platform::ToUtf8(m_storeFolder);
    // Another process may remove the folder between the creation and the test;
    // a few tries settle it either way.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (IsDirectory(folder) && ::chdir(folder.c_str()) == 0)
            return true;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            break;
    }
    if (owner == nullptr)
        return false;
    if (gui::ShowMessage(owner, "Store folder not found.\nWould you like to select another one?", kCaption,
                         gui::MessageIcon::Warning, gui::MessageButtons::YesNo) != gui::kAnswerYes)
        return false;
    // Go on only with a folder that is there now.
    if (!ChooseStoreFolder(owner))
        return false;
    const std::string chosen = platform::ToUtf8(m_storeFolder);
    return IsDirectory(chosen) && ::chdir(chosen.c_str()) == 0;
}

void CVelkLevel2App::SetStoreFolder(const std::u16string& path, QWidget* owner)
{
    const std::string file = platform::ToUtf8(path);
    if (path.empty() || !Exists(file)) {
        gui::ShowMessage(owner, "Folder doesn't exist.");
        return;
    }
    if (platform::WriteSettingString(kSettingsKey, kStoreFolderValue, path) != 0) {
        gui::ShowMessage(owner, "Cannot access system registry to save new store folder.");
        return;
    }
    m_storeFolder = path;
    if (::chdir(file.c_str()) != 0) {
        // A file of that name: the next check of the store folder says so.
    }
}

bool CVelkLevel2App::ChooseStoreFolder(QWidget* owner)
{
    const QString title = QStringLiteral("Select new store folder:");
    QString chosen;
    if (m_chooser) {
        chosen = m_chooser(owner, title);
    } else {
        chosen = QFileDialog::getExistingDirectory(owner, title, QString::fromStdU16String(m_storeFolder),
                                                   QFileDialog::ShowDirsOnly);
    }
    if (chosen.isEmpty())
        return false;
    SetStoreFolder(chosen.toStdU16String(), owner);
    return true;
}

void CVelkLevel2App::SaveProcessState() { ProgramStateSaver().Save(); }

} // namespace desktop
