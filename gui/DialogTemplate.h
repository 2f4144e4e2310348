#pragma once
// Dialog templates as tables, and the one builder that turns them into widgets.
//
// A template lists its controls as rows (id, kind, text, x, y, w, h, style) in
// dialog units, exactly as a resource script would. The builder converts dialog
// units to pixels with the Windows rule: the dialog font's average character
// width (cx) and height (cy) are the base units, x and widths scale by cx/4, y
// and heights by cy/8, each rounded as MulDiv rounds. A combo box's height in a
// template is the height of its open drop-down list, not of the closed control.
// A one-line, left-aligned label that the pinned font makes wider than its
// template grows to its text instead of clipping it.
// Controls keep the Windows z-order: the first control of the table is on top,
// and the tab order follows the table.
//
// Usage:
//   static const gui::DialogTemplate kTemplate = {u"Caption", 241, 142, {
//       {1003, gui::ControlKind::Static, u"Select volume:", 7, 28, 48, 8},
//       {1005, gui::ControlKind::DefaultPushButton, u"&Get", 162, 37, 72, 16},
//   }};
//   gui::DialogControls controls = gui::BuildDialog(dialog, kTemplate);
//   auto* get = controls.Get<QPushButton>(1005);

#include <QRect>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

#include "platform/Export.h"

namespace gui {

// The id of controls that no code addresses (IDC_STATIC).
constexpr int kNoId = -1;

enum class ControlKind {
    Static,            // QLabel with text
    Bitmap,            // QLabel with a picture; text is the picture's resource path
    Icon,              // QLabel with an icon; text is the icon's resource path
    EtchedLine,        // etched horizontal line
    Edit,              // QLineEdit
    PushButton,        // QPushButton
    DefaultPushButton, // QPushButton that Enter presses
    CheckBox,          // QCheckBox, automatic
    ComboBox,          // QComboBox, drop-down list; h is the list's height
    LinkButton,        // gui::LinkButton (owner-drawn push button)
    HandLink,          // gui::StaticHandLink (picture link); text is the picture
    WhiteFrame,        // gui::WhiteFrame (the level panel)
    ProgressBar,       // gui::ProgressBar
};

// Style bits; the ones that do not apply to a kind are ignored.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kHidden = 1u << 0,    // not visible at first
    kCenter = 1u << 1,    // static text centred
    kRight = 1u << 2,     // static text right-aligned
    kReadOnly = 1u << 3,  // edit control
    kDisabled = 1u << 4,  // disabled at first
    kNoWrap = 1u << 5,    // static text kept on one line
};

struct ControlRow {
    int id = kNoId;
    ControlKind kind = ControlKind::Static;
    const char16_t* text = u"";
    int x = 0, y = 0, w = 0, h = 0;
    unsigned style = kStyleNone;
};

struct DialogTemplate {
    const char16_t* caption = u"";
    int w = 0, h = 0; // client area, in dialog units
    std::vector<ControlRow> controls;
};

// The base units of a font: cx is the average width of the 52 Latin letters,
// rounded ((width / 26 + 1) / 2), cy the font's line height.
struct BaseUnits {
    int cx = 0;
    int cy = 0;
};
VELK_API BaseUnits DialogBaseUnits(const QFont& font);

// MulDiv: a * b / c rounded half away from zero.
VELK_API int MulDiv(int a, int b, int c);

// A rectangle in dialog units to pixels (MapDialogRect).
VELK_API QRect MapDialogRect(const BaseUnits& units, int x, int y, int w, int h);

// The widgets a template made, by control id, and all of them in table order.
class VELK_API DialogControls {
public:
    QWidget* Control(int id) const;
    template <typename T> T* Get(int id) const { return qobject_cast<T*>(Control(id)); }
    const std::vector<QWidget*>& InOrder() const { return m_order; }
    BaseUnits Units() const { return m_units; }

private:
    friend DialogControls BuildDialog(QWidget*, const DialogTemplate&);
    std::map<int, QWidget*> m_byId;
    std::vector<QWidget*> m_order;
    BaseUnits m_units;
};

// Gives `dialog` the template's caption, the dialog font, the background colour
// (GetWindowBackColor) and a fixed client size, and makes its controls as
// children. Each control carries its id in the property "controlId" and in its
// object name ("id1005"; "static3" for the fourth control without an id).
VELK_API DialogControls BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate);

// The id a control was built with, or kNoId.
VELK_API int ControlId(const QWidget* control);

} // namespace gui
