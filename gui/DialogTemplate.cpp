/*
 * Turns a table of control rows into child widgets of a dialog. BuildDialog pins the dialog font,
 * derives base units from it and fixes the client size. Then, row by row, it maps dialog units to
 * pixels, lets MakeControl create the widget and adjust its height, and records the id, name,
 * state, tab order and label buddy. Only after every row exists are the widgets restacked so the
 * first row is on top.
 */
#include "gui/DialogTemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

#include "gui/DialogFont.h"
#include "gui/DialogPainting.h"
#include "gui/LinkButton.h"
#include "gui/ProgressBar.h"
#include "gui/StaticHandLink.h"
#include "gui/WhiteFrame.h"

namespace gui {
namespace {

constexpr const char* kIdProperty = "controlId";

QString Text(const ControlRow& row) { return QString::fromUtf16(row.text); }

QLabel* MakeLabel(const ControlRow& row, QWidget* parent)
{
    auto* label = new QLabel(Text(row), parent);
    // Static text shows "&" as typed unless it names a mnemonic of a buddy;
    // none of ours do.
    label->setTextFormat(Qt::PlainText);
    // Alignment is always top; centre wins over right when both bits are set, and neither gives
    // left.
    Qt::Alignment align = Qt::AlignTop;
    if (row.style & kCenter)
        align |= Qt::AlignHCenter;
    else if (row.style & kRight)
        align |= Qt::AlignRight;
    else
        align |= Qt::AlignLeft;
    label->setAlignment(align);
    label->setWordWrap(!(row.style & kNoWrap));
    return label;
}

// heightOut arrives holding the row's height in pixels; only the etched line and the combo box
// change it, and BuildDialog applies whatever it holds.
QWidget* MakeControl(const ControlRow& row, QWidget* parent, const BaseUnits& units, int* heightOut)
{
    switch (row.kind) {
    case ControlKind::Static:
        return MakeLabel(row, parent);
    case ControlKind::Bitmap:
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        label->setPixmap(QPixmap(Text(row)));
        label->setAlignment(row.kind == ControlKind::Icon ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignCenter);
        return label;
    }
    case ControlKind::HandLink: {
        auto* link = new StaticHandLink(parent);
        link->setPixmap(QPixmap(Text(row)));
        link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return link;
    }
    case ControlKind::EtchedLine: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        // An etched line is two pixels whatever height the template gives.
        *heightOut = 2;
        return line;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(Text(row), parent);
        edit->setReadOnly(row.style & kReadOnly);
        return edit;
    }
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(Text(row), parent);
        // autoDefault is off so focusing a button does not make it the one Enter presses; only the
        // DefaultPushButton row is the default.
        button->setAutoDefault(false);
        button->setDefault(row.kind == ControlKind::DefaultPushButton);
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(Text(row), parent);
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(parent);
        // The template's height is the open list's; the closed control is as
        // high as its own text needs, and the list shows what fits below it.
        const int closed = combo->sizeHint().height();
        const int list = MulDiv(row.h, units.cy, 8);
        const int row = QFontMetrics(combo->font()).height() + 2;
        // Example: h 80 and cy 13 give a 130-pixel list; with a closed height of 20 and a text
        // height of 13 (row 15), (130 - 20) / 15 = 7 items show. Both maxima keep the count at
        // least 1 and the divisor non-zero.
        combo->setMaxVisibleItems(std::max(1, (list - closed) / std::max(1, row)));
        *heightOut = closed;
        return combo;
    }
    case ControlKind::LinkButton: {
        auto* link = new LinkButton(parent);
        link->setText(Text(row));
        return link;
    }
    case ControlKind::WhiteFrame:
        return new WhiteFrame(parent);
    case ControlKind::ProgressBar:
        return new ProgressBar(parent);
    }
    return new QWidget(parent);
}

} // namespace

