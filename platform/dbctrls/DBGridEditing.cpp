// Editing in the grid's cells: the editors, when the row enters edit, and how an editor's
// text reaches its field.
#include "DBGrids_p.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMetaProperty>

using namespace dbgrid;

namespace {

// Dynamic properties of an open editor.
constexpr char kIndex[] = "gridIndex";     // the cell it edits
constexpr char kLoaded[] = "gridLoaded";   // the text it showed when it opened
constexpr char kTouched[] = "gridTouched"; // the person changed it since
constexpr char kLoading[] = "gridLoading"; // it is being filled: its signals are no change

QString editorText(const QWidget* editor)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(editor))
        return combo->currentText();
    if (const auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    return QString();
}

} // namespace

// ---- TColumn -----------------------------------------------------------------------

QString TColumn::DisplayTextOf(const QString& stored) const
{
    if (Values.isEmpty())
        return stored;
    const qsizetype i = Values.indexOf(stored);
    return i >= 0 && i < PickList.size() ? PickList.at(i) : stored;
}

QString TColumn::StoredValueOf(const QString& text) const
{
    if (Values.isEmpty())
        return text;
    for (qsizetype i = 0; i < PickList.size() && i < Values.size(); ++i)
        if (PickList.at(i).compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return Values.at(i);
    return text;
}

// ---- TDBGridPrivate: editing -------------------------------------------------------

bool TDBGridPrivate::prepareEditing(int row)
{
    if (!canEdit() || !moveDataset(row))
        return false;
    TDataSet* ds = dataSet();
    if (ds->State() == dsEdit || ds->State() == dsInsert)
        return true;
    return !link.ReadOnly() && link.DataSource() && link.DataSource()->AutoEdit();
}

bool TDBGridPrivate::beginEdit()
{
    TDataSet* ds = dataSet();
    if (!ds)
        return false;
    if (ds->State() == dsEdit || ds->State() == dsInsert)
        return true;
    bool editing = false;
    RunGuarded(q, [&] { editing = link.Edit(); });
    return editing;
}

void TDBGridPrivate::writeEditor()
{
    QWidget* editor = openEditor;
    if (!editor || !view->isEditing())
        return;
    const QModelIndex index = editor->property(kIndex).value<QPersistentModelIndex>();
    QVariant value;
    if (!index.isValid() || index.row() != source->CurrentRow() || !delegate->pendingValue(editor, index, &value))
        return;
    TField* field = shown.value(index.column()).field;
    if (!field)
        return;
    try {
        field->SetValue(value);
    } catch (...) {
        // The field keeps its value, the cell shows it again, and the person is taken back to it.
        delegate->loadEditor(editor, index);
        editor->setFocus();
        throw;
    }
    GridDelegate::markWritten(editor);
}

void TDBGridPrivate::cancelUntouched()
{
    TDataSet* ds = dataSet();
    if (ds && (ds->State() == dsEdit || ds->State() == dsInsert) && !ds->Modified())
        ds->Cancel();
}

namespace dbgrid {

// ---- GridDelegate ------------------------------------------------------------------

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int column = index.column();
    QWidget* editor = nullptr;
    if (column >= 0 && column < m_d->shown.size() && !m_d->shown.at(column).column.PickList.isEmpty()) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(m_d->shown.at(column).column.PickList);
        connect(combo, &QComboBox::currentIndexChanged, combo, [this, combo] { changed(combo); });
        connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [this, combo] { changed(combo); });
        editor = combo;
    } else {
        editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            TField* field = m_d->shown.value(column).field;
            if (qobject_cast<TStringField*>(field) && field->Size() > 0)
                line->setMaxLength(field->Size());
            connect(line, &QLineEdit::textEdited, line, [this, line] { changed(line); });
        }
    }
    if (editor)
        editor->setProperty(kIndex, QVariant::fromValue(QPersistentModelIndex(index)));
    m_d->openEditor = editor;
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (!editor->property(kTouched).toBool())
        loadEditor(editor, index);
}

void GridDelegate::loadEditor(QWidget* editor, const QModelIndex& index) const
{
    editor->setProperty(kLoading, true);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QString stored = index.data(Qt::EditRole).toString();
        const TColumn column = m_d->shown.value(index.column()).column;
        int found = -1;
        if (!column.Values.isEmpty())
            found = int(column.Values.indexOf(stored));
        else if (!stored.isEmpty())
            // A stored code that begins one of the texts ("S" of "Si") shows that text.
            found = combo->findText(stored, Qt::MatchStartsWith | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(found < combo->count() ? found : -1);
        combo->setEditText(combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex()) : stored);
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
    editor->setProperty(kLoaded, editorText(editor));
    editor->setProperty(kTouched, false);
    editor->setProperty(kLoading, false);
}

void GridDelegate::changed(QWidget* editor) const
{
    if (editor->property(kLoading).toBool() || editor->property(kTouched).toBool())
        return;
    editor->setProperty(kTouched, true);
    if (m_d->beginEdit())
        return;
    // A row that cannot enter edit keeps its value: the change is taken back.
    const QModelIndex index = editor->property(kIndex).value<QPersistentModelIndex>();
    if (index.isValid())
        loadEditor(editor, index);
}

bool GridDelegate::pendingValue(QWidget* editor, const QModelIndex& index, QVariant* value) const
{
    if (!editor->property(kTouched).toBool())
        return false;
    if (!qobject_cast<QComboBox*>(editor) && !qobject_cast<QLineEdit*>(editor)) {
        *value = editor->property(editor->metaObject()->userProperty().name());
        return true;
    }
    const QString text = editorText(editor);
    if (text == editor->property(kLoaded).toString())
        return false;
    *value = m_d->shown.value(index.column()).column.StoredValueOf(text);
    return true;
}

void GridDelegate::markWritten(QWidget* editor)
{
    editor->setProperty(kLoaded, editorText(editor));
    editor->setProperty(kTouched, false);
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (!editor || event->type() != QEvent::FocusOut)
        return QStyledItemDelegate::eventFilter(object, event);
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Within the editor (its own popup included), nothing happens.
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (w == editor)
            return false;
    // Within the grid, what took the focus decides: a press on another row writes the text
    // as the dataset leaves the row (a refusal keeps it there), a press on another cell of
    // the row writes it as the cell changes.
    if (focus && (focus == m_d->view || m_d->view->isAncestorOf(focus)))
        return false;
    // Out of the grid the text is written now, as a data-aware edit writes its own; a
    // refused text gives way to the field's value and the person is taken back to it.
    const QModelIndex index = editor->property(kIndex).value<QPersistentModelIndex>();
    QVariant value;
    if (index.isValid() && pendingValue(editor, index, &value)) {
        if (!m_d->model->setData(index, value, Qt::EditRole)) {
            loadEditor(editor, index);
            editor->setFocus();
            return false;
        }
        markWritten(editor);
    }
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return false;
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    QVariant value;
    if (!pendingValue(editor, index, &value))
        return;
    if (model->setData(index, value, Qt::EditRole))
        markWritten(editor);
}

// ---- GridLink ----------------------------------------------------------------------

void GridLink::EditingChanged()
{
    m_d->updateIndicator();
}

void GridLink::UpdateData()
{
    m_d->writeEditor();
}

} // namespace dbgrid
