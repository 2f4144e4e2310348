#pragma once
// The stand-in sidebar: one panel per registered display plug-in, with its
// icon, title, display-state switch, options and about text, and its tiles
// drawn by the plug-in (TileCallbacks::Draw at the height GetHeight gives).
// Whatever a plug-in tells the host inside its own calls is only recorded;
// repaints and PluginEvents run later from the event loop.

#include <QFrame>
#include <QWidget>

#include <memory>
#include <vector>

#include "sidebar/host/HostServer.h"
#include "sidebar/host/PanelModel.h"
#include "sidebar/host/PluginInstance.h"

class QLabel;
class QToolButton;
class QTimer;

namespace sidebar {

class TilesView;

class PanelWidget final : public QFrame {
    Q_OBJECT
public:
    PanelWidget(const RegisteredPlugin& record, const Ambient& ambient, QWidget* parent = nullptr);
    ~PanelWidget() override;

    com::HRESULT Start();
    void Stop();
    com::HRESULT Save();

    PanelModel& Model() { return m_model; }
    PluginInstance& Instance() { return m_instance; }
    TilesView* Tiles() const { return m_tiles; }
    QLabel* TitleLabel() const { return m_title; }
    QLabel* IconLabel() const { return m_icon; }
    QLabel* DetailsLabel() const { return m_details; }
    // Normal (1) or collapsed (2); the plug-in hears of it from the event loop.
    void SetDisplayState(com::LONG state);
    // Opens the options frame (modeless); null when the plug-in has no pages.
    class OptionsFrame* OpenOptions();
    void ShowDetails(int tile);

public slots:
    void Refresh();

private:
    void ScheduleRefresh();

    RegisteredPlugin m_record;
    PanelModel m_model;
    PluginInstance m_instance;
    bool m_refreshQueued = false;
    QLabel* m_icon;
    QLabel* m_title;
    QToolButton* m_state;
    QToolButton* m_options;
    QToolButton* m_about;
    TilesView* m_tiles;
    QLabel* m_details;
};

class TilesView final : public QWidget {
    Q_OBJECT
public:
    TilesView(PanelModel& model, PanelWidget* panel);

    // Asks every tile for its height again; run after the tiles changed.
    void Relayout();
    int TileAt(int y) const;
    QRect TileRect(int index) const;
    QSize sizeHint() const override;
    int Selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    PanelModel& m_model;
    PanelWidget* m_panel;
    std::vector<int> m_heights;
    int m_selected = -1;
};

class SidebarWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarWindow(Ambient ambient = {}, int saveIntervalSeconds = 300, QWidget* parent = nullptr);
    ~SidebarWindow() override;

    // Loads every registered display plug-in; returns how many started.
    int LoadPlugins();
    void SaveAll();
    // Saves and unloads every plug-in (also done when the window closes).
    void UnloadAll();
    const std::vector<PanelWidget*>& Panels() const { return m_panels; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ambient m_ambient;
    std::vector<PanelWidget*> m_panels;
    QWidget* m_column;
    QLabel* m_empty;
    QTimer* m_saveTimer;
};

// "2007-01-01 12:00:00" in local time, or empty for no date.
QString FormatTileTime(com::DATE date);
// The icon a picture holds, or a null pixmap.
QPixmap PixmapFromPicture(com::IPicture* picture);

} // namespace sidebar
