/*
 * Shows modal message boxes and turns the button pressed into a result. MessageDlg and
 * MessageDlgButtons first give the call to their replacement handler if one is set; otherwise they
 * build a list of buttons and run it through ExecMessageBox, which answers with an index into that
 * list or -1. MessageDlg keeps a second list of results in step with the buttons to translate the
 * index, while MessageDlgButtons returns it as it is. The handlers are shared by the whole
 * process.
 */
#include "Dialogs.h"

#include "VclPrivate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A static inside the function is built on first use, so it is ready even when called during
// static initialisation.
TMessageDlgHandler& handler()
{
    static TMessageDlgHandler current;
    return current;
}

TMessageDlgButtonsHandler& buttonsHandler()
{
    static TMessageDlgButtonsHandler current;
    return current;
}

struct ButtonInfo {
    TMsgDlgBtn button;
    // UTF-8, as MessageDlg decodes it with fromUtf8.
    const char* text;
    int result;
    QMessageBox::ButtonRole role;
};

// In the order the box shows them.
const ButtonInfo kButtons[] = {
    {mbYes, "&Sí", mrYes, QMessageBox::YesRole},
    {mbNo, "&No", mrNo, QMessageBox::NoRole},
    {mbOK, "Aceptar", mrOk, QMessageBox::AcceptRole},
    {mbCancel, "Cancelar", mrCancel, QMessageBox::RejectRole},
    {mbAbort, "&Abortar", mrAbort, QMessageBox::RejectRole},
    {mbRetry, "&Reintentar", mrRetry, QMessageBox::AcceptRole},
    {mbIgnore, "&Ignorar", mrIgnore, QMessageBox::AcceptRole},
    {mbAll, "&Todos", mrAll, QMessageBox::YesRole},
    {mbNoToAll, "N&o a todos", mrNoToAll, QMessageBox::NoRole},
    {mbYesToAll, "Sí a to&dos", mrYesToAll, QMessageBox::YesRole},
    {mbHelp, "Ay&uda", mrNone, QMessageBox::HelpRole},
};

struct TypeInfo {
    QMessageBox::Icon icon;
    QString title;
};

TypeInfo typeInfo(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return {QMessageBox::Warning, QStringLiteral("Advertencia")};
    case mtError: return {QMessageBox::Critical, QStringLiteral("Error")};
    case mtInformation: return {QMessageBox::Information, QStringLiteral("Información")};
    case mtConfirmation: return {QMessageBox::Question, QStringLiteral("Confirmar")};
    default: return {QMessageBox::NoIcon, Application->Title()};
    }
}

} // namespace

namespace VclPrivate {

// Returns the index in buttons of the one clicked, or -1 when the box was deleted while it ran or
// ended without one of them.
int ExecMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, const std::vector<MessageButton>& buttons,
                   int defaultIndex, int escapeIndex)
{
    // The active window may go while the box runs, and the box with it.
    TModalDialog<QMessageBox> box(QApplication::activeWindow());
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    std::vector<QPushButton*> added;
    for (const MessageButton& info : buttons) {
        QPushButton* button = box->addButton(info.text, info.role);
        // Cuts the connection through which QMessageBox closes on a click, so the button can be
        // pressed and the box stays open.
        if (!info.closes)
            button->disconnect();
        added.push_back(button);
    }
    // An index outside the list, such as -1, leaves the default or escape button to Qt.
    const auto valid = [&](int index) { return index >= 0 && index < int(added.size()); };
    if (valid(defaultIndex))
        box->setDefaultButton(added[std::size_t(defaultIndex)]);
    if (valid(escapeIndex))
        box->setEscapeButton(added[std::size_t(escapeIndex)]);
    box.exec();
    // The buttons belong to the box, so when it is gone the pointers in added dangle too; nothing
    // below may run then.
    if (!box.Alive())
        return -1;
    for (std::size_t i = 0; i < added.size(); ++i)
        if (added[i] == box->clickedButton())
            return int(i);
    return -1;
}

} // namespace VclPrivate

TMessageDlgHandler SetMessageDlgHandler(TMessageDlgHandler replacement)
{
    // The caller gets the old handler and can put it back later; an empty one brings the message
    // box back.
    TMessageDlgHandler previous = std::move(handler());
    handler() = std::move(replacement);
    return previous;
}

TMessageDlgButtonsHandler SetMessageDlgButtonsHandler(TMessageDlgButtonsHandler replacement)
{
    TMessageDlgButtonsHandler previous = std::move(buttonsHandler());
    buttonsHandler() = std::move(replacement);
    return previous;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    if (handler())
        return handler()(text, type, buttons);
    // Guarantees a button with an entry in results.
    if (!buttons)
        buttons = mbOK;
    std::vector<VclPrivate::MessageButton> shown;
    std::vector<int> results;
    int fallback = mrCancel;
    int firstAnswer = -1;
    for (const ButtonInfo& info : kButtons) {
        if (!(buttons & info.button))
            continue;
        // A help button would close the box; nothing here answers it.
        const bool isHelp = info.button == mbHelp;
        shown.push_back({QString::fromUtf8(info.text), info.role, !isHelp});
        results.push_back(isHelp ? mrNone : info.result);
        if (isHelp)
            continue;
        // The first button that isn't help becomes the default one.
        if (firstAnswer < 0)
            firstAnswer = int(results.size()) - 1;
        // Overwritten in each pass, so it ends as the result of the last answering button: mbYes
        // with mbNo leaves mrNo, and mbAbortRetryIgnore leaves mrIgnore. With help alone it stays
        // mrCancel.
        fallback = info.result;
    }
    // Cancel stands in the middle of the table, so a later button such as mbAll would have
    // replaced its result.
    if (buttons & mbCancel)
        fallback = mrCancel;
    // Esc presses the button whose result is the fallback, so Esc and a box that ends without an
    // answer give the same value. For mbYes with mbNo that is index 1.
    int escape = -1;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i] == fallback && shown[i].closes)
            escape = int(i);
    const TypeInfo info = typeInfo(type);
    const int pressed = VclPrivate::ExecMessageBox(info.icon, info.title, text, shown, firstAnswer, escape);
    // A negative index covers a box that went away with its parent; the caller still gets a valid
    // modal result.
    return pressed >= 0 && shown[std::size_t(pressed)].closes ? results[std::size_t(pressed)] : fallback;
}

int MessageDlgButtons(const QString& text, TMsgDlgType type, const QStringList& buttons, int defaultIndex, int escapeIndex)
{
    if (buttonsHandler())
        return buttonsHandler()(text, type, buttons);
    std::vector<VclPrivate::MessageButton> shown;
    for (const QString& caption : buttons)
        // One role for all keeps them in the order given, whatever the platform's layout.
        shown.push_back({caption, QMessageBox::ActionRole});
    const TypeInfo info = typeInfo(type);
    return VclPrivate::ExecMessageBox(info.icon, info.title, text, shown, defaultIndex, escapeIndex);
}
