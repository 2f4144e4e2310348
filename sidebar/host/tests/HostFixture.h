#pragma once
// Each test gets its own settings folder (and so its own registrations and
// state files) and plug-in log; the host's classes and the test plug-in are
// registered there the way a user would: sidebar-regsvr on each library.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sidebar/com/Server.h"
#include "sidebar/host/HostServer.h"
#include "sidebar/host/tests/TestPlugin.h"

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setenv("VELKLEVEL2_CONFIG_DIR", m_dir.path().toUtf8().constData(), 1);
        setenv("SIDEBAR_TEST_PLUGIN_LOG", LogPath().toUtf8().constData(), 1);
        ASSERT_EQ(sidebar::RegisterHostServer(), com::S_OK);
    }
    void TearDown() override { com::CoFreeUnusedLibraries(); }

    static QString BinDir() { return QCoreApplication::applicationDirPath(); }
    static QString PluginPath() { return BinDir() + QStringLiteral("/sidebartestplugin.so"); }

    // Runs sidebar-regsvr; returns its exit code.
    int Regsvr(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(BinDir() + QStringLiteral("/sidebar-regsvr"), arguments);
        process.waitForFinished(30000);
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    void RegisterTestPlugin() { ASSERT_EQ(Regsvr({PluginPath()}), 0); }

    QString LogPath() const { return m_dir.path() + QStringLiteral("/plugin.log"); }
    QStringList LogLines() const
    {
        QFile file(LogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QChar(u'\n'), Qt::SkipEmptyParts);
    }
    void ClearLog() const { QFile::remove(LogPath()); }

    QTemporaryDir m_dir;
};
