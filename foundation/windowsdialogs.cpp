/*
 * Routes every dialog request through one process-wide DialogService pointer; while it is null,
 * each call writes a trace and returns the same refusal a declined dialog gives (No or Cancel,
 * false), leaving the caller's in/out strings unchanged. ScriptedDialogService records each
 * request and answers from a queue, so a run can be driven without any window. The other helpers
 * are pure: they translate titles and button captions, turn "description|masks" filters into
 * name-filter strings, pick start folders and suffixes, and compute the input box geometry.
 * windowsDialogs_initialize clears the pointer, so windowsDialogs_setService has to come after it.
 */
#include "foundation/windowsdialogs.h"

#include <climits>

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/textfold.h"

namespace {

// A function-local static holds the one slot; only the pointer is stored, and nothing here deletes
// the service it points to.
DialogService*& serviceSlot()
{
    static DialogService* s = nullptr;
    return s;
}

const QString kModule = QStringLiteral("WindowsDialogs");

void traceNoService(const QString& what)
{
    debugMessage_write(kModule, 3, QStringLiteral("no dialog service: %1 not shown").arg(what));
}

// keys holds the two lower-case spellings a title is looked up by; german, english and french are
// the output columns 0, 1 and 2 of windowsDialogs_translateTitle.
struct TitleRow {
    const char16_t* keys[2];
    const char16_t* german;
    const char16_t* english;
    const char16_t* french;
};

const TitleRow kTitles[] = {
    {{u"warnung", u"warning"}, u"Warnung", u"Warning", u"Attention"},
    {{u"fehler", u"error"}, u"Fehler", u"Error", u"Erreur"},
    {{u"informationen", u"information"}, u"Information", u"Information", u"Informations"},
    {{u"bestätigen", u"confirmation"}, u"Bestätigen", u"Confirmation", u"Confirmer"},
};

struct ButtonRow {
    const char16_t* keys[3];
    int textNumber;
    const char16_t* defaultText;
};

// textNumber goes to language_loadStr with defaultText as the fallback; the null keys of the first
// row are skipped during lookup.
const ButtonRow kButtons[] = {
    {{u"ok", nullptr, nullptr}, 101, u"OK"},
    {{u"yes", u"ja", u"oui"}, 103, u"Ja"},
    {{u"no", u"nein", u"non"}, 104, u"Nein"},
    {{u"cancel", u"abbrechen", u"annuler"}, 102, u"Abbrechen"},
};

} // namespace

// ---- scripted service -------------------------------------------------------------------------------

ScriptedDialogService::Answer ScriptedDialogService::next()
{
    // With no queued answer a default-constructed Answer is returned, and the callers decide by
    // its accept flag.
    if (answers.empty()) return Answer{};
    Answer a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedDialogService::hasRequest(Kind kind, const QString& text) const
{
    for (const Request& r : requests)
        if (r.kind == kind && r.text == text) return true;
    return false;
}

QStringList ScriptedDialogService::texts(Kind kind) const
{
    QStringList result;
    for (const Request& r : requests)
        if (r.kind == kind) result << r.text;
    return result;
}

int ScriptedDialogService::askYesNo(const QString& msg, bool withCancel, bool defaultNo)
{
    requests.push_back({Kind::YesNo, msg, {}, {}, {}, withCancel, 0, defaultNo});
    const Answer a = next();
    // A declined answer becomes Cancel when the question offers Cancel, otherwise No; a scripted
    // Cancel for a question without Cancel also becomes No, so the caller only sees results its
    // dialog could show.
    if (!a.accept) return withCancel ? mrCancel : mrNo;
    if (a.result == mrCancel && !withCancel) return mrNo;
    return a.result;
}

void ScriptedDialogService::showMessage(const QString& msg)
{
    requests.push_back({Kind::Message, msg, {}, {}, {}, false, 0});
}

bool ScriptedDialogService::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    // The prompt is recorded as the request text and the value as it was on entry; an accepted
    // answer is cut to kInputQueryMaxLength characters.
    requests.push_back({Kind::Input, prompt, caption, value, {}, true, 0});
    const Answer a = next();
    if (!a.accept) return false;
    value = a.text.left(kInputQueryMaxLength);
    return true;
}

bool ScriptedDialogService::openFileDialog(void*, const QString& ext, const QString& filter, const QString& initialDir,
                                           const QString& title, QString& fileName)
{
    // Extension and start folder share one recorded field, joined by '|', so both can be checked
    // afterwards.
    requests.push_back({Kind::OpenFile, filter, title, fileName, ext + u'|' + initialDir, true, 0});
    const Answer a = next();
    if (!a.accept) return false;
    fileName = a.text;
    return true;
}

