/*
 * Shows and adds the notes of one program and company in a modal window over a client dataset. A
 * click settles the connection and then the program name, which may itself come from that
 * connection, and fetches the notes before the window appears. Saving appends one row, applies it
 * to the server and fetches the list again, so what is shown is what the server returned. The
 * dialog keeps the program and company it was opened with; both the query and new notes use them.
 */
#include "TBNavegador.h"

#include "Events.h"
#include "Fields.h"
#include "Dialogs.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Never destroyed: the source's code lives in the package that set it, which may unload
// before this one at exit.
std::function<QString()>& programSource()
{
    static auto* source = new std::function<QString()>;
    return *source;
}

const QString kProvider = QStringLiteral("DtsPNotas");
constexpr int kMaxLength = 4000;   // characters, as the server keeps them

// The notes of one program and company, and the window that shows them.
class NotesDialog : public QDialog {
public:
    // Only prepares the dataset and the controls; nothing is fetched until reload() is called.
    NotesDialog(TBNotas* button, TCustomRemoteServer* server, const QString& program, int company, QWidget* parent)
        : QDialog(parent), m_button(button), m_program(program), m_company(company)
    {
        setObjectName(QStringLiteral("NotasVentana"));
        const QString title = button->TituloForma().trimmed();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Notas") : title);

        m_notes.SetName(QStringLiteral("CdsNotas"));
        m_notes.SetRemoteServer(server);
        m_notes.SetProviderName(kProvider);
        // The parameters are set once and serve each reload, as the program and company do not
        // change while the window lives.
        m_notes.Params().CreateParam(TFieldType::ftString, QStringLiteral("NOM_PROG"))->SetAsString(program);
        m_notes.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR"))->SetAsSmallInt(company);

        auto* heading = new QLabel(QStringLiteral("Notas de %1 para la empresa %2").arg(program).arg(company), this);
        // Keeps a program name that looks like markup from being drawn as rich text.
        heading->setTextFormat(Qt::PlainText);
        m_list = new QTableWidget(0, 3, this);
        m_list->setObjectName(QStringLiteral("NotasLista"));
        m_list->setHorizontalHeaderLabels({QStringLiteral("Fecha"), QStringLiteral("Usuario"), QStringLiteral("Nota")});
        m_list->verticalHeader()->hide();
        m_list->horizontalHeader()->setStretchLastSection(true);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_list->setWordWrap(true);
        m_empty = new QLabel(QStringLiteral("Todavía no hay notas."), this);
        m_empty->setObjectName(QStringLiteral("NotasVacio"));

        auto* newLabel = new QLabel(QStringLiteral("&Nueva nota:"), this);
        m_text = new QPlainTextEdit(this);
        m_text->setObjectName(QStringLiteral("NotasTexto"));
        // Otherwise Tab would be typed into the note and the keyboard could not move on to the
        // buttons.
        m_text->setTabChangesFocus(true);
        m_text->setFixedHeight(90);
        newLabel->setBuddy(m_text);
        auto* hint = new QLabel(QStringLiteral("Ctrl+Intro guarda la nota; Esc cierra la ventana."), this);

        m_save = new QPushButton(QStringLiteral("&Guardar"), this);
        m_save->setObjectName(QStringLiteral("NotasGuardar"));
        // Push buttons in a QDialog are auto-default, so Enter pressed in the list could otherwise
        // trigger one of them.
        m_save->setAutoDefault(false);
        m_save->setEnabled(false);
        auto* close = new QPushButton(QStringLiteral("&Cerrar"), this);
        close->setObjectName(QStringLiteral("NotasCerrar"));
        close->setAutoDefault(false);

        // Blank text keeps the button off, but the shortcuts below do not pass through the button,
        // so save() checks again.
        connect(m_text, &QPlainTextEdit::textChanged, this,
                [this] { m_save->setEnabled(!m_text->toPlainText().trimmed().isEmpty()); });
        connect(m_save, &QPushButton::clicked, this, [this] { save(); });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        // Qt treats the main Return key and the keypad's Enter as different keys, so each needs
        // its shortcut.
        for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
            auto* shortcut = new QShortcut(keys, this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] { save(); });
        }

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(hint, 1);
        buttons->addWidget(m_save);
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(heading);
        layout->addWidget(m_list, 1);
        layout->addWidget(m_empty);
        layout->addWidget(newLabel);
        layout->addWidget(m_text);
        layout->addLayout(buttons);
        resize(620, 460);
    }

    // Fetches the notes again; the newest comes first, as the server sorts them.
    void reload()
    {
        // An open dataset would keep its rows; closing it first makes Open() ask the server again,
        // which is how a note just saved gets its user and time.
        m_notes.Close();
        m_notes.Open();
        m_list->setRowCount(0);
        int row = 0;
        // The counter follows the dataset, so table order is the server's order and, after the
        // loop, row holds the number of notes.
        for (m_notes.First(); !m_notes.Eof(); m_notes.Next(), ++row) {
            const QDateTime when = m_notes.FieldByName(QStringLiteral("ACT_HORA"))->AsDateTime();
            m_list->insertRow(row);
            m_list->setItem(row, 0, new QTableWidgetItem(DateToStr(when.date()) + QLatin1Char(' ')
                                                         + when.time().toString(QStringLiteral("HH:mm"))));
            m_list->setItem(row, 1, new QTableWidgetItem(m_notes.FieldByName(QStringLiteral("ACT_USUA"))->AsString()));
            m_list->setItem(row, 2, new QTableWidgetItem(m_notes.FieldByName(QStringLiteral("TXT_NOTA"))->AsString()));
        }
        m_list->resizeColumnToContents(0);
        m_list->resizeColumnToContents(1);
        m_list->resizeRowsToContents();
        // The label stands in for an empty list and goes away with the first note.
        m_empty->setVisible(row == 0);
        if (row > 0)
            m_list->setCurrentCell(0, 2);
    }

    QPlainTextEdit* Text() const { return m_text; }

