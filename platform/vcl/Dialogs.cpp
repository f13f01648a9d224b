#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

TMessageDlgHandler& handler()
{
    static TMessageDlgHandler current;
    return current;
}

struct ButtonInfo {
    TMsgDlgBtn button;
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

} // namespace

TMessageDlgHandler SetMessageDlgHandler(TMessageDlgHandler replacement)
{
    TMessageDlgHandler previous = std::move(handler());
    handler() = std::move(replacement);
    return previous;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    if (handler())
        return handler()(text, type, buttons);
    if (!buttons)
        buttons = mbOK;
    QMessageBox box(QApplication::activeWindow());
    switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); box.setWindowTitle(QStringLiteral("Advertencia")); break;
    case mtError: box.setIcon(QMessageBox::Critical); box.setWindowTitle(QStringLiteral("Error")); break;
    case mtInformation: box.setIcon(QMessageBox::Information); box.setWindowTitle(QStringLiteral("Información")); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); box.setWindowTitle(QStringLiteral("Confirmar")); break;
    case mtCustom: box.setWindowTitle(Application->Title()); break;
    }
    box.setText(text);
    std::vector<std::pair<QAbstractButton*, int>> results;
    int fallback = mrCancel;
    QPushButton* first = nullptr;
    for (const ButtonInfo& info : kButtons) {
        if (!(buttons & info.button))
            continue;
        QPushButton* button = box.addButton(QString::fromUtf8(info.text), info.role);
        if (info.button == mbHelp) {
            // A help button would close the box; nothing here answers it.
            button->disconnect();
            continue;
        }
        if (!first)
            first = button;
        results.emplace_back(button, info.result);
        fallback = info.result;
    }
    if (buttons & mbCancel)
        fallback = mrCancel;
    if (first)
        box.setDefaultButton(first);
    for (const auto& [button, result] : results)
        if (result == fallback)
            box.setEscapeButton(button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, result] : results)
        if (button == clicked)
            return result;
    return fallback;
}
