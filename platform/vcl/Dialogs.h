#pragma once
// Message dialogs. Their texts show as written: plain text, never read as rich text, so a
// message holding "<B>" shows those characters.
#include "vcl_export.h"

#include "Forms.h"

#include <QDialog>
#include <QFlags>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// A modal dialog made on the heap and watched, the safe way to run one whose parent may
// go while it runs: the parent deletes its children, so a dialog on the stack would be
// deleted twice, by the parent and by the stack. The dialog is deleted when this goes
// out of scope, unless it went with its parent already; after exec, check Alive() before
// reading anything of it.
template <class T> class TModalDialog {
public:
    template <class... Args> explicit TModalDialog(Args&&... args) : m_dialog(new T(std::forward<Args>(args)...)) {}
    ~TModalDialog() { delete m_dialog.data(); }
    TModalDialog(const TModalDialog&) = delete;
    TModalDialog& operator=(const TModalDialog&) = delete;

    T* get() const { return m_dialog.data(); }
    T* operator->() const { return m_dialog.data(); }
    bool Alive() const { return !m_dialog.isNull(); }
    // The dialog's result; QDialog::Rejected when it went while it ran.
    int exec() { return m_dialog ? m_dialog->exec() : int(QDialog::Rejected); }

private:
    QPointer<T> m_dialog;
};

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
    mbAll = 0x80,
    mbNoToAll = 0x100,
    mbYesToAll = 0x200,
    mbHelp = 0x400,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

constexpr TMsgDlgButtons mbYesNoCancel = TMsgDlgButtons(mbYes | mbNo | mbCancel);
constexpr TMsgDlgButtons mbOKCancel = TMsgDlgButtons(mbOK | mbCancel);
constexpr TMsgDlgButtons mbAbortRetryIgnore = TMsgDlgButtons(mbAbort | mbRetry | mbIgnore);

// Shows a modal message box with the text, the type's icon and title, and the buttons
// (in Spanish whatever translations are loaded); returns the modal result of the button
// pressed (mrYes for mbYes, ...). Closing the box without a button gives mrCancel when it
// has mbCancel, else the result of its last button. mbHelp shows a button that closes
// nothing.
VCL_EXPORT int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);

// Shows a modal message box with buttons of the given texts, in that order ("&Guardar",
// "&Descartar", "Cancelar"), and returns the index of the one pressed. DefaultIndex is
// the button Enter presses; EscapeIndex the one Esc and closing the box press, -1 for
// none (then only a button ends a box of two or more). Returns -1 when the box ends
// without a button.
VCL_EXPORT int MessageDlgButtons(const QString& text, TMsgDlgType type, const QStringList& buttons, int defaultIndex = 0,
                                 int escapeIndex = -1);

// Takes every MessageDlg in place of the message box while set (tests record with it).
// Returns the handler it replaces.
using TMessageDlgHandler = std::function<int(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)>;
VCL_EXPORT TMessageDlgHandler SetMessageDlgHandler(TMessageDlgHandler handler);

// The same for MessageDlgButtons: the handler returns the index of the button it presses.
using TMessageDlgButtonsHandler = std::function<int(const QString& text, TMsgDlgType type, const QStringList& buttons)>;
VCL_EXPORT TMessageDlgButtonsHandler SetMessageDlgButtonsHandler(TMessageDlgButtonsHandler handler);
