#pragma once
// The query-by-example button: bound to a client dataset, it keeps the dataset's command
// text as its base query and reopens the dataset on that query narrowed by an extra
// condition (Kquery) or by the values the person types per field in its criteria entry
// (a click). Values typed by the person never become SQL text: each one is a typed
// parameter (:QBE_1, :QBE_2, ...), and only the dataset's own field names, checked to be
// plain identifiers, are written into the command text.
//
// The base is the dataset's command text when the button is bound (or, when it had none
// then, when it is first used); a command text that the button did not write itself
// becomes the new base at the next query. A query that fails leaves the dataset as it was:
// the previous command text and parameters are put back and the dataset reopened on them
// before the error goes on to the caller.
#include "borvanopr_export.h"

#include "Buttons.h"
#include "DBClient.h"

#include <QDate>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <vector>

#include <QDialog>

class BORVANOPR_EXPORT TBSDBQbe : public TSpeedButton {
    Q_OBJECT
    Q_PROPERTY(bool SQLUpperCase READ SQLUpperCase WRITE SetSQLUpperCase)
    Q_PROPERTY(QStringList ExcluirCampos READ ExcluirCampos WRITE SetExcluirCampos)
    Q_PROPERTY(bool PermiteFiltro READ PermiteFiltro WRITE SetPermiteFiltro)
    Q_PROPERTY(bool Refrescar READ Refrescar WRITE SetRefrescar)
    Q_PROPERTY(QString FormatoFecha READ FormatoFecha WRITE SetFormatoFecha)
    Q_PROPERTY(bool ConFormatoFecha READ ConFormatoFecha WRITE SetConFormatoFecha)

public:
    explicit TBSDBQbe(TComponent* AOwner = nullptr);

    // Binds the button; a new dataset's command text, when it has one, is the base.
    void SetDataset(TClientDataSet* dataset);
    TClientDataSet* Dataset() const { return m_dataset; }

    // On: text criteria match a prefix without regard to case; off: a prefix as typed.
    bool SQLUpperCase() const { return m_upperCase; }
    void SetSQLUpperCase(bool on) { m_upperCase = on; }
    // Fields the criteria entry does not offer (names compared without regard to case).
    QStringList ExcluirCampos() const { return m_excluded; }
    void SetExcluirCampos(const QStringList& fields) { m_excluded = fields; }
    // On: a query from the criteria entry narrows the rows of the previous one (its
    // criteria are kept and the new ones added); off: every query starts from the base.
    // Either way an entry accepted with every value empty lists the base again.
    bool PermiteFiltro() const { return m_allowFilter; }
    void SetPermiteFiltro(bool on) { m_allowFilter = on; }
    // On: every query opens the dataset; off: a closed dataset only gets the new command
    // text, to be opened by its user.
    bool Refrescar() const { return m_refresh; }
    void SetRefrescar(bool on) { m_refresh = on; }
    // The picture of dates typed in the criteria entry ("dd/MM/yyyy"), used while
    // ConFormatoFecha is on; off, dates are typed as yyyy-MM-dd.
    QString FormatoFecha() const { return m_dateFormat; }
    void SetFormatoFecha(const QString& format) { m_dateFormat = format; }
    bool ConFormatoFecha() const { return m_useDateFormat; }
    void SetConFormatoFecha(bool on) { m_useDateFormat = on; }

    // Takes the dataset's command text (and its parameter values) as the base query and
    // forgets earlier criteria; a text the button wrote itself keeps the base it has.
    // With reopen, opens the dataset on the base at once.
    void Inicializar(bool reopen);
    QString BaseQuery() const { return m_base; }
    // Reopens the dataset on the base query followed by condition, as given by code
    // (" WHERE 1=0", " AND 1=0"); an empty condition lists every row of the base.
    void Kquery(const QString& condition);

    // Opens the criteria entry; when the person accepts it, the dataset is reopened on
    // the base narrowed by the values typed. A value that does not suit its field is
    // reported while the entry stays open.
    void Click() override;
    // The criteria entry while it is shown, else null.
    QDialog* CriteriaDialog() const { return m_dialog; }

    // One criterion: a field of the dataset and the text typed for it.
    struct Criterion {
        QString FieldName;
        QString Text;
    };
    // Runs the query the criteria entry runs on accept, with these criteria (empty texts
    // are left out). A value that does not convert raises EConvertError before anything
    // changes.
    void RunCriteria(const QList<Criterion>& criteria);
    // The texts of the last criteria accepted, by field name; the entry starts with them.
    QHash<QString, QString> LastCriteria() const { return m_lastCriteria; }
    // The fields the criteria entry offers: data fields of the dataset whose names are
    // plain identifiers, less ExcluirCampos.
    QList<TField*> CriteriaFields() const;

private:
    struct BoundValue {
        QString Name;
        TFieldType Type;
        QVariant Value;
    };
    struct Condition {
        QString Text;   // refers to its values only through their markers
        QList<BoundValue> Values;
    };
    // The conditions of the criteria; *failed receives the index of a criterion whose
    // value does not convert (the error then says which).
    std::vector<Condition> buildConditions(const QList<Criterion>& criteria, int* failed);
    void runConditions(std::vector<Condition> conditions, const QList<Criterion>& criteria);
    Condition conditionFor(TField* field, const QString& text);
    // Makes sure the base is the dataset's own query (see the header comment).
    void ensureBase();
    void takeBase();
    void reopen(const QString& commandText, const QList<BoundValue>& values);
    QDate parseDate(const QString& text) const;

    QPointer<TClientDataSet> m_dataset;
    QString m_base;
    bool m_hasBase = false;
    QString m_produced;                    // the command text the button last wrote
    QList<BoundValue> m_baseParams;        // the base query's own parameters, as set
    std::vector<Condition> m_conditions;   // the criteria of the last query, for PermiteFiltro
    QHash<QString, QString> m_lastCriteria;
    int m_counter = 0;
    bool m_upperCase = false;
    QStringList m_excluded;
    bool m_allowFilter = false;
    bool m_refresh = true;
    QString m_dateFormat = QStringLiteral("dd/MM/yyyy");
    bool m_useDateFormat = false;
    QPointer<QDialog> m_dialog;
};
