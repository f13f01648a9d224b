/*
 * Maps a form with a modal result, close handlers and a menu bar onto a plain Qt window, and
 * reports errors from user actions through one application object. A form is built in two steps,
 * the constructor and then Initialize. From then on eventFilter turns the window's Qt events into
 * the form's handlers, run through RunGuarded so that what they throw ends in HandleException.
 * Sizes travel both ways through placeBounds, with m_fitting and m_followingResize telling the
 * form's own resizes from outside ones. ShowModal, Close and SetModalResult share m_modal,
 * m_modalResult and m_loop: hiding the window is what ends the modal loop.
 */
#include "Forms.h"

#include "DesignLoader.h"
#include "Events.h"
#include "VclPrivate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

namespace {

const TRegistration registration([] {
    TEvents<TForm>()
        .add("OnCreate", &TForm::OnCreate)
        .add("OnDestroy", &TForm::OnDestroy)
        .add("OnShow", &TForm::OnShow)
        .add("OnHide", &TForm::OnHide)
        .add("OnActivate", &TForm::OnActivate)
        .add("OnResize", &TForm::OnResize)
        .add("OnClose", &TForm::OnClose)
        .add("OnCloseQuery", &TForm::OnCloseQuery)
        .add("OnKeyPress", &TForm::OnKeyPress)
        .add("OnKeyDown", &TForm::OnKeyDown);
});

// The widget of a form: a plain window whose events the form follows.
class FormWidget : public QWidget {
public:
    // Closing only hides the window; the widget must outlive it because the form keeps using it
    // and may show it again.
    FormWidget() { setAttribute(Qt::WA_DeleteOnClose, false); }
};

} // namespace

// Built during static initialisation, so static initialisers in other source files cannot count on
// it being there yet.
TApplication* Application = [] {
    auto* app = new TApplication();
    app->setObjectName(QStringLiteral("Application"));
    return app;
}();

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner)
{
    // Cleared before the widget is attached, so a new form stays hidden until Show.
    SetVisible(false);
    auto* widget = new FormWidget();
    SetWidget(widget);
    widget->installEventFilter(this);
    SetColor(Colors::clBtnFace);
}

TForm::~TForm()
{
    // Freed while shown modal: the loop would wait for a window that is gone.
    if (m_loop)
        m_loop->quit();
    // Done here, while the TForm members still exist; the base destructors run after they are
    // gone.
    DestroyComponents();
}

// By the time ~TForm runs, the members of a derived form are already destroyed, so OnDestroy gets
// its call from this earlier step.
void TForm::BeforeDestruction()
{
    if (OnDestroy)
        OnDestroy(this);
}

// DesignFile and BindComponents are virtual: called from the constructor they would reach TForm's
// empty versions. The order matters too, since binding needs the components the design creates and
// OnCreate may use the bound members. An exception passes to the caller; CreateForm then frees the
// form.
void TForm::Initialize()
{
    LoadRootDesign(this, DesignFile());
    BindComponents();
    if (OnCreate)
        OnCreate(this);
}

void TForm::SetCaption(const QString& caption)
{
    m_caption = caption;
    Widget()->setWindowTitle(caption);
}

void TForm::SetBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    Qt::WindowFlags flags = Widget()->windowFlags();
    if (style == bsDialog)
        flags = (flags & ~(Qt::WindowMinMaxButtonsHint)) | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // Qt hides a visible window when its flags are set, so a style changed on a shown form needs
    // another Show.
    Widget()->setWindowFlags(flags);
}

// During ShowModal a result other than mrNone hides the window, and the Hide event ends the loop:
// SetModalResult(mrOk) makes ShowModal return 1. Outside a modal run the value is only stored, and
// the next ShowModal resets it.
void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (m_modal && result != mrNone)
        Widget()->hide();
}

void TForm::SetIcon(const QString& resource)
{
    m_icon = resource;
    Widget()->setWindowIcon(resource.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ? SvgIcon(resource) : QIcon(resource));
}

HWND TForm::Handle()
{
    return HWND(Widget()->winId());
}

void TForm::Show()
{
    // A form hosted in another window is not moved. With an available area of 1920x1040 at 0,0 the
    // centre is 959,519, so an 800x600 form goes to 559,219.
    if (m_position == poScreenCenter && Widget()->isWindow()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            Widget()->move(area.center() - QPoint(Width() / 2, Height() / 2));
        }
    }
    SetVisible(true);
    Widget()->raise();
    Widget()->activateWindow();
}

