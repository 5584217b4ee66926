#include "platform/filerewrite.h"

#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

// A program killed while it changed the file leaves its lock file behind: the next change takes the
// lock over (its process is gone) and is made on the file as the killed program left it, whole.
TEST(FileRewrite, ALockLeftByAKilledProgramIsTakenOver)
{
    TestDir dir;
    const QString file = dir.write(QStringLiteral("Inspex.ini"), "a=1\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the lock and ends at once, as a kill would: the lock is never given back.
        QLockFile lock(file + QStringLiteral(".lock"));
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(file + QStringLiteral(".lock")));
    QString error;
    EXPECT_TRUE(platform_rewriteFile(file, [](QByteArray& bytes) {
        bytes += "b=2\r\n";
        return true;
    }, &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(file), "a=1\r\nb=2\r\n");
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".lock")));
}

// A program killed right after it made the lock file, before it wrote itself into it, leaves an empty
// lock that names no process: the next change takes it over at once (not after the lock's stale time),
// and one that has the lock written by a live process still waits for it.
TEST(FileRewrite, AnEmptyLockLeftByAKilledProgramIsTakenOverAtOnce)
{
    TestDir dir;
    const QString file = dir.write(QStringLiteral("a.rest"), "a=1\r\n");
    dir.write(QStringLiteral("a.rest.lock"), QByteArray());
    QElapsedTimer clock;
    clock.start();
    QString error;
    EXPECT_TRUE(platform_rewriteFile(
        file,
        [](QByteArray& bytes) {
            bytes += "b=2\r\n";
            return true;
        },
        &error))
        << error.toStdString();
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(readFileBytes(file), "a=1\r\nb=2\r\n");
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".lock")));
    // A lock held by this process (a live one) is not taken: the change fails after its wait.
    QLockFile held(file + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_FALSE(platform_rewriteFile(
        file, [](QByteArray&) { return true; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Another program holds it"))) << error.toStdString();
    EXPECT_EQ(readFileBytes(file), "a=1\r\nb=2\r\n");
}
