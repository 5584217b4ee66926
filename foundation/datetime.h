#pragma once
// Date-times as the engine keeps them: days since 30 December 1899 in the integer part, the time of
// day as the fraction (0 is the "zero date-time"). Conversions validate their fields and raise
// EConvertError on an invalid date or time, as the engine's callers expect.

#include <QDateTime>
#include <QString>
#include <stdexcept>

using TDateTime = double;

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

bool isValidDate(int year, int month, int day);
bool isValidTime(int hour, int minute, int second, int msec);
// Raise EConvertError for an invalid date or time.
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int msec);
void decodeDate(TDateTime value, int& year, int& month, int& day);
void decodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

TDateTime dateTime_fromQDateTime(const QDateTime& dt);
QDateTime dateTime_toQDateTime(TDateTime value);
// The current local time from the process clock.
TDateTime dateTime_now();
