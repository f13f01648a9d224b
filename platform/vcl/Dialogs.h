#pragma once
// Message dialogs.
#include "vcl_export.h"

#include "Forms.h"

#include <QFlags>
#include <QString>
#include <functional>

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
// (in Spanish); returns the modal result of the button pressed (mrYes for mbYes, ...).
// Closing the box without a button gives mrCancel when it has mbCancel, else the result
// of its last button. mbHelp shows a button that closes nothing.
VCL_EXPORT int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);

// Takes every MessageDlg in place of the message box while set (tests record with it).
// Returns the handler it replaces.
using TMessageDlgHandler = std::function<int(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)>;
VCL_EXPORT TMessageDlgHandler SetMessageDlgHandler(TMessageDlgHandler handler);
