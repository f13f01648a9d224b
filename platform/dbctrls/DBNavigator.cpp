// TDBNavigator: the record navigator's buttons, their pictures and their actions.
#include "DBCtrls.h"

#include "ClassRegistry.h"
#include "Dialogs.h"
#include "Events.h"
#include "Graphics.h"

#include <QIcon>
#include <QResizeEvent>
#include <QToolButton>

// Ties a row of ten tool buttons to a dataset. The link turns each dataset notification into one
// full recomputation of which buttons are enabled, so no state is carried from one notification to
// the next. A click travels the other way: BtnClick calls BeforeAction, then the dataset method,
// then OnClick, and the dataset's own notifications refresh the buttons. Pictures, default hints
// and the button list are parallel, and an index into them corresponds to one bit of the button
// set. Visibility is separate from enabling and is handled by the layout.
class TDBNavigator::Link : public TDataLink {
public:
    explicit Link(TDBNavigator* owner) : m_owner(owner) {}

protected:
    void ActiveChanged() override { m_owner->UpdateButtons(); }
    void EditingChanged() override { m_owner->UpdateButtons(); }
    void RecordChanged(TField*) override { m_owner->UpdateButtons(); }
    void DataSetChanged() override { m_owner->UpdateButtons(); }
    void DataSetScrolled(int) override { m_owner->UpdateButtons(); }

private:
    TDBNavigator* m_owner;
};

namespace {

// Must match the length of the default hints, which are indexed up to this count without a check.
constexpr int kButtonCount = 10;

const TRegistration navigatorRegistration([] {
    RegisterClass<TDBNavigator>();
    TEvents<TDBNavigator>()
        .add("BeforeAction", &TDBNavigator::BeforeAction)
        .add("OnClick", &TDBNavigator::OnClick);
});

// Index and flag are tied by position: index 0 is bit 1, index 3 is bit 8, index 9 is bit 512.
// Reordering the buttons means reordering the hints and pictures too.
TDBNavigator::TNavigateBtn buttonAt(int index)
{
    return TDBNavigator::TNavigateBtn(1 << index);
}

const QStringList& defaultHints()
{
    static const QStringList hints = {
        QStringLiteral("Primero"), QStringLiteral("Anterior"), QStringLiteral("Siguiente"), QStringLiteral("Último"),
        QStringLiteral("Insertar"), QStringLiteral("Eliminar"), QStringLiteral("Modificar"), QStringLiteral("Grabar"),
        QStringLiteral("Cancelar"), QStringLiteral("Refrescar"),
    };
    return hints;
}

// The buttons' pictures, resources of the control library (":/icons/<name>.svg").
const char* const kIcons[kButtonCount] = {
    "go-first", "go-previous", "go-next", "go-last", "list-add",
    "list-remove", "document-edit", "document-save", "dialog-cancel", "view-refresh",
};

} // namespace

// The order matters: all buttons must exist before SetHints, layoutButtons and UpdateButtons,
// which index the whole list, and m_visible must be set before the layout reads it.
TDBNavigator::TDBNavigator(TComponent* AOwner)
    : TWinControl(AOwner), m_link(std::make_unique<Link>(this))
{
    auto* panel = new QWidget();
    // Neither the panel nor the buttons take focus, so a click leaves it in the control the person
    // was editing.
    panel->setFocusPolicy(Qt::NoFocus);
    SetWidget(panel);
    SetTabStop(false);
    for (int i = 0; i < kButtonCount; ++i) {
        auto* button = new QToolButton(panel);
        button->setIcon(SvgIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(kIcons[i]))));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFocusPolicy(Qt::NoFocus);
        // Captured by value, since the click comes long after this loop has ended.
        const TNavigateBtn which = buttonAt(i);
        connect(button, &QToolButton::clicked, this, [this, which] { RunGuarded(this, [this, which] { BtnClick(which); }); });
        m_buttons.append(button);
    }
    // Sets the ten lowest bits, 1024 - 1 = 1023, so every button starts visible.
    m_visible = TButtonSet::fromInt((1 << kButtonCount) - 1);
    // An empty list gives every button its default hint.
    SetHints({});
    // The buttons have no Qt layout, so the panel's resize events must be watched to place them
    // again.
    panel->installEventFilter(this);
    layoutButtons();
    UpdateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // The link holds a plain pointer to this object, so it is detached while the members its
    // handlers use are still alive.
    m_link->SetDataSource(nullptr);
}

TDataSource* TDBNavigator::DataSource() const
{
    return m_link->DataSource();
}

