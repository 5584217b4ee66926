// The built-in template functions (executeFunction). Each function gets the expanded argument text and
// gives the text that replaces the call; every failure gives the function's fallback text, nothing is
// raised to the caller.
//
// Arguments are separated by ";" without any quoting: the first ";" ends the first argument, and for
// a third argument the rest is split again at its first ";". Numbers are read with "." or "," as the
// decimal separator; "locale form" below is general float text (15 significant digits) with the process
// decimal separator, "point form" the same with ".".

#include <QDate>
#include <QHash>
#include <cmath>
#include <limits>

#include "foundation/debugmessages.h"
#include "foundation/filecopy.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geofunctionparser.h"
#include "platform/clock.h"

namespace {

const QString kModule = QStringLiteral("GeoFunctionParser");

// The arguments of one call.
struct Args {
    const TGeoSet& geoSet;
    int layerIndex;
    int elemIndex;
    const QString& name;  // as written
    const QString& text;  // the whole argument text
    const TSqlStatement* sql;
};

// text split at its first ";": first, rest; false when there is no ";".
bool splitFirst(QStringView text, QStringView& first, QStringView& rest)
{
    const qsizetype p = text.indexOf(u';');
    if (p < 0) {
        first = text;
        rest = QStringView();
        return false;
    }
    first = text.left(p);
    rest = text.mid(p + 1);
    return true;
}

// Three arguments: a;b;c. Without a second ";", b is the whole rest and c is empty (hasSecond false).
// False when there is no ";" at all.
bool splitThree(QStringView text, QStringView& a, QStringView& b, QStringView& c, bool& hasSecond)
{
    QStringView rest;
    hasSecond = false;
    if (!splitFirst(text, a, rest)) {
        b = c = QStringView();
        return false;
    }
    hasSecond = splitFirst(rest, b, c);
    if (!hasSecond) c = QStringView();
    return true;
}

// The separator-tolerant number with the default 0.
long double number(QStringView text) { return strings_strToExtendedDef(text, 0); }

QString localeForm(long double v) { return floatToStr(v); }
QString pointForm(long double v) { return strings_floatToStrPoint(double(v)); }

// Integer of at most the three characters behind the ";" (left, right, round); false when it is none.
bool countBehind(QStringView rest, int& n) { return strings_tryStrToInt(rest.left(3), n); }

bool validElement(const Args& a)
{
    return a.layerIndex >= 0 && a.elemIndex >= 0 && geoData_element(a.geoSet, a.layerIndex, a.elemIndex) != nullptr;
}

// The first point of the current element, or null.
const TPnt* firstPoint(const Args& a)
{
    if (a.layerIndex < 0 || a.elemIndex < 0) return nullptr;
    const TLayer* layer = geoData_layer(a.geoSet, a.layerIndex);
    const TElement* element = geoData_element(a.geoSet, a.layerIndex, a.elemIndex);
    if (!layer || !element) return nullptr;
    const int s = element->startPointIndex;
    if (s < 0 || size_t(s) >= layer->aPoints.size()) return nullptr;
    return &layer->aPoints[size_t(s)];
}

QString removeChars(QStringView text, QStringView chars)
{
    QString r;
    r.reserve(text.size());
    for (const QChar c : text)
        if (!chars.contains(c)) r += c;
    return r;
}

// Raised by a function whose result would pass kGeoFunctionParser_maxTextLength, before that text is
// built; the dispatcher then gives the function's fallback.
struct ResultTooLong {};

// Every occurrence of find replaced (case-sensitive, left to right, inserted text not searched again).
// The length of the result is worked out first, so that a result beyond the limit is never built.
QString replaceText(QStringView text, QStringView find, QStringView replace)
{
    if (replace.size() > find.size() && !find.isEmpty()) {
        qsizetype length = text.size();
        for (qsizetype p = text.indexOf(find); p >= 0; p = text.indexOf(find, p + find.size())) {
            length += replace.size() - find.size();
            if (length > kGeoFunctionParser_maxTextLength) throw ResultTooLong();
        }
    }
    return strings_replaceAll(text.toString(), find, replace, true);
}

QString fill(QStringView text, QStringView filler, int length, bool inFront)
{
    const qsizetype have = text.size();
    if (have >= length) return text.toString();
    const qsizetype times = (length - have + filler.size() - 1) / filler.size();
    const qsizetype total = have + times * filler.size();
    if (total > kGeoFunctionParser_maxFillLength) return text.toString();
    QString r;
    r.reserve(total);
    if (!inFront) r += text;
    for (qsizetype i = 0; i < times; ++i) r += filler;
    if (inFront) r += text;
    return r;
}

// day "." month "." year of a number yyyymmdd, without leading zeros.
QString dayMonthYear(qint64 n)
{
    return QStringLiteral("%1.%2.%3").arg(n % 100).arg(n / 100 % 100).arg(n / 10000);
}

// A date in the short date format (day, month and year separated by "."; the year may be left out
// for the current one, and a year of one or two digits lies within 50 years before or after now).
bool readShortDate(QStringView text, int& year, int& month, int& day)
{
    const QStringView t = text.trimmed();
    const QList<QStringView> parts = t.split(u'.');
    if (parts.size() < 2 || parts.size() > 3) return false;
    int values[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView p = parts[i].trimmed();
        if (p.isEmpty() || p.size() > 4) return false;
        for (const QChar c : p)
            if (c < u'0' || c > u'9') return false;
        values[i] = p.toInt();
    }
    day = values[0];
    month = values[1];
    const int currentYear = platform_clock().currentDateTime().date().year();
    if (parts.size() == 2) {
        year = currentYear;
    } else {
        year = values[2];
        if (parts[2].trimmed().size() <= 2) {
            const int windowStart = currentYear - 50;
            year += windowStart - windowStart % 100;
            if (year < windowStart) year += 100;
        }
    }
    return isValidDate(year, month, day);
}

char justHorizontal(const QString& h)
{
    if (h == u"center" || h == u"1") return 'C';
    if (h == u"right" || h == u"2") return 'R';
    return 'L';
}

char justVertical(const QString& v)
{
    if (v == u"cap" || v == u"half" || v == u"2") return 'C';
    if (v == u"top" || v == u"0" || v == u"1") return 'T';
    return 'B';
}

// The condition of "if": the first of <> >= <= = > < found (in this order) splits it; the operator is
// two characters long when its second character is "=" or ">". "=" and "<>" compare the texts; the
// others compare numbers when both sides are numbers, else the texts by character codes. Without an
// operator the condition holds when it is the integer 1.
bool ifCondition(QStringView cond)
{
    static const char16_t* const kOps[] = {u"<>", u">=", u"<=", u"=", u">", u"<"};
    qsizetype p = -1;
    for (const char16_t* op : kOps) {
        p = cond.indexOf(QStringView(op));
        if (p >= 0) break;
    }
    if (p < 0) return strings_strToInt(cond) == 1;
    const bool twoChars = p + 1 < cond.size() && (cond[p + 1] == u'=' || cond[p + 1] == u'>');
    const QStringView op = cond.mid(p, twoChars ? 2 : 1);
    const QStringView left = cond.left(p);
    const QStringView right = cond.mid(p + op.size());
    if (op == u"=") return left == right;
    if (op == u"<>") return left != right;
    const long double a = strings_strToExtendedDef(left, std::numeric_limits<long double>::quiet_NaN());
    const long double b = strings_strToExtendedDef(right, std::numeric_limits<long double>::quiet_NaN());
    const bool numbers = !std::isnan(a) && !std::isnan(b);
    const int cmp = numbers ? (a < b ? -1 : (a > b ? 1 : 0)) : text_compareOrdinal(left, right);
    if (op == u">=") return cmp >= 0;
    if (op == u"<=") return cmp <= 0;
    if (op == u">") return cmp > 0;
    if (op == u"<") return cmp < 0;
    return false;  // any other pair of characters ("==", "=>", ">>") is not a comparison
}

// attrcopy / querydata: table;resultColumn;searchColumn;value.
QString lookUpValue(const Args& a)
{
    const TStringList items = strings_split(a.text, u';', QChar());
    if (items.count() < 4) return QString();
    const int l = geoData_getLayerIndex(a.geoSet, items[0], true);
    const TLayer* layer = geoData_layer(a.geoSet, l);
    if (!layer) return QString();
    const int resultCol = geoData_getColIndex(a.geoSet, l, items[1]);
    const int searchCol = geoData_getColIndex(a.geoSet, l, items[2]);
    if (resultCol < 0 || searchCol < 0) return QString();
    const QString& wanted = items[3];
    const size_t count = std::min(size_t(std::max(layer->elementCount, 0)), layer->aElements.size());
    for (size_t e = 0; e < count; ++e) {
        const TElement& el = layer->aElements[e];
        if (!el.isDeleted && geoData_getValue(el, searchCol) == wanted) return geoData_getValue(el, resultCol);
    }
    return QString();
}

// ---- the functions -------------------------------------------------------------------------------------
// Each sets `fallback` before anything can fail; the dispatcher returns it when the function raises.

using Function = QString (*)(const Args& a, QString& fallback);

QString fnMath(const Args& a, QString&)
{
    mathFunctionParser_clearErrorFlag();
    const long double v = mathFunctionParser_calculateValueString(a.text);
    if (mathFunctionParser_errorFlag()) return QString();
    return pointForm(v);
}

QString fnLen(const Args& a, QString& fallback)
{
    fallback = QStringLiteral("0");
    if (!validElement(a)) return fallback;
    return pointForm(geoData_getElemLength(a.geoSet, a.layerIndex, a.elemIndex));
}

QString fnCoordX(const Args& a, QString&)
{
    const TPnt* p = firstPoint(a);
    return p ? localeForm(p->x) : QString();
}

QString fnCoordY(const Args& a, QString&)
{
    const TPnt* p = firstPoint(a);
    return p ? localeForm(p->y) : QString();
}

QString fnRound(const Args& a, QString& fallback)
{
    QStringView value, rest;
    fallback = a.text;
    if (!splitFirst(a.text, value, rest)) return a.text;
    fallback = value.toString();
    int decimals = 0;
    if (!countBehind(rest, decimals)) return fallback;
    return Format(QString(QStringLiteral("%1.") + QString::number(decimals) + u'f'), {number(value)});
}

QString fnTrunc(const Args& a, QString& fallback)
{
    fallback = a.text;
    const long double v = std::trunc(number(a.text));
    // Beyond the 64-bit range there is no integer to write.
    if (!std::isfinite(v) || v < -9223372036854775808.0L || v >= 9223372036854775808.0L) return fallback;
    return QString::number(qint64(v));
}

QString fnAbs(const Args& a, QString& fallback)
{
    fallback = a.text;
    const long double v = number(a.text);
    if (!std::isfinite(v)) return fallback;
    return localeForm(std::fabs(v));
}

QString fnGetSign(const Args& a, QString&)
{
    const long double v = number(a.text);
    if (v > 0) return QStringLiteral("+");
    if (v < 0) return QStringLiteral("-");
    return QString();
}

QString fnExtractNumber(const Args& a, QString&)
{
    const QStringView t(a.text);
    auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    while (i < t.size() && !digit(t[i]) && t[i] != u'.') ++i;
    const qsizetype start = i;
    while (i < t.size() && digit(t[i])) ++i;
    if (i < t.size() && t[i] == u'.') {
        ++i;
        while (i < t.size() && digit(t[i])) ++i;
    }
    return t.mid(start, i - start).toString();
}

QString fnPos(const Args& a, QString& fallback)
{
    QStringView text, search;
    fallback = a.text;
    if (!splitFirst(a.text, text, search)) return a.text;
    if (search.isEmpty()) return QStringLiteral("0");
    return QString::number(text.indexOf(search) + 1);
}

QString fnLowerCase(const Args& a, QString&) { return text_lowerAZ(a.text); }
QString fnUpperCase(const Args& a, QString&) { return text_upperAZ(a.text); }

QString leftOrRight(const Args& a, QString& fallback, bool left)
{
    QStringView text, rest;
    fallback = a.text;
    if (!splitFirst(a.text, text, rest)) return a.text;
    fallback = text.toString();
    int n = 0;
    if (!countBehind(rest, n)) return fallback;
    if (n <= 0) return QString();
    return (left ? text.left(n) : text.right(n)).toString();
}

QString fnLeft(const Args& a, QString& fallback) { return leftOrRight(a, fallback, true); }
QString fnRight(const Args& a, QString& fallback) { return leftOrRight(a, fallback, false); }

QString fnReplaceStr(const Args& a, QString& fallback)
{
    QStringView text, find, replace;
    bool hasSecond = false;
    fallback = a.text;
    if (!splitThree(a.text, text, find, replace, hasSecond)) return a.text;
    fallback.clear();
    if (!hasSecond || find.isEmpty()) return QString();
    return replaceText(text, find, replace);
}

QString fnStripChar(const Args& a, QString& fallback)
{
    QStringView text, chars;
    fallback = a.text;
    if (!splitFirst(a.text, text, chars)) return a.text;
    if (chars.isEmpty()) return text.toString();
    return removeChars(text, chars);
}

QString fnStripAlpha(const Args& a, QString&) { return removeChars(text_lowerAZ(a.text), u"abcdefghijklmnopqrstuvwxyz"); }
QString fnStripNum(const Args& a, QString&) { return removeChars(text_lowerAZ(a.text), u"0123456789"); }

QString fnContains(const Args& a, QString& fallback)
{
    QStringView part, text;
    fallback = a.text;
    if (!splitFirst(a.text, part, text)) return a.text;
    return QString(!part.isEmpty() && text.contains(part) ? u'1' : u'0');
}

QString fnRpl(const Args& a, QString& fallback)
{
    QStringView text, find, replace;
    bool hasSecond = false;
    fallback = a.text;
    if (!splitThree(a.text, text, find, replace, hasSecond)) return a.text;
    fallback = text.toString();
    if (!hasSecond || find.isEmpty()) return fallback;
    return replaceText(text, find, replace);
}

QString fnDateToInt(const Args& a, QString&)
{
    int y = 0, m = 0, d = 0;
    if (!readShortDate(a.text, y, m, d)) return QString();
    return QStringLiteral("%1%2%3").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(d, 2, 10,
                                                                                                        QLatin1Char('0'));
}

QString fnIntToDate(const Args& a, QString&)
{
    long double v = 0;
    if (!strings_tryStrToExtended(a.text, v)) return QString();
    v = std::trunc(v);
    if (!std::isfinite(v) || v < -9.2e18L || v > 9.2e18L) return QString();
    return dayMonthYear(qint64(v));
}

QString fnSpaces(const Args& a, QString&)
{
    int n = 0;
    if (!strings_tryStrToInt(a.text, n)) return QString();
    if (n <= 0 || n > kGeoFunctionParser_maxFillLength) return QString();
    return QString(n, u' ');
}

QString fillFunction(const Args& a, QString& fallback, bool inFront)
{
    QStringView text, filler, lengthText;
    bool hasSecond = false;
    fallback = a.text;
    if (!splitThree(a.text, text, filler, lengthText, hasSecond)) return a.text;
    fallback = text.toString();
    const int length = strings_strToInt(lengthText);
    if (!hasSecond || length <= 0 || filler.isEmpty()) return fallback;
    return fill(text, filler, length, inFront);
}

QString fnFillLeft(const Args& a, QString& fallback) { return fillFunction(a, fallback, true); }
QString fnFillRight(const Args& a, QString& fallback) { return fillFunction(a, fallback, false); }

QString fnFloatToDateTime(const Args& a, QString&)
{
    const QString t = QString(a.text).replace(u',', u'.');
    const qsizetype dot = t.indexOf(u'.');
    qint64 date = 0;
    if (!strings_tryStrToInt64(dot < 0 ? QStringView(t) : QStringView(t).left(dot), date)) return QString();
    QString r = dayMonthYear(date);
    if (dot < 0) return r;
    QString fraction = t.mid(dot + 1);
    if (fraction.size() < 6) fraction += QString(6 - fraction.size(), u'0');
    int hms[3];
    for (int i = 0; i < 3; ++i)
        if (!strings_tryStrToInt(QStringView(fraction).mid(2 * i, 2), hms[i])) return QString();
    r += QStringLiteral(" %1:%2:%3")
             .arg(hms[0], 2, 10, QLatin1Char('0'))
             .arg(hms[1], 2, 10, QLatin1Char('0'))
             .arg(hms[2], 2, 10, QLatin1Char('0'));
    return r;
}

QString fnAzimuthToDegree(const Args& a, QString& fallback)
{
    fallback = a.text;
    const long double v = number(a.text);
    if (!std::isfinite(v)) return fallback;
    return localeForm(450 - v);
}

QString fnHvaliToJust(const Args& a, QString& fallback)
{
    QStringView h, v;
    fallback = a.text;
    if (!splitFirst(a.text, h, v)) return a.text;
    QString r;
    r += QLatin1Char(justHorizontal(text_lowerAZ(h.toString())));
    r += QLatin1Char(justVertical(text_lowerAZ(v.toString())));
    return r;
}

QString fnNot(const Args& a, QString&)
{
    const TStringList items = strings_split(a.text, u';', QChar());
    long double v = 0;
    if (items.isEmpty() || !strings_tryStrToExtended(items[0], v)) return QString();
    return QString(v == 0 ? u'1' : u'0');
}

QString fnIsNotEmpty(const Args& a, QString&) { return QString(a.text.isEmpty() ? u'0' : u'1'); }
QString fnIsEmpty(const Args& a, QString&) { return QString(a.text.isEmpty() ? u'1' : u'0'); }
QString fnAttrCopy(const Args& a, QString&) { return lookUpValue(a); }
QString fnFileExists(const Args& a, QString&) { return QString(fileFunc_fileExists(a.text) ? u'1' : u'0'); }
QString fnDirectoryExists(const Args& a, QString&) { return QString(fileFunc_folderExists(a.text) ? u'1' : u'0'); }

QString fnDirectoryWriteAccess(const Args& a, QString& fallback)
{
    fallback = QStringLiteral("0");
    return QString(fileCopy_isFolderWritable(a.text) ? u'1' : u'0');
}

QString fnExtractFileExt(const Args& a, QString&) { return fileFunc_extractFileExt(a.text); }

QString fnIf(const Args& a, QString&)
{
    QStringView cond, thenText, elseText;
    bool hasSecond = false;
    if (!splitThree(a.text, cond, thenText, elseText, hasSecond)) return QString();
    return (ifCondition(cond) ? thenText : elseText).toString();
}

// Without a current layer, "sql" counts as a name that is not built in (see executeFunction).
QString fnSql(const Args& a, QString&)
{
    const TLayer* layer = geoData_layer(a.geoSet, a.layerIndex);
    if (!layer || !geoFunctionParser_sqlCallback) return QString();
    TSqlStatement plain;
    const TSqlStatement* st = a.sql;
    if (!st) {
        plain.sqlText = a.text;
        st = &plain;
    }
    // An argument whose expansion passed the text limit leaves no statement to run.
    if (st->sqlText.isEmpty()) return QString();
    QString result;
    geoFunctionParser_sqlCallback(layer->dataFilename, st->sqlText, st->params, result);
    return result;
}

const QHash<QString, Function>& functionTable()
{
    static const QHash<QString, Function> table = {
        {QStringLiteral("math"), fnMath},
        {QStringLiteral("len"), fnLen},
        {QStringLiteral("coordx"), fnCoordX},
        {QStringLiteral("coordy"), fnCoordY},
        {QStringLiteral("round"), fnRound},
        {QStringLiteral("trunc"), fnTrunc},
        {QStringLiteral("abs"), fnAbs},
        {QStringLiteral("getsign"), fnGetSign},
        {QStringLiteral("extractnumber"), fnExtractNumber},
        {QStringLiteral("pos"), fnPos},
        {QStringLiteral("lowercase"), fnLowerCase},
        {QStringLiteral("uppercase"), fnUpperCase},
        {QStringLiteral("left"), fnLeft},
        {QStringLiteral("right"), fnRight},
        {QStringLiteral("replacestr"), fnReplaceStr},
        {QStringLiteral("stripchar"), fnStripChar},
        {QStringLiteral("stripalpha"), fnStripAlpha},
        {QStringLiteral("stripnum"), fnStripNum},
        {QStringLiteral("contains"), fnContains},
        {QStringLiteral("rpl"), fnRpl},
        {QStringLiteral("date_to_int"), fnDateToInt},
        {QStringLiteral("int_to_date"), fnIntToDate},
        {QStringLiteral("spaces"), fnSpaces},
        {QStringLiteral("fillleft"), fnFillLeft},
        {QStringLiteral("fillright"), fnFillRight},
        {QStringLiteral("float_to_datetime"), fnFloatToDateTime},
        {QStringLiteral("azimuth_to_degree"), fnAzimuthToDegree},
        {QStringLiteral("hvali_to_just"), fnHvaliToJust},
        {QStringLiteral("not"), fnNot},
        {QStringLiteral("isnotempty"), fnIsNotEmpty},
        {QStringLiteral("isempty"), fnIsEmpty},
        {QStringLiteral("attrcopy"), fnAttrCopy},
        {QStringLiteral("querydata"), fnAttrCopy},
        {QStringLiteral("fileexists"), fnFileExists},
        {QStringLiteral("directoryexists"), fnDirectoryExists},
        {QStringLiteral("directorywriteaccess"), fnDirectoryWriteAccess},
        {QStringLiteral("extractfileext"), fnExtractFileExt},
        {QStringLiteral("if"), fnIf},
        {QStringLiteral("sql"), fnSql},
    };
    return table;
}

QString callCustomFunction(const Args& a, bool& handled)
{
    if (!geoFunctionParser_functionCallback) {
        handled = false;
        return QString();
    }
    QString result;
    try {
        geoFunctionParser_functionCallback(a.name, a.text, a.geoSet, a.layerIndex, a.elemIndex, result);
    } catch (...) {
        debugMessage_write(kModule, 1, QStringLiteral("Function %1 failed").arg(a.name));
        result.clear();
    }
    return result;
}

void traceTooLong(const QString& funcName)
{
    debugMessage_write(kModule, 4, QStringLiteral("%1: result longer than %2 characters")
                                       .arg(funcName)
                                       .arg(kGeoFunctionParser_maxTextLength));
}

// The fallback of a function, or nothing when it is beyond the text limit itself.
QString fallbackWithinLimit(const QString& fallback)
{
    return fallback.size() <= kGeoFunctionParser_maxTextLength ? fallback : QString();
}

// The result, or the fallback when the result is beyond the text limit.
QString bounded(const QString& funcName, QString result, const QString& fallback)
{
    if (result.size() <= kGeoFunctionParser_maxTextLength) return result;
    traceTooLong(funcName);
    return fallbackWithinLimit(fallback);
}

} // namespace

QString executeFunction(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& funcName,
                        const QString& funcParams, bool& handled, const TSqlStatement* sqlStatement)
{
    handled = true;
    const Args a{geoSet, layerIndex, elemIndex, funcName, funcParams, sqlStatement};
    const auto& table = functionTable();
    const auto it = table.constFind(text_lowerAZ(funcName));
    if (it == table.constEnd() || (it.value() == fnSql && !geoData_layer(geoSet, layerIndex)))
        return bounded(funcName, callCustomFunction(a, handled), QString());
    QString fallback;
    try {
        QString result = it.value()(a, fallback);
        return bounded(funcName, std::move(result), fallback);
    } catch (const ResultTooLong&) {
        traceTooLong(funcName);
        return fallbackWithinLimit(fallback);
    } catch (const EConvertError& e) {
        debugMessage_write(kModule, 4, QStringLiteral("%1: %2").arg(funcName, e.message()));
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("%1: %2").arg(funcName, QString::fromUtf8(e.what())));
    } catch (...) {
        debugMessage_write(kModule, 1, QStringLiteral("%1 failed").arg(funcName));
    }
    return fallbackWithinLimit(fallback);
}