int MulDiv(int a, int b, int c)
{
    // A zero divisor gives -1 rather than dividing.
    if (c == 0)
        return -1;
    // The product is formed in 64 bits so two large ints do not overflow before the division.
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    // Half the divisor is added to the magnitude before dividing, so halves round away from zero:
    // MulDiv(7, 6, 4) is (42 + 2) / 4 = 11 and MulDiv(-7, 6, 4) is -11.
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

BaseUnits DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // 52 letters over 26 is twice the average width; adding 1 and halving rounds it. A 312-pixel
    // run gives 12, then (12 + 1) / 2 = 6.
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const BaseUnits& units, int x, int y, int w, int h)
{
    const int left = MulDiv(x, units.cx, 4);
    const int top = MulDiv(y, units.cy, 8);
    // Right and bottom are mapped from x + w and y + h rather than widths mapped alone, so rows
    // that touch in dialog units touch in pixels. With cx 6, x 7, w 48: left 11, right MulDiv(55,
    // 6, 4) = 83, width 72.
    const int right = MulDiv(x + w, units.cx, 4);
    const int bottom = MulDiv(y + h, units.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

QWidget* DialogControls::Control(int id) const
{
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : found->second;
}

int ControlId(const QWidget* control)
{
    if (control == nullptr)
        return kNoId;
    const QVariant id = control->property(kIdProperty);
    return id.isValid() ? id.toInt() : kNoId;
}

DialogControls BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate)
{
    DialogControls result;
    const QFont font = DialogFont();
    dialog->setFont(font);
    dialog->setWindowTitle(QString::fromUtf16(dialogTemplate.caption));
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, GetWindowBackColor());
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
    result.m_units = DialogBaseUnits(font);
    const QRect client = MapDialogRect(result.m_units, 0, 0, dialogTemplate.w, dialogTemplate.h);
    dialog->setFixedSize(client.size());

    // Counts only the rows without an id, numbering their object names static0, static1 and so on.
    int unnamed = 0;
    QWidget* previous = nullptr;
    QLabel* precedingText = nullptr;
    for (const ControlRow& row : dialogTemplate.controls) {
        QRect geometry = MapDialogRect(result.m_units, row.x, row.y, row.w, row.h);
        int height = geometry.height();
        QWidget* control = MakeControl(row, dialog, result.m_units, &height);
        geometry.setHeight(height);
        control->setFont(font);
        // The stand-in face is a little wider than the one the templates were
        // drawn for: a one-line label grows to its text rather than clip it.
        if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && row.kind == ControlKind::Static &&
                                                          !(row.style & (kCenter | kRight)) &&
                                                          !label->text().contains(QLatin1Char('\n')) &&
                                                          row.h <= 10) {
            // A height of 10 dialog units or less is taken as one line; such a label is kept
            // unwrapped and only ever widened to its size hint, never narrowed.
            label->setWordWrap(false);
            geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
        }
        control->setGeometry(geometry);
        control->setProperty(kIdProperty, row.id);
        control->setObjectName(row.id == kNoId ? QStringLiteral("static%1").arg(unnamed++)
                                                : QStringLiteral("id%1").arg(row.id));
        control->setEnabled(!(row.style & kDisabled));
        // Shown explicitly so a control added to a dialog that is already visible appears too.
        if (row.style & kHidden)
            control->hide();
        else
            control->show();
        // Only focusable controls join the tab chain, each after the previous focusable one in
        // table order; labels and pictures are skipped.
        if (previous != nullptr && control->focusPolicy() != Qt::NoFocus)
            QWidget::setTabOrder(previous, control);
        if (control->focusPolicy() != Qt::NoFocus)
            previous = control;
        // As on Windows, an edit or a list box is named by the static text just
        // before it in the template: a screen reader says "Store folder:", and
        // the text's mnemonic moves the focus there.
        if (precedingText != nullptr && (row.kind == ControlKind::Edit || row.kind == ControlKind::ComboBox))
            precedingText->setBuddy(control);
        // Reset for every row that is not static text, so only the row immediately before an edit
        // or combo box can name it.
        precedingText = row.kind == ControlKind::Static ? qobject_cast<QLabel*>(control) : nullptr;
        // Rows without an id are kept only in the ordered list; a repeated id keeps its first
        // control, since emplace does not replace.
        if (row.id != kNoId)
            result.m_byId.emplace(row.id, control);
        result.m_order.push_back(control);
    }
    // Windows keeps the first control of a template on top; Qt stacks later
    // siblings over earlier ones.
    for (auto it = result.m_order.rbegin(); it != result.m_order.rend(); ++it)
        (*it)->raise();
    return result;
}

} // namespace gui
