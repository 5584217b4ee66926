#pragma once
// TStringList: the engine's ordered list of strings with name=value entries. A value type: copying a
// list copies its strings. Names are compared folding only A to Z; the name of an entry is the text
// before its first "=".

#include <QString>
#include <QStringList>
#include <algorithm>

class TStringList {
public:
    TStringList() = default;
    TStringList(const QStringList& items) : m_items(items) {}
    TStringList(std::initializer_list<QString> items) : m_items(items) {}

    qsizetype count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QString& operator[](qsizetype i) const { return m_items[i]; }
    QString& operator[](qsizetype i) { return m_items[i]; }
    // Bounds-checked read: an index outside the list gives an empty text.
    QString at(qsizetype i) const { return (i >= 0 && i < m_items.size()) ? m_items[i] : QString(); }

    qsizetype add(const QString& s) { m_items.append(s); return m_items.size() - 1; }
    void append(const QString& s) { m_items.append(s); }
    // Inserts before index i; an index outside 0..count() puts the string at the nearer end.
    void insert(qsizetype i, const QString& s) { m_items.insert(std::clamp<qsizetype>(i, 0, m_items.size()), s); }
    void removeAt(qsizetype i) { if (i >= 0 && i < m_items.size()) m_items.removeAt(i); }
    void clear() { m_items.clear(); }
    void addStrings(const TStringList& other) { m_items.append(other.m_items); }

    // Index of the first entry equal to s, folding A to Z; -1 when none.
    qsizetype indexOf(QStringView s) const;

    // name=value access.
    QString name(qsizetype i) const;
    QString valueFromIndex(qsizetype i) const;
    qsizetype indexOfName(QStringView name) const;
    QString value(QStringView name) const;
    // Sets the value of the first entry named name, or appends name=value. An empty value removes
    // the entry, as the stored settings files expect.
    void setValue(const QString& name, const QString& value);

    // The whole list as text, each line ended by CR LF.
    QString text() const;
    // Replaces the list by the lines of text, split at CR LF, LF or CR; a trailing break adds no line.
    void setText(QStringView text);

    const QStringList& items() const { return m_items; }
    QStringList& items() { return m_items; }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }

    bool operator==(const TStringList& o) const = default;

private:
    QStringList m_items;
};

// Splits text into lines at CR LF, LF or CR; a trailing break adds no empty line.
QStringList text_splitLines(QStringView text);