bool ScriptedDialogService::saveFileDialog(void*, const QString& defaultExt, const QString& filter,
                                           const QString& initialDir, const QString& title, QString& fileName)
{
    requests.push_back({Kind::SaveFile, filter, title, fileName, defaultExt + u'|' + initialDir, true, 0});
    const Answer a = next();
    if (!a.accept) return false;
    fileName = a.text;
    return true;
}

bool ScriptedDialogService::browseForFolder(void*, QString& folder, const QString& title, quint32 flags)
{
    requests.push_back({Kind::Folder, {}, title, folder, {}, true, flags});
    const Answer a = next();
    if (!a.accept) return false;
    folder = a.text;
    return true;
}

// ---- dispatch ----------------------------------------------------------------------------------------

void windowsDialogs_setService(DialogService* service) { serviceSlot() = service; }
DialogService* windowsDialogs_service() { return serviceSlot(); }

int windowsDialogs_askYesNo(const QString& msg, bool withCancel, bool defaultNo)
{
    // Without a service: Cancel when the question offers it, else No.
    if (DialogService* s = serviceSlot()) return s->askYesNo(msg, withCancel, defaultNo);
    traceNoService(QStringLiteral("confirmation"));
    return withCancel ? mrCancel : mrNo;
}

void windowsDialogs_showMessage(const QString& msg)
{
    if (DialogService* s = serviceSlot()) {
        s->showMessage(msg);
        return;
    }
    traceNoService(QStringLiteral("message"));
}

bool windowsDialogs_inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    if (DialogService* s = serviceSlot()) return s->inputQuery(caption, prompt, value);
    traceNoService(QStringLiteral("input box"));
    return false;
}

bool windowsDialogs_openFileDialog(void* owner, const QString& ext, const QString& filter, const QString& initialDir,
                                   const QString& title, QString& fileName)
{
    if (DialogService* s = serviceSlot()) return s->openFileDialog(owner, ext, filter, initialDir, title, fileName);
    traceNoService(QStringLiteral("file-open dialog"));
    return false;
}

bool windowsDialogs_saveFileDialog(void* owner, const QString& defaultExt, const QString& filter,
                                   const QString& initialDir, const QString& title, QString& fileName)
{
    if (DialogService* s = serviceSlot())
        return s->saveFileDialog(owner, defaultExt, filter, initialDir, title, fileName);
    traceNoService(QStringLiteral("file-save dialog"));
    return false;
}

bool windowsDialogs_browseForFolder(void* owner, QString& folder, const QString& title, quint32 flags)
{
    if (DialogService* s = serviceSlot()) return s->browseForFolder(owner, folder, title, flags);
    traceNoService(QStringLiteral("folder browser"));
    return false;
}

// ---- texts -------------------------------------------------------------------------------------------

QString windowsDialogs_languageCode()
{
    // Without a Language object the code is empty, which windowsDialogs_translateTitle treats like
    // "de".
    if (!Language) return QString();
    return text_lowerAZ(Language->UsedLanguage());
}

QString windowsDialogs_translateTitle(const QString& title, const QString& languageCode)
{
    const QString lang = text_lowerAZ(languageCode);
    int column;
    // An empty code or "de" selects German; any language other than de, en and fr returns the
    // title unchanged.
    if (lang.isEmpty() || lang == u"de") column = 0;
    else if (lang == u"en") column = 1;
    else if (lang == u"fr") column = 2;
    else return title;

    const QString key = text_lowerAZ(title);
    QString result = title;
    for (const TitleRow& row : kTitles) {
        // Rows are not left after a match, so the last matching row wins; "xxxx" matches every
        // row, and with "en" it yields "Confirmation". Keys are compared after lowering A to Z
        // only, so "WARNUNG" matches but an upper-case umlaut in "BESTÄTIGEN" does not.
        const bool match = key == u"xxxx" || key == QStringView(row.keys[0]) || key == QStringView(row.keys[1]);
        if (!match) continue;
        const char16_t* text = column == 0 ? row.german : column == 1 ? row.english : row.french;
        result = QString::fromUtf16(text);
    }
    return result;
}

QString windowsDialogs_translateButton(const QString& caption)
{
    // A leading '&' is stripped for the lookup and put back: "&Yes" gives '&' followed by text
    // 103, or "&Ja" when that text falls back to its default.
    const bool amp = caption.startsWith(u'&');
    const QString key = text_lowerAZ(amp ? caption.mid(1) : caption);
    for (const ButtonRow& row : kButtons) {
        for (const char16_t* k : row.keys) {
            if (!k || key != QStringView(k)) continue;
            const QString text = language_loadStr(row.textNumber, QString::fromUtf16(row.defaultText));
            return amp ? u'&' + text : text;
        }
    }
    return caption;
}

