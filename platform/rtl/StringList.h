#pragma once
// A list of texts with the comma-text and line-text views the forms and queries use.
#include "rtl_export.h"

#include <QStringList>

class RTL_EXPORT TStringList {
public:
    TStringList() = default;
    explicit TStringList(QStringList lines) : m_lines(std::move(lines)) {}

    int Count() const { return int(m_lines.size()); }
    const QString& operator[](int index) const { return m_lines.at(index); }
    QString& operator[](int index) { return m_lines[index]; }
    int Add(const QString& line) { m_lines.append(line); return Count() - 1; }
    void Clear() { m_lines.clear(); }
    void Delete(int index) { m_lines.removeAt(index); }
    int IndexOf(const QString& line) const;   // case-insensitive, like the list's look-ups
    void Assign(const TStringList& other) { m_lines = other.m_lines; }

    // The lines joined, each followed by CR LF.
    QString Text() const;
    void SetText(const QString& text);

    // Items separated by commas, and by blanks and control characters outside double
    // quotes; a quoted item may hold commas and blanks, and "" inside it stands for one ".
    QString CommaText() const;
    void SetCommaText(const QString& text);

    const QStringList& Lines() const { return m_lines; }
    QStringList& Lines() { return m_lines; }

    auto begin() const { return m_lines.begin(); }
    auto end() const { return m_lines.end(); }

private:
    QStringList m_lines;
};
