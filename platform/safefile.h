#pragma once
// Files in places that other users may write to (temporary, log and trace folders, a geodatabase
// folder): opened without following a symbolic link at the path, closed on exec, and created for
// the user alone (mode 0600) unless the caller gives other permissions. Every call is repeated when
// a signal interrupts it. A failing call leaves its errno value in error().
//
// Typical use:
//     SafeFile f(path, SafeFileMode::CreateNew);
//     if (!f || !f.writeAll(bytes) || !f.close()) ... f.errorText() says why

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class SafeFileMode {
    CreateNew,      // a new file for writing; refused when anything is at the path, a link included
    Append,         // appends to the file, made when missing
    AppendExisting, // appends to the file, which must exist
    Replace,        // a file for writing, made when missing and emptied when present
    Read,           // reads an existing file
};

class SafeFile {
public:
    SafeFile() = default;
    SafeFile(const QString& path, SafeFileMode mode, unsigned permissions = 0600) { open(path, mode, permissions); }
    ~SafeFile() { close(); }
    SafeFile(SafeFile&& other) noexcept : m_fd(other.m_fd), m_error(other.m_error) { other.m_fd = -1; }
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Closes a file held, then opens path; false when that fails. permissions apply to a file made.
    bool open(const QString& path, SafeFileMode mode, unsigned permissions = 0600);
    bool isOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return isOpen(); }
    // The file descriptor (-1 when closed); the object keeps owning it.
    int handle() const { return m_fd; }

    // Writes every byte, continuing after partial writes; false when the file refuses one.
    bool writeAll(const char* data, qsizetype size);
    bool writeAll(const QByteArray& bytes) { return writeAll(bytes.constData(), bytes.size()); }
    // Reads up to size bytes: the number read, 0 at the end of the file, -1 on an error.
    qsizetype read(char* buffer, qsizetype size);
    // Puts what was written on the disk.
    bool sync();
    // Closes the file (nothing to do when closed); false when closing reports an error.
    bool close();

    // errno of the last failing call (0 when none failed) and its text.
    int error() const { return m_error; }
    QString errorText() const;

private:
    bool fail(int error);

    int m_fd = -1;
    int m_error = 0;
};

// The system's text for an errno value.
QString platform_errnoText(int error);
