/*
 * Makes the program's owner-drawn widgets readable to assistive tools: link buttons and hand links
 * act as pressable links, the white frame reads as static text, and the progress bar as a
 * read-only value from 0 to 100. Factory picks the role from the Qt class name it is given.
 * OwnerDrawnAccessible then fills in the name, state, press action and value from the widget, and
 * falls back to QAccessibleWidget for everything else. InstallAccessibleFactory registers Factory
 * with Qt once.
 */
#include "gui/Accessible.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include "gui/LinkButton.h"
#include "gui/ProgressBar.h"
#include "gui/StaticHandLink.h"
#include "gui/WhiteFrame.h"

namespace gui {
namespace {

QString WithoutMnemonic(QString text)
{
    // "&&" is an escaped literal ampersand, so it is parked as \x01 while the lone mnemonic
    // markers are dropped; "Save && &Quit" becomes "Save \x01 Quit", then "Save & Quit".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

class OwnerDrawnAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    OwnerDrawnAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role)
    {
        // Each link class registers its own clicked signature as the controlling signal, so Qt can
        // relate the link to what it triggers.
        if (qobject_cast<LinkButton*>(widget) != nullptr)
            addControllingSignal(QStringLiteral("clicked(bool)"));
        else if (qobject_cast<StaticHandLink*>(widget) != nullptr)
            addControllingSignal(QStringLiteral("clicked()"));
    }

    QString text(QAccessible::Text t) const override
    {
        QString own = QAccessibleWidget::text(t);
        // Only an empty Name is derived from the widget; other text kinds, or a name already set,
        // pass through unchanged.
        if (t != QAccessible::Name || !own.isEmpty())
            return own;
        if (const auto* link = qobject_cast<const LinkButton*>(widget()))
            return WithoutMnemonic(link->text());
        if (const auto* frame = qobject_cast<const WhiteFrame*>(widget()))
            return frame->Text();
        // A bar at Pos 42 is named "42%".
        if (const auto* bar = qobject_cast<const ProgressBar*>(widget()))
            return QString::number(bar->Pos()) + QLatin1Char('%');
        return own;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Link buttons report hover and key-held from their own flags; both link classes are
        // marked focusable.
        if (const auto* link = qobject_cast<const LinkButton*>(widget())) {
            s.hotTracked = link->Hover();
            s.pressed = link->KeyHeld();
            s.focusable = true;
        }
        if (qobject_cast<const StaticHandLink*>(widget()) != nullptr)
            s.focusable = true;
        return s;
    }

    QStringList actionNames() const override
    {
        // Only objects made with the Link role offer the press action.
        if (role() == QAccessible::Link)
            return {pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction())
            return;
        // LinkButton is pressed through Activate; a StaticHandLink has its clicked signal emitted
        // directly.
        if (auto* link = qobject_cast<LinkButton*>(widget()))
            link->Activate();
        else if (auto* hand = qobject_cast<StaticHandLink*>(widget()))
            emit hand->clicked();
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The value interface is handed out only for progress bars, so links and frames never
        // advertise a value.
        if (t == QAccessible::ValueInterface && qobject_cast<const ProgressBar*>(widget()) != nullptr)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The progress bar's value, read-only.
    QVariant currentValue() const override
    {
        const auto* bar = qobject_cast<const ProgressBar*>(widget());
        return bar != nullptr ? bar->Pos() : 0;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // Returning nullptr leaves non-widgets and other classes to Qt's remaining factories.
    if (widget == nullptr)
        return nullptr;
    if (className == QLatin1String("gui::LinkButton") || className == QLatin1String("gui::StaticHandLink"))
        return new OwnerDrawnAccessible(widget, QAccessible::Link);
    if (className == QLatin1String("gui::WhiteFrame"))
        return new OwnerDrawnAccessible(widget, QAccessible::StaticText);
    if (className == QLatin1String("gui::ProgressBar"))
        return new OwnerDrawnAccessible(widget, QAccessible::ProgressBar);
    return nullptr;
}

} // namespace

void InstallAccessibleFactory()
{
    // The static initializer runs once, even under concurrent calls, so repeated calls never
    // install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

} // namespace gui