void TDBNavigator::SetDataSource(TDataSource* source)
{
    m_link->SetDataSource(source);
    // Brings the buttons up to date whatever the link itself reports about the change.
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons)
{
    m_visible = buttons;
    layoutButtons();
}

void TDBNavigator::SetFlat(bool flat)
{
    m_flat = flat;
    for (QToolButton* button : m_buttons)
        button->setAutoRaise(flat);
}

void TDBNavigator::SetHints(const QStringList& hints)
{
    m_hints = hints;
    for (int i = 0; i < kButtonCount; ++i) {
        // A missing or empty entry falls back to the default for that position, so a caller can
        // replace just some: with an empty first entry and "Atrás" second, only the second button
        // changes.
        const QString hint = i < hints.size() && !hints.at(i).isEmpty() ? hints.at(i) : defaultHints().at(i);
        m_buttons.at(i)->setToolTip(hint);
        // Not shown beside the picture; it names the button for accessibility.
        m_buttons.at(i)->setText(hint);
    }
}

// Expects a single flag; a combination matches no button and gives null.
QToolButton* TDBNavigator::Button(TNavigateBtn button) const
{
    for (int i = 0; i < kButtonCount; ++i)
        if (buttonAt(i) == button)
            return m_buttons.at(i);
    return nullptr;
}

void TDBNavigator::layoutButtons()
{
    // The visible buttons share the width equally; the last one takes what is left.
    QList<QToolButton*> shown;
    for (int i = 0; i < kButtonCount; ++i) {
        const bool visible = m_visible.testFlag(buttonAt(i));
        m_buttons.at(i)->setVisible(visible);
        if (visible)
            shown.append(m_buttons.at(i));
    }
    // Also keeps the division below from dividing by zero.
    if (shown.isEmpty())
        return;
    // Integer division, so a remainder is left over: 254 pixels over 10 buttons give 25 each, and
    // the last, starting at 225, gets 29.
    const int width = Widget()->width() / int(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const int left = int(i) * width;
        const int w = i + 1 == shown.size() ? Widget()->width() - left : width;
        shown.at(i)->setGeometry(left, 0, w, Widget()->height());
    }
}

bool TDBNavigator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Widget() && event->type() == QEvent::Resize)
        layoutButtons();
    // The event is passed on after the layout, so the base class still sees the resize.
    return TWinControl::eventFilter(watched, event);
}

void TDBNavigator::UpdateButtons()
{
    // Null stands for "no open dataset". Each condition below tests active or writable first,
    // which keeps ds from being dereferenced when it is null.
    TDataSet* ds = m_link->Active() ? m_link->DataSet() : nullptr;
    const bool active = ds != nullptr;
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool bof = active && ds->Bof();
    const bool eof = active && ds->Eof();
    // Either the link or the dataset can forbid changes; then all the changing buttons go off
    // together, while moving and refreshing stay possible.
    const bool writable = active && !m_link->ReadOnly() && !ds->ReadOnly();
    Button(nbFirst)->setEnabled(active && !bof);
    Button(nbPrior)->setEnabled(active && !bof);
    Button(nbNext)->setEnabled(active && !eof);
    Button(nbLast)->setEnabled(active && !eof);
    Button(nbInsert)->setEnabled(writable);
    Button(nbDelete)->setEnabled(writable && !ds->IsEmpty());
    // Edit and Post exclude each other: the first needs a row not being edited, the second one
    // that is. Insert stays enabled in both cases.
    Button(nbEdit)->setEnabled(writable && !editing);
    Button(nbPost)->setEnabled(writable && editing);
    // Cancel also gives up a change the server refused, which waits in browse state.
    Button(nbCancel)->setEnabled(writable && (editing || ds->CanCancelStored()));
    Button(nbRefresh)->setEnabled(active && !editing);
    layoutButtons();
}

// Does nothing, and raises no event, without an open dataset. An exception from BeforeAction
// leaves before the action, and one from the dataset skips OnClick.
void TDBNavigator::BtnClick(TNavigateBtn button)
{
    TDataSet* ds = m_link->Active() ? m_link->DataSet() : nullptr;
    if (!ds)
        return;
    if (BeforeAction)
        BeforeAction(this, button);
    switch (button) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete:
        // The question is asked only when m_confirmDelete is set. Declining returns at once, so
        // OnClick isn't called, although BeforeAction already was.
        if (m_confirmDelete && MessageDlg(QStringLiteral("¿Eliminar el registro?"), mtConfirmation, mbOKCancel) != mrOk)
            return;
        ds->Delete();
        break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    }
    if (OnClick)
        OnClick(this, button);
}
