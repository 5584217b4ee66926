#pragma once
// User-visible texts by number. Every message a user can see is written in the code with a text
// number and a built-in default text; the language object answers with the translation from the
// language file "Lng.<application>.<language code>" (beside the program, or in AppPath), or with the
// default text when there is no file or no entry.
//
// Language file: one text per line, "<number> <text>"; leading and trailing blanks are ignored, a
// line that does not begin with a digit is a comment, "\n" in a text (either case) is a line break
// (CR LF), a number alone defines an empty text, and the first line for a number wins. A byte-order
// mark selects UTF-8 or UTF-16; without one the file is Windows-1252.
//
// The language: the preset code when the application set one, else the first two letters of the
// value "DefaultLanguage" of the settings key "Software\Sylvar", else the user's locale. When no file
// for it exists, the file with the code "EN" is used.

#include <QHash>
#include <QString>
#include <initializer_list>
#include <optional>
#include <vector>

#include "foundation/strings.h"

class QObject;

class TLanguage {
public:
    explicit TLanguage(const QString& appName = QString());

    // Application name: the language file is Lng.<AppName>.<code>. Setting another name (A to Z
    // folded) drops the loaded texts.
    const QString& AppName() const { return FAppName; }
    void setAppName(const QString& name);
    // Folder of the language files; empty means the program's folder. Stored as an absolute folder.
    const QString& AppPath() const { return FAppPath; }
    void setAppPath(const QString& path);
    // The language in effect (FindFavoredLanguageCode).
    QString UsedLanguage() const { return FindFavoredLanguageCode(); }

    // The text with number key, else defaultText. The language file is read at the first request (and
    // again after the texts were dropped); a missing or unreadable file means default texts.
    QString LoadStr(int key, const QString& defaultText);
    // LoadStr used as a format for Format(); when the arguments do not fit the format, the text as it
    // is, unformatted.
    QString FmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& defaultText);
    QString FmtLoadStr(int key, const std::vector<FormatArg>& args, const QString& defaultText);

    // Preset, else registry, else locale: two lower-case letters (empty when none of them gives one).
    QString FindFavoredLanguageCode() const;
    // Sets the preset language (lower-cased). Only an empty code or a two-letter code other than the
    // current preset is taken; when the language in effect changes, the texts are dropped.
    void PresetLanguageCode(const QString& code);

    // Caption translation: "&" removed; a text beginning with a number is the translation of that
    // number when there is a non-empty one, else the text after the number, trimmed.
    QString TranslateStr(const QString& text);
    // Translates the tool tip, title, text and placeholder properties of obj and, recursively, of the
    // objects it owns; a property is written only when its translation differs.
    void TranslateForm(QObject* obj);
    // TranslateForm for every top-level window of the application.
    void TranslateProject();
    void LetterComponent(QObject* obj) { TranslateForm(obj); }
    void LetterProject() { TranslateProject(); }

    // True once the texts have been looked for (the file read or found missing).
    bool textsLoaded() const { return FResTexts.has_value(); }
    // The language file that was read; empty when none.
    const QString& loadedFile() const { return FLoadedFile; }

private:
    void dropTexts();
    void loadTexts();

    QString FAppName;
    QString FAppPath;
    std::optional<QHash<int, QString>> FResTexts;
    QString FPresetLanguageCode;
    QString FLoadedFile;
};

// The process-wide language object: made by foundation_initialize, freed by foundation_finalize.
extern TLanguage* Language;

// LoadStr and FmtLoadStr of the process-wide object; the default text while there is none.
QString language_loadStr(int key, const QString& defaultText);
QString language_fmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& defaultText);
// TranslateStr of the process-wide object; while there is none, the caption without "&" and without
// its leading text number.
QString language_translateCaption(const QString& caption);

// Parses the lines of a language file into texts (the rules above); existing numbers are kept.
void language_parseTexts(const QString& content, QHash<int, QString>& texts);

void language_initialize();
void language_finalize();
