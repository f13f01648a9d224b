/*
 * Builds a form's menu bar and its nested items on top of QMenuBar, QMenu and QAction. Each item
 * wraps one action, and its parent keeps both an ordered list of items and a Qt widget showing
 * their actions in the same order, so Insert and Remove must change the two together. An item
 * hangs under either another item or a main menu, and detach breaks that link before it moves or
 * dies. The lists do not own their items: destroying a parent only clears the links back to it.
 */
#include "Menus.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "StdCtrls.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

const TRegistration registration([] {
    RegisterClass<TMainMenu>();
    RegisterClass<TMenuItem>();
    TEvents<TMenuItem>().add("OnClick", &TMenuItem::OnClick);
});

// A menu bar keeps the height of one line of items even while it is empty, so that the
// form's client area does not move when the items arrive.
class MenuBarWidget : public QMenuBar {
public:
    QSize sizeHint() const override
    {
        // Only the height is raised; the width stays what Qt computes for the present items.
        const QSize hint = QMenuBar::sizeHint();
        return QSize(hint.width(), std::max(hint.height(), lineHeight()));
    }

private:
    static int lineHeight()
    {
        // Measured once, on first use, from a throwaway bar holding a single item. It has to be
        // non-native like the real bar, so that Qt lays it out as a widget.
        static const int height = [] {
            QMenuBar bar;
            bar.setNativeMenuBar(false);
            bar.addAction(QStringLiteral("X"));
            return bar.sizeHint().height();
        }();
        return height;
    }
};

// Expects the item to be in the list already, so its successor is at index + 1. Inserting N at 0
// before A and B gives N, A, B, and N's action goes before A's. With no successor the null makes
// Qt append.
void insertAction(QWidget* widget, const std::vector<TMenuItem*>& items, int index, QAction* action)
{
    QAction* before = index + 1 < int(items.size()) ? items.at(std::size_t(index + 1))->Action() : nullptr;
    widget->insertAction(before, action);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner)
    : TComponent(AOwner)
    , m_action(new QAction(this))
{
    // The guard keeps an error thrown by OnClick from travelling through Qt's signal delivery.
    // Code that calls Click directly gets the error itself.
    connect(m_action, &QAction::triggered, this, [this] { RunGuarded(this, [this] { Click(); }); });
}

TMenuItem::~TMenuItem()
{
    // Comes first, while the action still exists, because the parent's Remove takes that action
    // out of its widget.
    detach();
    // Sub-items may outlive this item; with the link cleared, their own destructors do not call
    // Remove on a dead parent.
    for (TMenuItem* item : m_items)
        item->m_parentItem = nullptr;
    m_items.clear();
    // The submenu was created without a Qt parent, so it is deleted here. The sub-items' actions
    // belong to their items and survive it.
    delete m_subMenu;
}

void TMenuItem::detach()
{
    if (m_parentItem)
        m_parentItem->Remove(this);
    else if (m_menu)
        m_menu->Remove(this);
}

TMainMenu* TMenuItem::Menu() const
{
    const TMenuItem* top = this;
    while (top->m_parentItem)
        top = top->m_parentItem;
    // Only an item placed directly in a main menu has m_menu set, which is why the walk goes to
    // the top first.
    return top->m_menu;
}

void TMenuItem::SetCaption(const QString& caption)
{
    m_caption = caption;
    m_action->setSeparator(IsLine());
    // A separator with a text is drawn as a titled section; a plain line has none.
    m_action->setText(IsLine() ? QString() : caption);
    if (m_subMenu)
        m_subMenu->setTitle(caption);
}

void TMenuItem::SetShortCut(const QString& shortCut)
{
    const QKeySequence sequence = QKeySequence::fromString(shortCut, QKeySequence::PortableText);
    // Checked before anything is stored, so a throw leaves the old shortcut in force. Empty text
    // passes and clears it.
    if (!shortCut.isEmpty() && sequence.isEmpty())
        throw Exception(QStringLiteral("Atajo de teclado no válido '%1'").arg(shortCut));
    m_shortCut = shortCut;
    m_action->setShortcut(sequence);
}

bool TMenuItem::Enabled() const
{
    return m_action->isEnabled();
}

void TMenuItem::SetEnabled(bool enabled)
{
    m_action->setEnabled(enabled);
}

bool TMenuItem::Visible() const
{
    return m_action->isVisible();
}

void TMenuItem::SetVisible(bool visible)
{
    m_action->setVisible(visible);
}

bool TMenuItem::Checked() const
{
    return m_action->isChecked();
}

void TMenuItem::SetChecked(bool checked)
{
    if (checked)
        m_action->setCheckable(true);
    m_action->setChecked(checked);
    // Radio items exclude each other only under the same parent and with the same GroupIndex:
    // checking B in group 1 unchecks A in group 1 but leaves C in group 2 alone.
    if (checked && m_radioItem && m_parentItem) {
        for (TMenuItem* sibling : m_parentItem->m_items)
            if (sibling != this && sibling->m_radioItem && sibling->m_groupIndex == m_groupIndex)
                sibling->m_action->setChecked(false);
    }
}

