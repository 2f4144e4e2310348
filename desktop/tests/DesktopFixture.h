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
#include <optional>
#include <string>
#include <vector>

#include "client/tests/DemoVolume.h"
#include "gui/MessageBox.h"

namespace desktoptest {

using clienttest::kDemoScript;

class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch.emplace("desktop");
        m_dir = m_scratch->Dir();
        ASSERT_FALSE(m_dir.empty());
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
        m_scratch.reset();
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }

    std::string Line(char letter, const std::string& script, const std::string& label = "Demo")
    {
        return clienttest::ScriptVolumeLine(letter, m_dir + "/" + script, label);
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

    std::optional<clienttest::ScratchFolder> m_scratch;
    std::string m_dir;
    std::vector<gui::MessageRequest> m_messages;
    std::deque<int> m_answers;
};

} // namespace desktoptest