private:
    void save()
    {
        // This is entered from Qt signals, which an exception must not cross, so the errors below
        // are thrown inside RunGuarded.
        RunGuarded(m_button, [this] {
            const QString text = m_text->toPlainText().trimmed();
            if (text.isEmpty())
                return;
            // Measured after trimming; exactly 4000 passes. size() counts UTF-16 units, so a
            // character outside the basic plane, such as an emoji, counts as two.
            if (text.size() > kMaxLength)
                throw EDatabaseError(QStringLiteral("La nota pasa de %1 caracteres.").arg(kMaxLength));
            // The server writes who and when; the client says only what, where and for whom.
            m_notes.Append();
            m_notes.FieldByName(QStringLiteral("NOM_PROG"))->SetAsString(m_program);
            m_notes.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(m_company);
            m_notes.FieldByName(QStringLiteral("TXT_NOTA"))->SetAsString(text);
            m_notes.Post();
            // Zero means that no error is tolerated. On failure the appended row is dropped, or
            // the next attempt would send it again with the new one; the message is taken before
            // that. The text stays in the box, so the person can correct it and retry.
            if (m_notes.ApplyUpdates(0) > 0) {
                const QString message = m_notes.UpdateErrorMessage();
                m_notes.CancelUpdates();
                throw EDatabaseError(message.isEmpty() ? QStringLiteral("El servidor no guardó la nota.") : message);
            }
            // Reached only once the server has accepted the note. Clearing also fires textChanged,
            // which turns the save button off.
            m_text->clear();
            reload();
            m_text->setFocus();
        });
    }

    TBNotas* m_button;
    QString m_program;
    int m_company;
    SClientDataSet m_notes;
    QTableWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace

// Tries the button's own property, then the session's source, then the connection's server name; a
// blank answer passes on to the next. The result may still be empty, and Click() refuses that.
QString TBNotas::ProgramaActual() const
{
    if (!Trim(m_programa).isEmpty())
        return Trim(m_programa);
    if (programSource()) {
        const QString program = Trim(programSource()());
        if (!program.isEmpty())
            return program;
    }
    // The suite names a module's server "<program>.<program>Dmr".
    if (auto* connection = qobject_cast<SDCOMConnection*>(RemoteServer()))
        return Trim(connection->ServerName().section(QLatin1Char('.'), 0, 0));
    return {};
}

TCustomRemoteServer* TBNotas::RemoteServer() const
{
    if (m_server)
        return m_server;
    // Goes outward from the nearest owner. At each level the named connection comes before any
    // other, but any connection of a near owner wins over the named one of a farther owner.
    for (TComponent* owner = Owner(); owner; owner = owner->Owner()) {
        if (auto* named = owner->Find<TCustomRemoteServer>(QStringLiteral("DCOMCnction")))
            return named;
        for (int i = 0; i < owner->ComponentCount(); ++i)
            if (auto* server = qobject_cast<TCustomRemoteServer*>(owner->Components(i)))
                return server;
    }
    return nullptr;
}

void TBNotas::Click()
{
    TCustomRemoteServer* server = RemoteServer();
    if (!server)
        throw EDatabaseError(QStringLiteral("Las notas no tienen una conexión con el servidor de aplicaciones."));
    const QString program = ProgramaActual();
    if (program.isEmpty())
        throw EDatabaseError(QStringLiteral("Las notas no saben de qué programa son."));

    // On the heap: the window behind may go while the notes are open, and they with it.
    // m_window follows the dialog and is null again once it is deleted.
    TModalDialog<NotesDialog> window(this, server, program, Application->Tag(), Widget() ? Widget()->window() : nullptr);
    // Fetched before the window is shown, so a failure here leaves Click() as an exception and no
    // window opens.
    window->reload();
    window->Text()->setFocus();
    m_window = window.get();
    // exec() runs an event loop in which the form, and this button with it, may be deleted. After
    // that no member may be touched, not even to call the base class.
    const QPointer<TBNotas> alive(this);
    window.exec();
    if (!alive)
        return;
    // The base click comes last, so whatever it sets off happens after the notes window has
    // closed.
    TSpeedButton::Click();
}

// An empty function takes the source away again, and ProgramaActual() then passes over it.
void TBNotas::SetProgramSource(std::function<QString()> source)
{
    programSource() = std::move(source);
}