// ---- file dialogs ------------------------------------------------------------------------------------

QStringList windowsDialogs_nameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(u'|');
    // Parts are taken in pairs: "Text|*.txt;*.log|All|*" gives "Text (*.txt *.log)" and "All (*)".
    // A description without masks gets "*"; masks without a description repeat the masks as the
    // shown text.
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList masks;
        if (i + 1 < parts.size())
            for (const QString& m : parts[i + 1].split(u';'))
                if (!m.trimmed().isEmpty()) masks.append(m.trimmed());
        if (description.isEmpty() && masks.isEmpty()) continue;
        if (masks.isEmpty()) masks.append(QStringLiteral("*"));
        const QString shown = description.isEmpty() ? masks.join(u' ') : description;
        result.append(shown + QStringLiteral(" (") + masks.join(u' ') + u')');
    }
    return result;
}

QString windowsDialogs_openStartFolder(const QString& initialDir, const QString& fileName)
{
    if (!initialDir.isEmpty()) {
        // The nearest existing folder for the normalized initialDir wins; otherwise the folder
        // part of fileName, after its separators are turned into slashes.
        const QString found = fileFunc_findExistingFolder(fileFunc_normalizedFolder(initialDir));
        if (!found.isEmpty()) return found;
    }
    return fileFunc_extractFileDir(fileFunc_toSlashes(fileName));
}

QString windowsDialogs_defaultSuffix(const QString& defaultExt)
{
    // "*.txt" gives "txt" and "..bak" gives "bak": one leading '*', then every leading point, is
    // removed.
    QString s = defaultExt.trimmed();
    if (s.startsWith(u'*')) s.remove(0, 1);
    while (s.startsWith(u'.')) s.remove(0, 1);
    return s;
}

// ---- input box layout ---------------------------------------------------------------------------------

int windowsDialogs_mulDiv(int a, int b, int c)
{
    // Rounds half away from zero and clamps to int; a zero divisor gives 0 and a negative one
    // moves its sign to the product. Examples: (5, 3, 2) is 7.5, giving 8; (-7, 3, 4) is -5.25,
    // giving -5.
    if (c == 0) return 0;
    qint64 p = qint64(a) * b;
    qint64 d = c;
    if (d < 0) {
        d = -d;
        p = -p;
    }
    qint64 q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
    if (q > INT_MAX) q = INT_MAX;
    if (q < INT_MIN) q = INT_MIN;
    return int(q);
}

InputQueryLayout windowsDialogs_inputQueryLayout(int cx, int cy, int labelHeight, int editHeight)
{
    InputQueryLayout l;
    // Widths and x positions scale by cx / 4, heights and the label's y by cy / 8; the gaps of 5,
    // 15 and 13 are not scaled. With cx 8, cy 16, labelHeight 15 and editHeight 21: width 360,
    // label at (16, 16), edit at y 36, buttons 100 by 28 at y 72, OK at x 76, Cancel at x 184,
    // client height 113.
    l.clientWidth = windowsDialogs_mulDiv(180, cx, 4);
    const int left = windowsDialogs_mulDiv(8, cx, 4);
    const int innerWidth = windowsDialogs_mulDiv(164, cx, 4);
    // Negative label or edit heights are clamped to 0, so the rows below never move up.
    l.label = QRect(left, windowsDialogs_mulDiv(8, cy, 8), innerWidth, qMax(0, labelHeight));
    l.edit = QRect(left, l.label.y() + l.label.height() + 5, innerWidth, qMax(0, editHeight));
    const int buttonTop = l.edit.y() + l.edit.height() + 15;
    const int buttonWidth = windowsDialogs_mulDiv(50, cx, 4);
    const int buttonHeight = windowsDialogs_mulDiv(14, cy, 8);
    l.okButton = QRect(windowsDialogs_mulDiv(38, cx, 4), buttonTop, buttonWidth, buttonHeight);
    l.cancelButton = QRect(windowsDialogs_mulDiv(92, cx, 4), buttonTop, buttonWidth, buttonHeight);
    l.clientHeight = buttonTop + buttonHeight + 13;
    return l;
}

// Only the pointer is cleared; a service set earlier is not deleted.
void windowsDialogs_initialize() { serviceSlot() = nullptr; }
