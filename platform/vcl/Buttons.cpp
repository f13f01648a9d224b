/*
 * Drives a Qt push button or tool button from the properties of TBitBtn and TSpeedButton. For
 * TBitBtn, the kind's row in kindInfo supplies whatever was not set explicitly, and updateIcon
 * recomputes the picture after each change to kind or glyph. TSpeedButton keeps its own down state
 * and pushes it to the Qt widget through updateLook, so m_down, not the widget's checked state, is
 * the one to trust. A user's click settles the group first and runs Click afterwards.
 */
#include "Buttons.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "VclPrivate.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

using namespace VclPrivate;

namespace {

const TRegistration registration([] {
    RegisterClass<TBitBtn>();
    RegisterClass<TSpeedButton>();
});

// What a standard kind implies. The caption is UTF-8 and must be read as such, since "&Sí" is not
// ASCII.
struct KindInfo {
    const char* caption;
    int modalResult;
    bool isDefault;
    bool isCancel;
    QStyle::StandardPixmap icon;
};

KindInfo kindInfo(TBitBtn::TBitBtnKind kind)
{
    switch (kind) {
    case TBitBtn::bkOK: return {"Aceptar", mrOk, true, false, QStyle::SP_DialogOkButton};
    case TBitBtn::bkCancel: return {"Cancelar", mrCancel, false, true, QStyle::SP_DialogCancelButton};
    case TBitBtn::bkHelp: return {"&Ayuda", mrNone, false, false, QStyle::SP_DialogHelpButton};
    case TBitBtn::bkYes: return {"&Sí", mrYes, true, false, QStyle::SP_DialogYesButton};
    case TBitBtn::bkNo: return {"&No", mrNo, false, true, QStyle::SP_DialogNoButton};
    case TBitBtn::bkClose: return {"&Cerrar", mrNone, false, false, QStyle::SP_DialogCloseButton};
    case TBitBtn::bkAbort: return {"Abortar", mrAbort, false, false, QStyle::SP_DialogAbortButton};
    case TBitBtn::bkRetry: return {"&Reintentar", mrRetry, false, false, QStyle::SP_DialogRetryButton};
    case TBitBtn::bkIgnore: return {"&Ignorar", mrIgnore, false, false, QStyle::SP_DialogIgnoreButton};
    case TBitBtn::bkAll: return {"&Todos", mrAll, true, false, QStyle::SP_DialogYesToAllButton};
    // bkCustom lands here: no caption and no role. Its icon value is a placeholder that updateIcon
    // does not use.
    default: return {"", mrNone, false, false, QStyle::SP_CustomBase};
    }
}

// An empty path passes and gives a null icon, which is how a glyph is removed. A path without a
// picture throws, so callers load before they store the path and keep the old one on failure.
QIcon loadGlyph(const QString& path, int numGlyphs, QSize* size)
{
    const QIcon icon = GlyphIcon(path, numGlyphs, size);
    if (!path.isEmpty() && icon.isNull())
        throw Exception(QStringLiteral("No se puede cargar la imagen '%1'").arg(path));
    return icon;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TBitBtn

TBitBtn::TBitBtn(TComponent* AOwner)
    : TButton(AOwner)
{
}

QString TBitBtn::KindCaption(TBitBtnKind kind)
{
    return QString::fromUtf8(kindInfo(kind).caption);
}

void TBitBtn::SetKind(TBitBtnKind kind)
{
    // Stored first because ShownCaption and updateIcon both read it.
    m_kind = kind;
    const KindInfo info = kindInfo(kind);
    SetRoleDefaults(info.modalResult, info.isDefault, info.isCancel);
    UpdateCaption();
    updateIcon();
}

QString TBitBtn::ShownCaption() const
{
    return Caption().isEmpty() ? KindCaption(m_kind) : Caption();
}

void TBitBtn::SetGlyph(const QString& path)
{
    QSize size;
    // Loaded only to check the path; updateIcon loads it again for display.
    loadGlyph(path, m_numGlyphs, &size);
    m_glyph = path;
    updateIcon();
}

void TBitBtn::SetNumGlyphs(int count)
{
    // Out-of-range counts are brought to the nearest limit: 0 becomes 1 and 9 becomes 4.
    m_numGlyphs = std::clamp(count, 1, 4);
    updateIcon();
}

void TBitBtn::SetLayout(TButtonLayout layout)
{
    m_layout = layout;
    // Qt places a push button's icon left of its text; on the right it goes by mirroring.
    PushButton()->setLayoutDirection(layout == TButtonLayoutNames::blGlyphRight ? Qt::RightToLeft : Qt::LeftToRight);
}

void TBitBtn::updateIcon()
{
    QSize size;
    QIcon icon = GlyphIcon(m_glyph, m_numGlyphs, &size);
    // A glyph wins over the kind's standard icon. A custom button without a glyph gets the null
    // icon, which clears any earlier picture.
    if (icon.isNull() && m_kind != bkCustom) {
        icon = QApplication::style()->standardIcon(kindInfo(m_kind).icon);
        size = QSize(16, 16);
    }
    PushButton()->setIcon(icon);
    if (size.isValid())
        PushButton()->setIconSize(size);
}

void TBitBtn::Click()
{
    // A close button closes its form itself, but only while it has no ModalResult; with one set it
    // takes the ordinary TButton path.
    if (m_kind == bkClose && ModalResult() == mrNone) {
        // What runs inside TControl::Click may delete this button. The QPointer then turns null,
        // and no member may be touched after that.
        QPointer<TBitBtn> self(this);
        TControl::Click();
        if (!self)
            return;
        if (TForm* form = GetParentForm(this))
            form->Close();
        return;
    }
    TButton::Click();
}

// ---------------------------------------------------------------------------------------
// TSpeedButton

TSpeedButton::TSpeedButton(TComponent* AOwner)
    : TControl(AOwner)
{
    // The widget must be in place before updateLook, which reaches it through ToolButton. Without
    // focus, a click leaves the cursor in the field being edited.
    auto* button = new QToolButton();
    button->setFocusPolicy(Qt::NoFocus);
    SetWidget(button);
    connect(button, &QToolButton::clicked, this, [this] { userClicked(); });
    updateLook();
}

QToolButton* TSpeedButton::ToolButton() const
{
    // The unchecked cast holds because the constructor installs a QToolButton.
    return static_cast<QToolButton*>(Widget());
}

void TSpeedButton::SetCaption(const QString& caption)
{
    m_caption = caption;
    updateLook();
}

void TSpeedButton::SetFlat(bool flat)
{
    m_flat = flat;
    ToolButton()->setAutoRaise(flat);
}

void TSpeedButton::SetGlyph(const QString& path)
{
    QSize size;
    const QIcon icon = loadGlyph(path, m_numGlyphs, &size);
    m_glyph = path;
    ToolButton()->setIcon(icon);
    if (size.isValid())
        ToolButton()->setIconSize(size);
    // Comes after setIcon, since updateLook picks the style by whether the button has an icon.
    updateLook();
}

void TSpeedButton::SetNumGlyphs(int count)
{
    m_numGlyphs = std::clamp(count, 1, 4);
    // Cuts the same picture again with the new count, so Glyph and NumGlyphs can be set in either
    // order.
    SetGlyph(m_glyph);
}

void TSpeedButton::SetGroupIndex(int index)
{
    m_groupIndex = index;
    updateLook();
}

void TSpeedButton::SetDown(bool down)
{
    // A button outside a group cannot stay down.
    if (m_groupIndex == 0)
        down = false;
    m_down = down;
    updateLook();
    // Releases the sibling that was down. AllowAllUp is not consulted here: code may let up the
    // last button of a group, while a user's click is checked in userClicked.
    if (down && Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            auto* other = qobject_cast<TSpeedButton*>(Parent()->Controls(i));
            if (other && other != this && other->m_groupIndex == m_groupIndex && other->m_down) {
                other->m_down = false;
                other->updateLook();
            }
        }
    }
}

void TSpeedButton::SetLayout(TButtonLayout layout)
{
    m_layout = layout;
    updateLook();
}

void TSpeedButton::updateLook()
{
    QToolButton* button = ToolButton();
    const bool hasIcon = !button->icon().isNull();
    button->setText(m_caption);
    if (!hasIcon)
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    else if (m_caption.isEmpty())
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    else if (m_layout == TButtonLayoutNames::blGlyphTop || m_layout == TButtonLayoutNames::blGlyphBottom)
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    else
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // setChecked would emit toggled for a change that came from the program. Checkable is set
    // first because Qt ignores setChecked(true) on a button that is not checkable.
    const QSignalBlocker blocker(button);
    button->setCheckable(m_groupIndex != 0);
    button->setChecked(m_down);
}

void TSpeedButton::userClicked()
{
    if (m_groupIndex != 0) {
        // QToolButton toggled itself; the group's rule decides instead.
        const bool wasDown = m_down;
        // A button that is up goes down. One that is down goes up only with AllowAllUp; otherwise
        // SetDown(true) restores the check mark that Qt has just removed.
        SetDown(!(wasDown && m_allowAllUp));
        if (wasDown && m_down)
            updateLook();
    }
    // Runs last, so code reached from Click reads the new Down value.
    RunGuarded(this, [this] { Click(); });
}