int TForm::ShowModal()
{
    // Both are set before Show, so that a result given by OnShow counts and already hides the
    // window.
    m_modalResult = mrNone;
    m_modal = true;
    Widget()->setWindowModality(Qt::ApplicationModal);
    Show();
    // The loop ends when the window hides: a ModalResult was set, or the form was closed.
    QEventLoop loop;
    m_loop = &loop;
    const QPointer<TForm> alive(this);
    // If OnShow hid the window, its Hide event came before m_loop was set and nothing would end
    // the loop, so it is not started.
    if (Widget()->isVisible())
        loop.exec();
    // The form may have been freed while it ran (its owner went): nothing of it is left.
    if (!alive)
        return mrCancel;
    // The loop is a local of this call, so the pointer must not outlive it.
    m_loop = nullptr;
    m_modal = false;
    if (Widget()) {
        Widget()->hide();
        Widget()->setWindowModality(Qt::NonModal);
    }
    // SetModalResult hides the widget directly; this brings the form's own visible state into
    // line.
    SetVisible(false);
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel;
    return m_modalResult;
}

void TForm::Close()
{
    // Reset first, so that every early return below reads as refused to the Close case in
    // eventFilter.
    m_closed = false;
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    if (!canClose)
        return;
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return;
    m_closed = true;
    // Set directly, since SetModalResult would hide the window at once. A result chosen earlier is
    // kept.
    if (m_modal && m_modalResult == mrNone)
        m_modalResult = mrCancel;
    if (action == caFree) {
        SetVisible(false);
        QPointer<TForm> self(this);
        // Close may be running inside a handler of this form or one of its controls, so freeing
        // waits for the event loop. The guarded pointer covers a form freed by someone else in the
        // meantime.
        QTimer::singleShot(0, [self] {
            if (self)
                self->Free();
        });
        return;
    }
    SetVisible(false);
}

TWinControl* TForm::ActiveControl() const
{
    // The focus widget is that of the whole application, hence the ancestor test; focus in another
    // window gives null.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !Widget()->isAncestorOf(focus))
        return nullptr;
    return qobject_cast<TWinControl*>(TControl::FromWidget(focus));
}

void TForm::SetActiveControl(TWinControl* control)
{
    if (control)
        control->SetFocus();
}

void TForm::Loaded()
{
    TWinControl::Loaded();
    ApplyTabOrder();
}

// Walks the controls depth first, each container ahead of its children, then links neighbours: A,
// B, C gives the pairs A-B and B-C. A control that takes no tab stop is left out, but its children
// are still visited.
void TForm::ApplyTabOrder()
{
    std::vector<QWidget*> chain;
    std::function<void(const TWinControl*)> walk = [&](const TWinControl* parent) {
        for (TWinControl* c : parent->TabList()) {
            if (c->Widget() && c->TabStop() && c->Widget()->focusPolicy() != Qt::NoFocus)
                chain.push_back(c->Widget());
            walk(c);
        }
    };
    walk(this);
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    placeBounds(left, top, width, height);
    // Runs on a mere move as well, and unguarded: an exception reaches whoever called SetBounds.
    // While an outside resize is being followed, eventFilter makes the single call instead.
    if (OnResize && !m_followingResize && !IsLoading())
        OnResize(this);
}

void TForm::placeBounds(int left, int top, int width, int height)
{
    // While this is set, the Resize events caused below are not taken for outside ones. The old
    // value is restored, not cleared, because calls can nest, and the guard does so on an
    // exception too.
    const bool fitting = m_fitting;
    m_fitting = true;
    const auto restore = qScopeGuard([this, fitting] { m_fitting = fitting; });
    // A form hosted inside another window sits where its host put it: its size follows
    // the host, its place is the host's to choose.
    if (!Parent() && !Widget()->isWindow()) {
        left = Widget()->x();
        top = Widget()->y();
    }
    TWinControl::SetBounds(left, top, width, height);
    // The bounds are the client area's; the window holds the menu bar besides.
    const QSize window(Width(), Height() + menuBarHeight());
    if (Widget()->size() != window)
        Widget()->resize(window);
    // Called even when the window kept its size, as no Resize event would come then.
    placeClient();
}

int TForm::menuBarHeight() const
{
    return m_menuBar ? m_menuBar->sizeHint().height() : 0;
}

void TForm::placeClient()
{
    const int bar = menuBarHeight();
    if (m_menuBar)
        m_menuBar->setGeometry(0, 0, Widget()->width(), bar);
    if (m_client)
        m_client->setGeometry(0, bar, Widget()->width(), std::max(0, Widget()->height() - bar));
}

