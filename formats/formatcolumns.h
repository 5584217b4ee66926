#pragma once
// The column limit of one load, for readers whose columns come from the names in the file (keys,
// tags, attribute paths): a layer gets at most so many columns. Every element's attribute string holds
// a value (or at least a separator) for each column up to the last one it has, so that columns
// without limit make a file of many names and many elements grow with their product; with the limit
// it grows with the file. Once a layer is full, the values of further names are not stored, and at
// the end of the load the user is told once how many names were left out.
//
//     TColumnLimit limit(fileName);
//     ...
//     if (!limit.take(layer, name)) continue;   // the value is not stored
//     geoData_addColumn(layer, name, ...);
//     ...
//     limit.report();                           // at the end of the load

#include <QSet>
#include <QString>

struct TLayer;

// Columns one layer may get from the names of a file: far above the names a real export has (some
// dozens, a few hundred technical variables), low enough that attribute strings stay small.
inline constexpr int formatColumns_perLayer = 1000;

class TColumnLimit {
public:
    explicit TColumnLimit(QString fileName, int limit = formatColumns_perLayer);
    TColumnLimit(const TColumnLimit&) = delete;
    TColumnLimit& operator=(const TColumnLimit&) = delete;

    // True when a layer of so many columns may get one more; false when it is full: the name (A-Z
    // folded) is then counted among those left out.
    bool take(qsizetype columns, const QString& name);
    bool take(const TLayer& layer, const QString& name);
    int limit() const { return m_limit; }
    qint64 namesLeftOut() const { return m_namesLeftOut; }
    // The text for the user, empty when nothing was left out.
    QString message() const;
    // Shows the message once (trace line of the module at level 0 and debugMessage_showUserMessage)
    // when something was left out.
    void report(const QString& module);

private:
    QString m_fileName;
    int m_limit;
    qint64 m_namesLeftOut = 0;
    QString m_firstLeftOut;
    QSet<QString> m_leftOut;
    bool m_reported = false;
};
