#pragma once
// A temporary home for one test: settings, a volume table of script volumes and
// a store folder, all under one folder removed afterwards; message boxes are
// recorded and answered from a queue.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/MessageBox.h"

namespace desktoptest {

// Three files on 100 clusters of 4096 bytes; level 2.1 (worked out in the
// command-line tool's tests), highest cluster 59, a volume log entry.
inline const char* kDemoScript = "VelkScript 1\n"
                                 "label\tDemo\n"
                                 "serial\t1A2B3C4D\n"
                                 "bytes\t409600\t229376\n"
                                 "clusters\t4096\t100\t44\n"
                                 "file\t/a\t0+10\n"
                                 "file\t/b\t10+10 30+10 50+10\n"
                                 "log\tchecked /b\n"
                                 "file\t/c\t20+1 40+3\n";

class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        Write("demo.vscript", kDemoScript);
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
        ::setenv("HOME", (m_dir + "/home").c_str(), 1);
        // The level history every front end appends to: this test's own.
        ::setenv("XDG_STATE_HOME", (m_dir + "/state").c_str(), 1);
        std::system(("mkdir -p '" + m_dir + "/home'").c_str());
        ::setenv("VELKLEVEL2_VOLUME_TABLE", (m_dir + "/table.txt").c_str(), 1);
        ::setenv("VELKLEVEL2_WEB_BASE", "http://127.0.0.1:9", 1);
        Table({Line('C', "demo.vscript")});
        gui::SetMessageAnswerer([this](const gui::MessageRequest& request) {
            m_messages.push_back(request);
            if (m_answers.empty())
                return gui::SafeAnswer(request.buttons);
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }

    void TearDown() override
    {
        gui::SetMessageAnswerer({});
        ::chdir("/");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }

    std::string Line(char letter, const std::string& script, const std::string& label = "Demo")
    {
        return std::string(1, letter) + "\tfixed\tVelkScript\t" + label + "\t1A2B3C4D\t409600\t229376\t" + m_dir +
               "/" + script;
    }
    void Table(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        Write("table.txt", text);
    }

    // Runs `action` on the next modal dialog once it shows (inside its own
    // event loop, so the action may close it).
    static void WhenModal(std::function<void(QDialog*)> action, QWidget* except = nullptr)
    {
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, action, except] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog == except || !dialog->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            action(dialog);
        });
        timer->start();
    }

    std::string m_dir;
    std::vector<gui::MessageRequest> m_messages;
    std::deque<int> m_answers;
};

} // namespace desktoptest
