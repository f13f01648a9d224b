#pragma once
// Forms, the application object and the error guard around user actions.
#include "vcl_export.h"

#include "Controls.h"

#include <QPointer>
#include <exception>
#include <functional>

using HWND = quintptr;   // a native window id, as QWidget::winId gives it

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TKeyPressEvent = std::function<void(TObject* Sender, QChar& Key)>;
using TKeyEvent = std::function<void(TObject* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
             mrAll = 8, mrNoToAll = 9, mrYesToAll = 10 };

class VCL_EXPORT TForm : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_CLASSINFO("Range.ClientWidth", "0..100000")
    Q_CLASSINFO("Range.ClientHeight", "0..100000")
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE SetClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE SetClientHeight)
    Q_PROPERTY(TPosition Position READ Position WRITE SetPosition)
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(bool KeyPreview READ KeyPreview WRITE SetKeyPreview)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(QString Icon READ Icon WRITE SetIcon)

public:
    enum TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
    Q_ENUM(TPosition)
    enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
    Q_ENUM(TBorderStyle)

    explicit TForm(TComponent* AOwner = nullptr);
    ~TForm() override;
    void BeforeDestruction() override;

    // Second construction step, once the most derived class exists: applies the design
    // file chain, binds the members to their components and runs OnCreate.
    void Initialize();

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
    void SetClientHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
    TPosition Position() const { return m_position; }
    void SetPosition(TPosition position) { m_position = position; }
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);
    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool preview) { m_keyPreview = preview; }
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);
    QString Icon() const { return m_icon; }
    void SetIcon(const QString& resource);

    // The native window id of the form, creating the window when it has none yet.
    HWND Handle();
    void Show();
    // Shows the form modally and returns its ModalResult once it is set (or the form closed).
    int ShowModal();
    // Runs OnCloseQuery and OnClose; hides the form (or frees it for caFree).
    void Close();
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* control);

    void Loaded() override;
    // Follows a resize of the window made from outside (the shell, the user).
    void SetBounds(int left, int top, int width, int height) override;

    // The controls' area: the window itself, or the part below the menu bar.
    QWidget* ClientWidget() const override { return m_client ? m_client : Widget(); }
    // Shows a menu bar (a main menu's) at the top of the window. The window grows by the
    // bar's height, so the form's Width and Height stay those of its client area. Null
    // takes the bar away again.
    void SetMenuBar(QWidget* bar);
    QWidget* MenuBar() const { return m_menuBar; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnResize;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyDown;

protected:
    virtual QString DesignFile() const { return {}; }
    virtual void BindComponents() {}
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Sets Qt's focus chain from the tab orders of the controls.
    void ApplyTabOrder();

private:
    QString m_caption;
    TPosition m_position = poDesigned;
    TBorderStyle m_borderStyle = bsSizeable;
    bool m_keyPreview = false;
    int m_modalResult = mrNone;
    QString m_icon;
    bool m_modal = false;
    class QEventLoop* m_loop = nullptr;
    bool m_followingResize = false;
    bool m_closed = false;   // whether the last Close went through (not refused)

    int menuBarHeight() const;
    void placeBounds(int left, int top, int width, int height);
    void placeClient();
    QPointer<QWidget> m_menuBar;
    QWidget* m_client = nullptr;   // created with the first menu bar
    bool m_fitting = false;        // resizing the window to client plus menu bar
};

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The application object: owner of the module's forms and data modules. Its Tag holds the
// current company for the whole process.
class VCL_EXPORT TApplication : public TComponent {
    Q_OBJECT

public:
    explicit TApplication(TComponent* AOwner = nullptr);

    // Creates a form or data module owned by the application. The reference is set as
    // soon as the instance exists, before its design file and OnCreate run; an instance
    // whose creation fails is freed and the reference cleared again.
    template <class T> void CreateForm(T*& reference)
    {
        T* instance = new T(this);
        reference = instance;
        try {
            instance->Initialize();
        } catch (...) {
            reference = nullptr;
            instance->Free();
            throw;
        }
    }

    // Shows an error's message to the person (a silent abort shows nothing). OnException,
    // when set, takes the error instead; tests set it to record messages.
    void HandleException(TObject* Sender, const std::exception& E);
    void ShowException(const std::exception& E);
    TExceptionEvent OnException;

    QString Title() const { return m_title; }
    void SetTitle(const QString& title) { m_title = title; }

private:
    void showError(const std::exception& E, QWidget* focusAfter);

    QString m_title = QStringLiteral("Borvan");
};

VCL_EXPORT extern TApplication* Application;

// Runs an action started by the person (a click, a key) and hands any error that escapes
// it to Application->HandleException, so that no error crosses Qt's event machinery.
VCL_EXPORT void RunGuarded(TObject* Sender, const std::function<void()>& action);

VCL_EXPORT void ShowMessage(const QString& message);
