#pragma once
// Menus: a form's menu bar and its items. Both are non-visual components owned by the
// form; in a design file an item nested in a menu or in another item becomes its sub-item.
#include "vcl_export.h"

#include "Forms.h"

#include <QPointer>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class TMainMenu;

// A menu entry. Caption "-" makes a separator; "&" marks the accelerator ("&Archivo").
// ShortCut is a key sequence in Qt's portable text ("Ctrl+P", "F5"). An item that has
// sub-items opens them instead of running OnClick.
class VCL_EXPORT TMenuItem : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString ShortCut READ ShortCut WRITE SetShortCut)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(bool RadioItem READ RadioItem WRITE SetRadioItem)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)

public:
    explicit TMenuItem(TComponent* AOwner = nullptr);
    ~TMenuItem() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    QString ShortCut() const { return m_shortCut; }
    // An empty text removes the shortcut; a text Qt cannot read is an error.
    void SetShortCut(const QString& shortCut);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool Visible() const;
    void SetVisible(bool visible);
    bool Checked() const;
    void SetChecked(bool checked);
    bool RadioItem() const { return m_radioItem; }
    void SetRadioItem(bool radio);
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int index) { m_groupIndex = index; }
    QString Hint() const;
    void SetHint(const QString& hint);
    bool IsLine() const { return m_caption == QLatin1String("-"); }

    // Sub-items, in order.
    int Count() const { return int(m_items.size()); }
    TMenuItem* Items(int index) const { return m_items.at(std::size_t(index)); }
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item);
    TMenuItem* Parent() const { return m_parentItem; }
    // The main menu the item lies in, at any depth, or null.
    TMainMenu* Menu() const;

    QAction* Action() const { return m_action; }
    // The menu of the sub-items, created with the first one.
    QMenu* SubMenu() const { return m_subMenu; }

    // Places the item under a menu or another item.
    void SetParentComponent(TComponent* parent) override;
    // Runs OnClick.
    virtual void Click();

    TNotifyEvent OnClick;

private:
    friend class TMainMenu;
    void detach();

    QString m_caption;
    QString m_shortCut;
    bool m_radioItem = false;
    int m_groupIndex = 0;
    QAction* m_action;
    QMenu* m_subMenu = nullptr;
    std::vector<TMenuItem*> m_items;
    TMenuItem* m_parentItem = nullptr;
    QPointer<TMainMenu> m_menu;
};

// The menu bar of a form. A main menu created with a form as its owner becomes that
// form's menu bar (the first one, when there are several): the bar shows at the top of
// the form's window and the client area keeps its designed size below it.
class VCL_EXPORT TMainMenu : public TComponent {
    Q_OBJECT

public:
    explicit TMainMenu(TComponent* AOwner = nullptr);
    ~TMainMenu() override;

    int Count() const { return int(m_items.size()); }
    TMenuItem* Items(int index) const { return m_items.at(std::size_t(index)); }
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item);
    // The item of that caption (accelerator marks ignored) at any depth, or null.
    TMenuItem* FindItem(const QString& caption) const;

    QMenuBar* MenuBar() const;
    TForm* Form() const { return m_form; }

private:
    QPointer<QMenuBar> m_bar;
    QPointer<TForm> m_form;
    std::vector<TMenuItem*> m_items;
};
