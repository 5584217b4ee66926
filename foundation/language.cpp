/*
 * Holds the process-wide language object, which maps text numbers to translated texts and
 * translates object captions. TLanguage reads its table lazily: the first LoadStr calls loadTexts,
 * which picks a file from the app path, app name and favoured code and parses it with
 * language_parseTexts. setAppName and PresetLanguageCode drop the table, so the next request reads
 * it again. TranslateStr turns a caption that begins with a number into that text, and
 * TranslateForm applies it across an object tree. The free functions fall back to default texts
 * while Language is null.
 */
#include "foundation/language.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "platform/registry.h"
#include "platform/system.h"

#include <QCoreApplication>
#include <QDir>
#include <QVariant>
#include <QObject>

// Created by language_initialize and deleted by language_finalize; null before the one and after
// the other.
TLanguage* Language = nullptr;

namespace {

const QString kModule = QStringLiteral("Language");

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The first two letters of a language name or code, A to Z lower-cased.
QString twoLetters(const QString& text) { return text_lowerAZ(text.left(2)); }

QString registryLanguage()
{
    // Any failure while reading the setting counts as no setting, so the locale decides instead.
    try {
        RegistryStore store(RegistryRoot::CurrentUser);
        if (!store.openKeyReadOnly(QStringLiteral("Software\\Sylvar"))) return {};
        return store.readString(QStringLiteral("DefaultLanguage"));
    } catch (...) {
        return {};
    }
}

// Reads the leading decimal number of text; false when there is none or it does not fit an int.
bool leadingNumber(QStringView text, int& number, qsizetype& digits)
{
    digits = 0;
    qint64 value = 0;
    while (digits < text.size() && isDigit(text[digits])) {
        value = value * 10 + (text[digits].unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) return false;
        ++digits;
    }
    if (digits == 0) return false;
    number = int(value);
    return true;
}

// Every "\n" (either case) as CR LF.
QString lineBreaks(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Example: a, backslash, n, b becomes a, CR, LF, b; a backslash at the end or before
        // another character is kept.
        if (text[i] == u'\\' && i + 1 < text.size() && (text[i + 1] == u'n' || text[i + 1] == u'N')) {
            out += QStringLiteral("\r\n");
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

void language_parseTexts(const QString& content, QHash<int, QString>& texts)
{
    // Example: the line "12   Hello\nWorld" stores key 12 as "Hello", CR LF, "World".
    for (const QString& raw : text_splitLines(content)) {
        const QStringView line = strings_trimControlView(raw);
        if (line.isEmpty() || !isDigit(line[0])) continue;
        int number = 0;
        qsizetype digits = 0;
        // A line whose number overflows int is skipped entirely.
        if (!leadingNumber(line, number, digits)) continue;
        // The first line for a number wins, and entries the caller already put in texts are kept.
        if (texts.contains(number)) continue;
        QStringView text = line.mid(digits);
        while (!text.isEmpty() && (text[0] == u' ' || text[0] == u'\t')) text = text.mid(1);
        texts.insert(number, lineBreaks(text));
    }
}

TLanguage::TLanguage(const QString& appName)
    : FAppName(appName.isEmpty() ? platform_programBaseName() : appName)
{
}

void TLanguage::setAppName(const QString& name)
{
    // A name equal under A to Z folding keeps the loaded texts, yet its new spelling is still
    // stored.
    if (!text_sameText(name, FAppName)) dropTexts();
    FAppName = name;
}

void TLanguage::setAppPath(const QString& path)
{
    if (path.trimmed().isEmpty()) {
        FAppPath.clear();
        return;
    }
    QString folder = fileFunc_normalizedFolder(path);
    // A relative path is resolved against the current directory at the time of this call, not at
    // load time.
    if (!fileFunc_isAbsolutePath(folder)) folder = fileFunc_normalizedFolder(QDir::currentPath() + u'/' + folder);
    FAppPath = folder;
}

void TLanguage::dropTexts()
{
    // Resetting the optional makes the next LoadStr read the file again.
    FResTexts.reset();
    FLoadedFile.clear();
}

QString TLanguage::FindFavoredLanguageCode() const
{
    if (!FPresetLanguageCode.isEmpty()) return FPresetLanguageCode;
    const QString fromRegistry = twoLetters(registryLanguage());
    if (!fromRegistry.isEmpty()) return fromRegistry;
    return twoLetters(platform_localeLanguageCode());
}

void TLanguage::PresetLanguageCode(const QString& code)
{
    const QString lower = text_lowerAZ(code);
    // Example: "DE" becomes "de" and is taken; "deu" and a repeat of the current preset are
    // ignored; an empty code clears the preset.
    if (!lower.isEmpty() && (lower.size() != 2 || lower == FPresetLanguageCode)) return;
    // The favoured code is compared before and after, so presetting the code that the registry or
    // locale already gave keeps the texts.
    const QString before = FindFavoredLanguageCode();
    FPresetLanguageCode = lower;
    if (FPresetLanguageCode != before) dropTexts();
}

void TLanguage::loadTexts()
{
    // Emplaced before the search, so a missing or unreadable file still counts as loaded and is
    // not searched for again on every request.
    FResTexts.emplace();
    FLoadedFile.clear();
    const QString folder = FAppPath.trimmed().isEmpty() ? platform_programFolder() : FAppPath;
    const QString stem = (folder.endsWith(u'/') ? folder : folder + u'/') + QStringLiteral("Lng.") + FAppName + u'.';
    QString file = fileFunc_findExistingFile(stem + FindFavoredLanguageCode());
    if (file.isEmpty()) file = fileFunc_findExistingFile(stem + QStringLiteral("EN"));
    if (file.isEmpty()) return;
    try {
        language_parseTexts(text_readFileWithBom(file), *FResTexts);
        FLoadedFile = file;
    } catch (const std::exception& e) {
        // Entries parsed before the failure are discarded, so the file is used whole or not at
        // all, and FLoadedFile stays empty.
        FResTexts->clear();
        debugMessage_write(kModule, 1,
                           QStringLiteral("Language file %1 cannot be read, default texts are used: %2")
                               .arg(file, QString::fromStdString(e.what())));
    }
}

QString TLanguage::LoadStr(int key, const QString& defaultText)
{
    // After this call FResTexts always holds a table, possibly an empty one.
    if (!FResTexts) loadTexts();
    const auto it = FResTexts->constFind(key);
    return it == FResTexts->constEnd() ? defaultText : *it;
}

QString TLanguage::FmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& defaultText)
{
    return FmtLoadStr(key, std::vector<FormatArg>(args), defaultText);
}

QString TLanguage::FmtLoadStr(int key, const std::vector<FormatArg>& args, const QString& defaultText)
{
    const QString text = LoadStr(key, defaultText);
    try {
        return Format(text, args);
    } catch (...) {
        return text;
    }
}

QString TLanguage::TranslateStr(const QString& text)
{
    QString result = text;
    // Every ampersand is removed, not only the first: "&12 Save" becomes "12 Save".
    result.remove(u'&');
    // A caption without a leading digit comes back only without its ampersands, e.g. "&Open" gives
    // "Open".
    if (result.isEmpty() || !isDigit(result[0])) return result;
    int number = 0;
    qsizetype digits = 0;
    if (!leadingNumber(result, number, digits)) {
        // Too long to be a text number: the digits are dropped all the same.
        while (digits < result.size() && isDigit(result[digits])) ++digits;
        return strings_trimControlView(QStringView(result).mid(digits)).toString();
    }
    const QString translated = LoadStr(number, QString());
    // An empty translation counts as none, and the caption's own text after the number is used.
    if (!translated.isEmpty()) return translated;
    return strings_trimControlView(QStringView(result).mid(digits)).toString();
}

void TLanguage::TranslateForm(QObject* obj)
{
    if (!obj) return;
    static const char* const kProperties[] = {"toolTip", "windowTitle", "text", "title", "placeholderText"};
    for (const char* name : kProperties) {
        try {
            // Declared and dynamic properties alike; an object without the property is left alone.
            const QVariant value = obj->property(name);
            // Only string-valued properties are touched; other types and absent properties are
            // skipped.
            if (!value.isValid() || value.metaType().id() != QMetaType::QString) continue;
            const QString current = value.toString();
            if (current.isEmpty()) continue;
            const QString translated = TranslateStr(current);
            if (translated != current) obj->setProperty(name, translated);
        } catch (...) {
        }
    }
    const QObjectList children = obj->children();
    // Children are visited after the object's own properties, depth first.
    for (QObject* child : children) TranslateForm(child);
}

void TLanguage::TranslateProject()
{
    const PlatformWindowHooks& hooks = platform_windowHooks();
    // A window list from the platform hooks takes precedence; the application's children are the
    // fallback.
    if (hooks.topLevelWindows) {
        for (QObject* window : hooks.topLevelWindows()) TranslateForm(window);
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QObjectList children = app->children();
        for (QObject* child : children) TranslateForm(child);
    }
}

QString language_loadStr(int key, const QString& defaultText)
{
    return Language ? Language->LoadStr(key, defaultText) : defaultText;
}

QString language_translateCaption(const QString& caption)
{
    if (Language) return Language->TranslateStr(caption);
    QString result = caption;
    result.remove(u'&');
    qsizetype digits = 0;
    while (digits < result.size() && isDigit(result[digits])) ++digits;
    // The same stripping as TranslateStr, but with no int limit on the number.
    return digits == 0 ? result : strings_trimControlView(QStringView(result).mid(digits)).toString();
}

QString language_fmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& defaultText)
{
    if (Language) return Language->FmtLoadStr(key, args, defaultText);
    try {
        return Format(defaultText, args);
    } catch (...) {
        return defaultText;
    }
}

void language_initialize()
{
    // Deletes an earlier object so that a repeated call does not leak it; texts are then read
    // again lazily.
    delete Language;
    Language = new TLanguage(platform_programBaseName());
}

void language_finalize()
{
    delete Language;
    Language = nullptr;
}
