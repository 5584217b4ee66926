#pragma once
// The settings store that takes the place of the Windows registry: keys (paths of names separated by
// "\" or "/") holding named values, one store per root in one text file under the user's
// configuration folder:
//     <config>/kaveno/hkcu.ini   (the current user's keys)
//     <config>/kaveno/hklm.ini   (the machine's keys, as far as this system keeps any)
// Key paths and value names compare with A to Z folded, as the registry does: "SOFTWARE\SYLVAR" and
// "Software\Sylvar" are one key. A key or value keeps the spelling with which it was first written.
// Every change is written to the file at once, through the one change of a file on a fresh whole read
// (platform_rewriteFile: under the file's lock, replaced as a whole only while no other program wrote
// it since that read), and every read sees the file as it is now, so several stores, and several
// programs, share the same keys. A change is made on the file read again, whole: a file that cannot be read
// whole (an open that fails, a read error at any byte) is not written, and the change fails with the
// reason ('Cannot read file "<file>" after byte 4096. Input/output error'). A change that cannot be
// written leaves the file as it was and says why (errorText). After a
// kill or a power cut the file holds the keys from before or from after the change, whole, and
// another reader meanwhile reads one of the two.
//
// A change edits only the lines of the key and value it changes: comments, lines the store does not
// understand (values of kinds it does not know among them), the order of the lines and their bytes
// (Latin-1 or CR LF from an editor) stay as they are. A line that is no UTF-8 is read as Latin-1.
//
// File layout (UTF-8; one section per key, values as the registry exports them):
//     [Software\Sylvar]
//     "DefaultLanguage"="Deutsch"
//     "dialogScale"=dword:00000002
// In a quoted text, \\ \" \n \r and \t stand for backslash, double quote, line feed, carriage return
// and tab.

#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class RegistryRoot { CurrentUser, LocalMachine };
enum class RegistryValueType { None, String, Integer };

class RegistryStore {
public:
    explicit RegistryStore(RegistryRoot root = RegistryRoot::CurrentUser);

    RegistryRoot root() const { return m_root; }
    // The file that holds this root's keys.
    QString fileName() const { return m_fileName; }
    static QString fileNameOf(RegistryRoot root);

    // Makes path (always taken from the root; a leading separator is allowed) the current key.
    // Without create, false when the key does not exist; with create, missing keys (and their parent
    // keys) are made. False also for an empty or invalid path.
    bool openKey(const QString& path, bool create);
    bool openKeyReadOnly(const QString& path) { return openKey(path, false); }
    void closeKey();
    bool hasCurrentKey() const { return m_open; }
    // The current key as first spelt (segments joined with "\").
    QString currentPath() const;

    bool keyExists(const QString& path) const;
    // Removes the key with all its values and sub-keys; true when it existed.
    bool deleteKey(const QString& path);

    // Values of the current key. Without a current key, reads give nothing and writes fail.
    bool valueExists(const QString& name) const;
    RegistryValueType valueType(const QString& name) const;
    // The value as text: a text as it is, an integer in decimal; empty when missing.
    QString readString(const QString& name) const;
    // The value as an integer: an integer as it is, a text holding a decimal integer read as such;
    // def otherwise.
    qint64 readInteger(const QString& name, qint64 def = 0) const;
    bool writeString(const QString& name, const QString& value);
    bool writeInteger(const QString& name, qint32 value);
    bool deleteValue(const QString& name);
    QStringList valueNames() const;
    // Names of the direct sub-keys of the current key.
    QStringList keyNames() const;

    // Splits a key path at "\" and "/", dropping empty segments; empty when a segment is not a valid
    // name (it holds a line break or NUL).
    static QStringList splitKeyPath(const QString& path, bool* ok = nullptr);

    // Why the last change (openKey with create, a write or a delete) failed at the file: the file's
    // name and the reason, e.g. 'Cannot write file "/home/u/.config/kaveno/hkcu.ini". No space left
    // on device'. Empty when it did not, also when it failed for want of a key or a value.
    QString errorText() const { return m_error; }

private:
    RegistryRoot m_root;
    QString m_fileName;
    bool m_open = false;
    QStringList m_segments; // the current key as given
    QString m_error;
};