void TMenuItem::SetRadioItem(bool radio)
{
    // Turning the flag off leaves the action checkable, so a check mark already set stays.
    m_radioItem = radio;
    if (radio)
        m_action->setCheckable(true);
}

QString TMenuItem::Hint() const
{
    return m_action->statusTip();
}

void TMenuItem::SetHint(const QString& hint)
{
    m_action->setStatusTip(hint);
    m_action->setToolTip(hint);
}

void TMenuItem::Add(TMenuItem* item)
{
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item)
{
    if (!item || item == this)
        return;
    // Detaching precedes the clamp because the item may already be in this list. Moving A to index
    // 3 in A, B, C first leaves B, C; 3 then becomes 2 and the result is B, C, A.
    item->detach();
    index = std::clamp(index, 0, Count());
    m_items.insert(m_items.begin() + index, item);
    item->m_parentItem = this;
    if (!m_subMenu) {
        m_subMenu = new QMenu();
        // SetCaption updates the title only of an existing submenu, so a caption set earlier is
        // copied here.
        m_subMenu->setTitle(m_caption);
        m_action->setMenu(m_subMenu);
    }
    insertAction(m_subMenu, m_items, index, item->m_action);
}

void TMenuItem::Remove(TMenuItem* item)
{
    // An item that is not in the list is ignored. A removed one is unlinked, not deleted.
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return;
    m_items.erase(it);
    item->m_parentItem = nullptr;
    if (m_subMenu)
        m_subMenu->removeAction(item->m_action);
}

void TMenuItem::SetParentComponent(TComponent* parent)
{
    if (auto* menu = qobject_cast<TMainMenu*>(parent))
        menu->Add(this);
    else if (auto* item = qobject_cast<TMenuItem*>(parent))
        item->Add(this);
    else
        TComponent::SetParentComponent(parent);
}

void TMenuItem::Click()
{
    if (OnClick)
        OnClick(this);
}

// ---------------------------------------------------------------------------------------
// TMainMenu

TMainMenu::TMainMenu(TComponent* AOwner)
    : TComponent(AOwner)
{
    auto* bar = new MenuBarWidget();
    bar->setNativeMenuBar(false);
    m_bar = bar;
    // Only the first menu of a form claims it. A later one, or one with another kind of owner,
    // keeps its bar unattached and Form() null.
    auto* form = qobject_cast<TForm*>(AOwner);
    if (form && !form->MenuBar()) {
        m_form = form;
        form->SetMenuBar(bar);
    }
}

TMainMenu::~TMainMenu()
{
    for (TMenuItem* item : m_items)
        item->m_menu = nullptr;
    m_items.clear();
    // The form gives up the bar before it is deleted, and only if it still shows this one. m_bar
    // turns null if Qt has already destroyed the widget, which makes the delete below harmless.
    if (m_form && m_bar && m_form->MenuBar() == m_bar)
        m_form->SetMenuBar(nullptr);
    delete m_bar.data();
}

QMenuBar* TMainMenu::MenuBar() const
{
    return m_bar;
}

void TMainMenu::Add(TMenuItem* item)
{
    Insert(Count(), item);
}

void TMainMenu::Insert(int index, TMenuItem* item)
{
    if (!item)
        return;
    item->detach();
    index = std::clamp(index, 0, Count());
    m_items.insert(m_items.begin() + index, item);
    item->m_menu = this;
    // The list is kept even when the bar is gone, so Count and FindItem still work.
    if (m_bar)
        insertAction(m_bar, m_items, index, item->m_action);
}

void TMainMenu::Remove(TMenuItem* item)
{
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return;
    m_items.erase(it);
    item->m_menu = nullptr;
    if (m_bar)
        m_bar->removeAction(item->m_action);
}

TMenuItem* TMainMenu::FindItem(const QString& caption) const
{
    const QString wanted = StripHotkey(caption);
    // Searches depth first, testing an item before its sub-items, so the first match in menu order
    // wins when captions repeat. Case is ignored too: "archivo" finds "&Archivo". A std::function
    // is used because the lambda calls itself.
    std::function<TMenuItem*(TMenuItem*)> find = [&](TMenuItem* item) -> TMenuItem* {
        if (StripHotkey(item->Caption()).compare(wanted, Qt::CaseInsensitive) == 0)
            return item;
        for (int i = 0; i < item->Count(); ++i)
            if (TMenuItem* found = find(item->Items(i)))
                return found;
        return nullptr;
    };
    for (TMenuItem* item : m_items)
        if (TMenuItem* found = find(item))
            return found;
    return nullptr;
}
