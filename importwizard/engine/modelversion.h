#pragma once
// The data-model version of a target database, read from the rows of `kv_version`.`model_version`
// (texts such as 5.4.1). Versions are compared by major and minor as whole numbers, so that 5.10 is
// newer than 5.4 (taken as a decimal number it would be 5.1, older than 5.4, and select the older
// data model with its different reference and stamp columns).

#include <QString>
#include <QStringList>
#include <compare>

struct ModelVersion {
    int majorNumber = 0;
    int minorNumber = 0;

    auto operator<=>(const ModelVersion&) const = default;
    bool operator==(const ModelVersion&) const = default;

    bool isZero() const { return majorNumber == 0 && minorNumber == 0; }
    // "major.minor", e.g. "5.10".
    QString toText() const;
};

// The first version of the current data model; older versions use the older one.
inline constexpr ModelVersion kCurrentDataModelVersion{5, 4};

// One value reduced to major.minor: the part before the first "." and the part after it up to the
// next "." (5.4.1 -> 5.4, 5.10.2 -> 5.10); a value without "." but with "," is split at its first ","
// (5,4 -> 5.4); a value with neither is the major alone (6 -> 6.0). Blanks around the parts are
// ignored. A value that is no such number (empty, "abc", "5.x", a negative part) gives 0.0.
ModelVersion modelVersion_parse(const QString& text);

// The highest of the values; 0.0 when there are none or none is a number.
ModelVersion modelVersion_highest(const QStringList& values);

// True when the version selects the current data model (5.4 or higher).
bool modelVersion_isCurrentModel(const ModelVersion& version);

// The name of the version table for a qualifier: the qualifier, a "." unless it is empty or already
// ends with one, then "kv_version" (dbo -> dbo.kv_version, dbo. -> dbo.kv_version, "" -> kv_version).
QString modelVersion_tableName(const QString& qualifier);
