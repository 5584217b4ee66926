#pragma once
// Helpers shared by the test suites.

#include "foundation/stringlist.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

// GoogleTest shows QString values as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A private temporary folder, removed with the object: in the process's temporary folder, or in the
// folder given.
class TestDir {
public:
    TestDir();
    explicit TestDir(const QString& parent);
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.path() + u'/' + relative; }
    // Writes bytes to a file below the folder, creating missing folders; returns its path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

// Records the trace messages and progress reports of the engine while it lives, and removes its
// callbacks again at the end. A recorder made while another lives takes over until it ends; then the
// other records again.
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

private:
    TraceRecorder* m_previous;
};

// The user's configuration folder of a test program (XDG_CONFIG_HOME) while the object lives: a folder of
// its own, removed at the end, so that nothing a test keeps of the user (the records of runs, the rests
// kept at hand) reaches the real one. A child process of the test (INSPEX_TEST_CONFIG_HOME set) keeps its
// parent's; a test may still name a folder of its own with ScopedEnv.
class PrivateConfigHome {
public:
    PrivateConfigHome();
    ~PrivateConfigHome();
    PrivateConfigHome(const PrivateConfigHome&) = delete;
    PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

private:
    QString m_folder;
};

// Sets an environment variable, or removes it, for the life of the object, and then puts back what was
// there before: the old value, or no variable at all. A text value is set in the local 8-bit encoding;
// an empty one sets the variable empty.
//
//     ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
//     ScopedEnv noPassword{"PGPASSWORD", ScopedEnv::unset};
class ScopedEnv {
public:
    struct Unset {};
    static constexpr Unset unset{};

    ScopedEnv(const char* name, const QString& value);
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const QByteArray& value);
    ScopedEnv(const char* name, Unset);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    explicit ScopedEnv(const char* name);

    QByteArray m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// Sets the process's file mode mask for the life of the object (children started meanwhile take it
// over), so that the permissions a file gets are the ones a test means.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) { }
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// Puts a locale whose decimal separator is a comma (German) in force for the C library's number
// texts (LC_NUMERIC) while it lives, as a program started in such a locale has it; then the locale
// in force before. The locale is built once per process with localedef into a private folder, so that
// the machine needs none installed; ok() tells whether it is in force, error() why not.
//
//     DecimalCommaLocale comma;
//     ASSERT_TRUE(comma.ok()) << comma.error();
class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    QByteArray m_previous;
    QString m_error;
};

// The text with every decimal point between two digits written as the decimal separator in force: a
// number text as the program formats it for its user (the separator comes from the locale at
// start-up), so that a test of such a text holds on a machine set to German too.
QString withDecimalSeparator(QString text);

// A case whose table of inputs takes minutes on a busy machine runs as kTableParts cases, one per part
// of the table, so that CTest's shards of the suite share the table out and none of them comes near its
// time limit: a value-parameterized case over testing::Range(0, kTableParts) whose part p takes the
// rows r with r % kTableParts == p.
//
//     class AlkisTestInParts : public AlkisTest, public testing::WithParamInterface<int> { };
//     INSTANTIATE_TEST_SUITE_P(Parts, AlkisTestInParts, testing::Range(0, kTableParts));
constexpr int kTableParts = 4;

QByteArray readFileBytes(const QString& path);

// An XML document of depth nested elements "<e>...</e>" and nothing else.
QString xmlNestedElements(int depth);

// Short spellings for tests of text: q(u"Grösse") is the QString of a UTF-16 literal, u8 turns a text
// or a string list into std::string values that GoogleTest compares and prints readably. A test file
// takes them with `using testtext::q; using testtext::u8;`.
namespace testtext {
inline QString q(const char16_t* s) { return QString::fromUtf16(s); }
inline std::string u8(const QString& s) { return s.toStdString(); }
std::vector<std::string> u8(const TStringList& list);
} // namespace testtext
