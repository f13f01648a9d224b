#pragma once
// The suite's client dataset: a client dataset with the company it belongs to, the main
// table it edits, whether it carries audit columns, and its command text as lines.
#include "borvanopr_export.h"

#include "DBClient.h"

#include <optional>

class BORVANOPR_EXPORT SClientDataSet : public TClientDataSet {
    Q_OBJECT
    Q_PROPERTY(int Company READ Company WRITE SetCompany)
    Q_PROPERTY(QString SMainTable READ SMainTable WRITE SetSMainTable)
    Q_PROPERTY(bool SAuditFields READ SAuditFields WRITE SetSAuditFields)
    Q_PROPERTY(QStringList SQL READ SQL WRITE SetSQL)

public:
    explicit SClientDataSet(TComponent* AOwner = nullptr);

    int Company() const { return m_company; }
    void SetCompany(int company) { m_company = company; }
    QString SMainTable() const { return m_mainTable; }
    void SetSMainTable(const QString& table) { m_mainTable = table; }
    bool SAuditFields() const { return m_auditFields; }
    void SetSAuditFields(bool audit) { m_auditFields = audit; }

    // The command text's lines; setting them sets the command text to the lines, each
    // followed by CR LF, which rebuilds the parameters.
    QStringList SQL() const;
    void SetSQL(const QStringList& lines);

    // Shows only the rows of one company: the rows the command text selects are narrowed
    // on the server to those whose COD_EMPR is the company. Takes effect at the next open;
    // only for a dataset with a main table.
    void NarrowToCompany(std::optional<int> company) { m_narrowCompany = company; }
    std::optional<int> NarrowedCompany() const { return m_narrowCompany; }

protected:
    void PrepareRequest(QString& CommandText, TParamList& Params) const override;

private:
    int m_company = 0;
    QString m_mainTable;
    bool m_auditFields = false;
    std::optional<int> m_narrowCompany;
};