// The client widget is made for the first bar and stays: after a null bar its height is 0 and the
// client fills the window. A replaced bar is hidden, not deleted.
void TForm::SetMenuBar(QWidget* bar)
{
    if (bar == m_menuBar)
        return;
    if (m_menuBar)
        m_menuBar->hide();
    m_menuBar = bar;
    if (bar && !m_client) {
        m_client = new QWidget(Widget());
        // Controls placed before the bar move into the client area.
        for (TControl* c : m_controls)
            if (QWidget* w = c->Widget()) {
                // setParent hides a widget and moves it to the new parent's origin, so place and
                // visibility are applied again.
                w->setParent(m_client);
                w->setGeometry(c->BoundsRect());
                w->setVisible(c->Visible());
            }
        m_client->show();
    }
    if (bar) {
        bar->setParent(Widget());
        bar->show();
    }
    // Not SetBounds: the client area keeps its size and only the window changes, so OnResize stays
    // quiet.
    placeBounds(Left(), Top(), Width(), Height());
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Widget())
        return TWinControl::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize: {
        placeClient();
        if (m_fitting)
            break;
        // A resize made by a layout or the window manager, not by SetBounds.
        const QSize size = static_cast<QResizeEvent*>(event)->size() - QSize(0, menuBarHeight());
        // A window resized while hidden gets its event only when shown, after m_fitting is clear;
        // the sizes then agree and nothing is done.
        if (size != BoundsRect().size()) {
            m_followingResize = true;
            placeBounds(Left(), Top(), size.width(), size.height());
            m_followingResize = false;
            if (OnResize)
                RunGuarded(this, [this] { OnResize(this); });
        }
        break;
    }
    case QEvent::Show:
        if (OnShow)
            RunGuarded(this, [this] { OnShow(this); });
        break;
    case QEvent::Hide:
        if (m_loop)
            m_loop->quit();
        if (OnHide)
            RunGuarded(this, [this] { OnHide(this); });
        break;
    case QEvent::WindowActivate:
        if (OnActivate)
            RunGuarded(this, [this] { OnActivate(this); });
        break;
    case QEvent::Close: {
        auto* close = static_cast<QCloseEvent*>(event);
        bool closed = false;
        // When a handler throws, closed stays false and the window remains open. Reading m_closed
        // after Close is possible even for caFree, because that free is deferred.
        RunGuarded(this, [&] {
            Close();
            closed = m_closed;
        });
        if (!closed)
            close->ignore();
        return !closed;
    }
    case QEvent::KeyPress:
        if (m_keyPreview) {
            auto* key = static_cast<QKeyEvent*>(event);
            bool consumed = false;
            RunGuarded(this, [&] {
                int code = key->key();
                // A handler consumes the key by setting it to zero, and OnKeyPress is then
                // skipped. Pressing "a" gives OnKeyDown 65 and OnKeyPress the character; keys
                // without text, such as the arrows, reach only OnKeyDown.
                if (OnKeyDown) {
                    OnKeyDown(this, code, key->modifiers());
                    consumed = code == 0;
                }
                if (!consumed && OnKeyPress && !key->text().isEmpty()) {
                    QChar ch = key->text().front();
                    OnKeyPress(this, ch);
                    consumed = ch.isNull();
                }
            });
            if (consumed)
                return true;
        }
        break;
    default:
        break;
    }
    return TWinControl::eventFilter(watched, event);
}

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner)
{
}

void TApplication::HandleException(TObject* Sender, const std::exception& E)
{
    // Comes before the EAbort test, so a set OnException receives silent aborts as well.
    if (OnException) {
        OnException(Sender, E);
        return;
    }
    if (dynamic_cast<const EAbort*>(&E))
        return;
    // The control whose action failed is the one being used, even when the focus was on
    // its way to the next one (a value refused as the person tabbed away).
    QWidget* focus = QApplication::focusWidget();
    if (auto* control = qobject_cast<TWinControl*>(Sender); control && control->Widget()
        && control->Widget()->focusPolicy() != Qt::NoFocus && control->Widget()->isVisible())
        focus = control->Widget();
    showError(E, focus);
}

// Unlike HandleException, this passes by OnException and shows an EAbort too.
void TApplication::ShowException(const std::exception& E)
{
    showError(E, QApplication::focusWidget());
}

void TApplication::showError(const std::exception& E, QWidget* focusAfter)
{
    const auto* error = dynamic_cast<const Exception*>(&E);
    // Exception carries its text as a QString; the what() of other errors is read as UTF-8.
    const QString message = error ? error->Message() : QString::fromUtf8(E.what());
    // The keyboard goes back to the control being used once the box is closed; left to
    // itself it would land on whatever came first in the window.
    const QPointer<QWidget> focus = focusAfter;
    VclPrivate::ExecMessageBox(QMessageBox::Critical, m_title, message, {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole}},
                               0, 0);
    // Deferred: the box may have opened in the middle of a focus change (a value refused
    // as the person tabbed away), which would otherwise finish after it.
    if (focus)
        QTimer::singleShot(0, focus, [focus] {
            // Checked again when the timer fires, since the control may have been hidden or
            // disabled by then.
            if (focus && focus->isVisible() && focus->isEnabled())
                focus->setFocus(Qt::OtherFocusReason);
        });
}

// Also catches what is not a std::exception, giving it a general message. HandleException runs
// outside the try, so an error thrown by OnException itself goes on to the caller.
void RunGuarded(TObject* Sender, const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        Application->HandleException(Sender, e);
    } catch (...) {
        Application->HandleException(Sender, Exception(QStringLiteral("Error inesperado")));
    }
}

void ShowMessage(const QString& message)
{
    VclPrivate::ExecMessageBox(QMessageBox::Information, Application->Title(), message,
                               {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole}}, 0, 0);
}
