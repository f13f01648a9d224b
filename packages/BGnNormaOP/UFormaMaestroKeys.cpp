// The base form's keys: its own shortcuts, and the keys it takes from the widgets inside
// it before they see them.
#include "UFormaMaestro.h"

#include "DBCtrls.h"
#include "Menus.h"
#include "TBPField.h"
#include "TBorvanDBgrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>

// Sees the key events of the whole application before their widgets do, and hands those
// of widgets inside the form to it.
class TfrmFormaMaestro::KeyRouter : public QObject {
public:
    explicit KeyRouter(TfrmFormaMaestro* form) : m_form(form) { qApp->installEventFilter(this); }
    ~KeyRouter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        bool used = false;
        RunGuarded(m_form, [&] { used = m_form->routeKey(watched, event); });
        return used;
    }

private:
    TfrmFormaMaestro* m_form;
};

void TfrmFormaMaestro::hookKeys()
{
    // F10 saves too, beside Ctrl+S; Ctrl with the keypad's Enter switches the view too.
    if (auto* save = qobject_cast<TMenuItem*>(FindComponent(QStringLiteral("Guardar1"))))
        save->Action()->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::Key_F10)});
    if (auto* view = qobject_cast<TMenuItem*>(FindComponent(QStringLiteral("TablaFicha1"))))
        view->Action()->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    m_keyRouter = std::make_unique<KeyRouter>(this);
}

TBPField* TfrmFormaMaestro::lookupButtonFor(QWidget* focus) const
{
    auto* edit = qobject_cast<TDBEdit*>(TControl::FromWidget(focus));
    if (!edit || edit->DataField().isEmpty())
        return nullptr;
    for (TBPField* button : findChildren<TBPField*>()) {
        if (button->Owner() != this || !button->Visible() || !button->Enabled())
            continue;
        for (const QString& destination : button->Destino())
            if (destination.trimmed().compare(edit->DataField(), Qt::CaseInsensitive) == 0)
                return button;
    }
    return nullptr;
}

bool TfrmFormaMaestro::keepsKey(QWidget* focus, const QKeyEvent* key) const
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    // The grid opens its cell editor with F2 and closes it with Esc itself.
    QTableView* view = DBGFrm ? DBGFrm->View() : nullptr;
    if (view && (focus == view || view->isAncestorOf(focus)) && mods == Qt::NoModifier) {
        const bool inEditor = focus != view;
        if (key->key() == Qt::Key_F2)
            return true;
        if (key->key() == Qt::Key_Escape && inEditor)
            return true;
    }
    return false;
}

bool TfrmFormaMaestro::routeKey(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || IsDestroying() || !Widget() || !Widget()->isAncestorOf(widget))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;

    if (event->type() == QEvent::KeyPress) {
        // F4 or Alt+Down on a code edit runs its lookup button.
        const bool lookupKey = (key->key() == Qt::Key_F4 && mods == Qt::NoModifier)
                               || (key->key() == Qt::Key_Down && mods == Qt::AltModifier);
        if (lookupKey) {
            if (TBPField* button = lookupButtonFor(widget)) {
                RunGuarded(button, [button] { button->Click(); });
                return true;
            }
        }
        return false;
    }

    if (keepsKey(widget, key)) {
        key->accept();
        return true;
    }
    // The form's commands win over what an edit would make of the same keys (Ctrl+Home,
    // Ctrl+Delete...); Esc is left to the edit first, which keeps it while it holds typed
    // text.
    if (key->key() == Qt::Key_Escape)
        return false;
    const QKeySequence pressed(key->keyCombination());
    for (TMenuItem* item : findChildren<TMenuItem*>()) {
        if (!item->Action())
            continue;
        for (const QKeySequence& shortcut : item->Action()->shortcuts()) {
            if (shortcut.matches(pressed) == QKeySequence::ExactMatch) {
                key->ignore();
                return true;
            }
        }
    }
    return false;
}
