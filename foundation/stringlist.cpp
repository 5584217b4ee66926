#include "foundation/stringlist.h"

#include "foundation/textfold.h"

qsizetype TStringList::indexOf(QStringView s) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (text_sameText(m_items[i], s)) return i;
    return -1;
}

QString TStringList::name(qsizetype i) const
{
    const QString s = at(i);
    const qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.left(eq);
}

QString TStringList::valueFromIndex(qsizetype i) const
{
    const QString s = at(i);
    const qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.mid(eq + 1);
}

qsizetype TStringList::indexOfName(QStringView name) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QString& s = m_items[i];
        const qsizetype eq = s.indexOf(u'=');
        if (eq == name.size() && text_compareText(QStringView(s).left(eq), name) == 0) return i;
    }
    return -1;
}

QString TStringList::value(QStringView name) const
{
    const qsizetype i = indexOfName(name);
    return i < 0 ? QString() : valueFromIndex(i);
}

void TStringList::setValue(const QString& name, const QString& value)
{
    const qsizetype i = indexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0) m_items.removeAt(i);
        return;
    }
    const QString entry = name + u'=' + value;
    if (i >= 0)
        m_items[i] = entry;
    else
        m_items.append(entry);
}

QString TStringList::text() const
{
    QString r;
    qsizetype size = 0;
    for (const QString& s : m_items) size += s.size() + 2;
    r.reserve(size);
    for (const QString& s : m_items) {
        r += s;
        r += u"\r\n";
    }
    return r;
}

void TStringList::setText(QStringView text) { m_items = text_splitLines(text); }

QStringList text_splitLines(QStringView text)
{
    QStringList lines;
    // Room for every line at once: a CR LF pair counts twice, which only leaves room unused.
    lines.reserve(text.count(u'\n') + text.count(u'\r') + 1);
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start).toString());
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) lines.append(text.mid(start).toString());
    return lines;
}
