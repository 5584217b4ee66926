#pragma once
// Helpers shared by the test suites.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <vector>

// GoogleTest shows QString values as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A private temporary folder, removed with the object.
class TestDir {
public:
    TestDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.path() + u'/' + relative; }
    // Writes bytes to a file below the folder, creating missing folders; returns its path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

// Records the trace messages and progress reports of the engine while it lives, and removes its
// callbacks again at the end.
class TraceRecorder {
public:
    struct Message {
        QString module;
        int level;
        QString text;
    };
    struct Progress {
        int percent;
        QString text;
    };

    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<Message> messages;
    std::vector<Progress> progress;

    // True when a message of the module contains text.
    bool contains(const QString& module, const QString& text) const;
    void clear();
};

QByteArray readFileBytes(const QString& path);
