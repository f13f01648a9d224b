/*
 * Shows a modal two-column grid, one row per field, and returns the texts of its value column, or
 * nothing when the entry is cancelled or its dialog is destroyed meanwhile. Accepting, by button
 * or by Enter in a cell editor, takes a single path: the open editor is committed, the texts are
 * read in row order and passed to the caller's check, and the dialog closes only if no row is
 * reported wrong. Otherwise the focus moves to that row and the entry goes on.
 */
#include "TBSDBQbe_p.h"

#include "Dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The value column's editor: Enter commits the text typed and accepts the entry at once
// (the view would otherwise commit it only after the entry had read the values).
class ValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    std::function<void()> OnEnter;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        m_editor = editor;
        return editor;
    }

    // Writes the open editor's text into its cell and closes it.
    void CommitOpenEditor()
    {
        if (QWidget* editor = m_editor) {
            // Cleared before the signals go out, so a second call finds nothing to commit. That
            // happens on Enter, where eventFilter commits and the accept handler then calls this
            // again.
            m_editor = nullptr;
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && object == m_editor) {
                CommitOpenEditor();
                if (OnEnter)
                    OnEnter();
                // Consumes the key, so the default handling does not commit and close the same
                // editor once more.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // Mutable because createEditor is const; it becomes null by itself when the view deletes the
    // editor.
    mutable QPointer<QWidget> m_editor;
};

} // namespace

std::optional<QStringList> RunQbeCriteriaEntry(const QList<TQbeEntryRow>& rows, const QString& hint, QWidget* parent,
                                               const std::function<int(const QStringList&)>& check,
                                               QPointer<QDialog>& shown)
{
    // On the heap: the window behind may go while the entry runs, and the entry with it.
    TModalDialog<QDialog> dialog(parent);
    dialog->setObjectName(QStringLiteral("QbeCriterios"));
    dialog->setWindowTitle(QStringLiteral("Consulta por ejemplo"));

    auto* help = new QLabel(hint, dialog.get());
    help->setObjectName(QStringLiteral("QbeAyuda"));
    help->setWordWrap(true);
    help->setTextFormat(Qt::PlainText);

    auto* table = new QTableWidget(int(rows.size()), 2, dialog.get());
    table->setObjectName(QStringLiteral("QbeCampos"));
    table->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Valor")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                           | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    auto* delegate = new ValueDelegate(table);
    table->setItemDelegateForColumn(1, delegate);
    for (int row = 0; row < rows.size(); ++row) {
        auto* name = new QTableWidgetItem(rows[row].Label);
        // Without the editable flag, the label column cannot be changed.
        name->setFlags(Qt::ItemIsEnabled);
        name->setData(Qt::UserRole, rows[row].FieldName);
        table->setItem(row, 0, name);
        // Even an empty value gets an item, because reading and clearing the column use item(row,
        // 1) without a null test.
        table->setItem(row, 1, new QTableWidgetItem(rows[row].Text));
    }
    table->resizeColumnToContents(0);
    table->setColumnWidth(0, qMin(table->columnWidth(0) + 16, 320));

    auto* clear = new QPushButton(QStringLiteral("&Limpiar"), dialog.get());
    clear->setObjectName(QStringLiteral("QbeLimpiar"));
    // Push buttons in a QDialog are auto-default and would take Enter over when focused; this
    // leaves Aceptar as the default.
    clear->setAutoDefault(false);
    auto* accept = new QPushButton(QStringLiteral("Aceptar"), dialog.get());
    accept->setObjectName(QStringLiteral("QbeAceptar"));
    accept->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), dialog.get());
    cancel->setObjectName(QStringLiteral("QbeCancelar"));
    cancel->setAutoDefault(false);

    // Position is the only link between a text and its field, so the order must stay that of rows.
    auto texts = [table] {
        QStringList values;
        for (int row = 0; row < table->rowCount(); ++row)
            values << table->item(row, 1)->text();
        return values;
    };
    auto focusValue = [table](int row) {
        if (row < 0 || row >= table->rowCount())
            return;
        table->setCurrentCell(row, 1);
        table->setFocus();
    };
    auto tryAccept = [&] {
        // The texts are read from the cells, so one still in an open editor would be missed
        // without this.
        delegate->CommitOpenEditor();
        const int wrong = check ? check(texts()) : -1;
        if (wrong >= 0) {
            focusValue(wrong);
            return;
        }
        dialog->accept();
    };
    // The handlers refer to locals of this function, so they must not run after it returns; the
    // modal exec keeps those alive meanwhile.
    delegate->OnEnter = tryAccept;
    QObject::connect(accept, &QPushButton::clicked, dialog.get(), tryAccept);
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);
    QObject::connect(clear, &QPushButton::clicked, dialog.get(), [&] {
        // Closed first, or the open editor could write its old text back into a cleared cell.
        delegate->CommitOpenEditor();
        for (int row = 0; row < table->rowCount(); ++row)
            table->item(row, 1)->setText(QString());
        focusValue(0);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addWidget(help);
    layout->addWidget(table);
    layout->addLayout(buttons);
    // Three fields still get the height of 4 rows and forty get that of 16; the table scrolls for
    // the rest.
    const int rowsShown = qBound(4, int(rows.size()), 16);
    dialog->resize(480, 110 + rowsShown * table->verticalHeader()->defaultSectionSize());
    focusValue(0);

    // shown follows the dialog: it is null again once the dialog is deleted.
    shown = dialog.get();
    const int result = dialog.exec();
    // The table belongs to the dialog, so the texts may be read only while the dialog still
    // exists, even after an accept.
    if (result != QDialog::Accepted || !dialog.Alive())
        return std::nullopt;
    return texts();
}
