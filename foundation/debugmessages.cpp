/*
 * Keeps all trace, progress and statistics state in one function-local static and hands messages
 * and progress to the installed callbacks. A function guard raises the nesting depth, so
 * debugMessage_write indents nested messages by ". " per level and counts them against
 * messageLimit. The count restarts when an outermost guard is built. Each guard's destructor adds
 * one use and its elapsed monotonic milliseconds to the statistics. Progress is reported only when
 * the rounded percentage changes, and text at most once per 10 ms.
 */
#include "foundation/debugmessages.h"

#include "platform/clock.h"

#include <QHash>
#include <limits>

namespace {

// nestedCount counts the messages written at depth above zero since the outermost guard began.
// statisticsIndex maps an entry name to its row in statistics.
struct State {
    TDebugMessageProc messageCallback = nullptr;
    TProgressProc progressCallback = nullptr;
    TUserMessageProc userMessageCallback = nullptr;
    int nestingDepth = 0;
    int nestedCount = 0;
    int messageLimit = 50000;
    int progressMax = 0;
    int progressPosition = 0;
    QString progressText;
    qint64 lastTextReportMs = 0;
    TStringList statistics;
    QHash<QString, qsizetype> statisticsIndex;
    TDateTime markedTime = 0;
    bool developerMode = false;
};

State& state()
{
    static State s;
    return s;
}

const QString kIndent = QStringLiteral(". ");

// Appends "name=amount" for a new name and indexes its row; otherwise it parses the text after
// "name=" and adds to it. For example, "m.f.use=2" plus 1 gives "m.f.use=3", and an unparsable
// value counts as 0. The index holds row positions, so rows must never be removed or reordered.
void addToStatistic(State& s, const QString& entryName, qint64 amount)
{
    auto it = s.statisticsIndex.find(entryName);
    if (it == s.statisticsIndex.end()) {
        s.statistics.add(entryName + u'=' + QString::number(amount));
        s.statisticsIndex.insert(entryName, s.statistics.count() - 1);
        return;
    }
    QString& entry = s.statistics[*it];
    bool ok = false;
    const qint64 old = QStringView(entry).mid(entryName.size() + 1).toLongLong(&ok);
    entry = entryName + u'=' + QString::number((ok ? old : 0) + amount);
}

} // namespace

void debugMessage_initialize()
{
    State& s = state();
    // A fresh State also clears the callbacks and the statistics, turns developer mode off and
    // sets the limit back to 50000.
    s = State();
    s.lastTextReportMs = platform_clock().monotonicMs();
}

void debugMessage_write(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    State& s = state();
    const int depth = s.nestingDepth;
    // Top-level messages always pass; nested ones stop once nestedCount reaches messageLimit. At
    // depth 2, "x" reaches the callback as ". . x".
    if (depth == 0 || s.nestedCount < s.messageLimit) {
        if (TDebugMessageProc cb = s.messageCallback) {
            if (depth == 0) {
                cb(moduleName, msgLevel, msgStr);
            } else {
                QString text;
                text.reserve(depth * 2 + msgStr.size());
                for (int i = 0; i < depth; ++i) text += kIndent;
                text += msgStr;
                cb(moduleName, msgLevel, text);
            }
        }
    }
    if (depth > 0) {
        // Past the cap the counter only has to stay at or above the limit: it stops at the largest
        // integer instead of overflowing in a tracing loop that runs for ever.
        if (s.nestedCount < std::numeric_limits<int>::max()) ++s.nestedCount;
        // Fires exactly once, when the count reaches the limit. It calls the callback directly, so
        // the notice is neither indented nor counted.
        if (s.nestedCount == s.messageLimit && s.messageCallback)
            s.messageCallback(QStringLiteral("debugMessage"), 1, QStringLiteral("too many messages, debug is disabled"));
    }
}

void debugMessage_writeError(const QString& moduleName, const QString& msgStr)
{
    debugMessage_write(moduleName, 0, msgStr);
}

void debugMessage_showUserMessage(const QString& msgStr)
{
    // The text also goes to the trace as a level 0 message with no module name, before the user
    // callback blocks until the message is closed.
    debugMessage_write(QString(), 0, msgStr);
    if (TUserMessageProc cb = state().userMessageCallback) cb(msgStr);
}

TDebugFuncGuard::TDebugFuncGuard(const QString& moduleName, int msgLevel, const QString& msgStr)
    : funcModuleName(moduleName), funcMsgLevel(msgLevel), funcMsgStr(msgStr), dtStartTime(dateTime_now()),
      m_startMs(platform_clock().monotonicMs())
{
    State& s = state();
    // The entry message is written before the depth rises, so it appears at the caller's
    // indentation level.
    if (s.nestingDepth == 0) s.nestedCount = 0;
    debugMessage_write(moduleName, msgLevel, msgStr);
    ++s.nestingDepth;
}

TDebugFuncGuard::~TDebugFuncGuard()
{
    // The statistics key uses the message up to its first blank: module "db" with "open table x"
    // gives "db.open".
    const qsizetype blank = funcMsgStr.indexOf(u' ');
    const QString key = funcModuleName + u'.' + (blank < 0 ? funcMsgStr : funcMsgStr.left(blank));
    const qint64 elapsed = platform_clock().monotonicMs() - m_startMs;
    debugMessage_addFuncStatistics(key, elapsed);
    --state().nestingDepth;
}

void debugMessage_createFuncGuard(const QString& moduleName, int msgLevel, const QString& msgStr,
                                  IDebugFuncGuard& guard)
{
    // Releasing first runs the old guard's destructor, lowering the depth and recording its
    // statistics, before the new guard is built. Otherwise the new guard would start one level too
    // deep.
    guard.reset();
    guard = std::make_shared<TDebugFuncGuard>(moduleName, msgLevel, msgStr);
}

IDebugFuncGuard debugMessage_createFuncGuard(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    return std::make_shared<TDebugFuncGuard>(moduleName, msgLevel, msgStr);
}

void debugMessage_addFuncStatistics(const QString& name, qint64 ms)
{
    State& s = state();
    addToStatistic(s, name + QStringLiteral(".use"), 1);
    addToStatistic(s, name + QStringLiteral(".time"), ms);
}

TStringList debugMessage_statistics() { return state().statistics; }

void debugMessage_setMessageCallback(TDebugMessageProc callback) { state().messageCallback = callback; }
void debugMessage_setProgressCallback(TProgressProc callback) { state().progressCallback = callback; }
void debugMessage_setUserMessageCallback(TUserMessageProc callback) { state().userMessageCallback = callback; }
TDebugMessageProc debugMessage_messageCallback() { return state().messageCallback; }
TProgressProc debugMessage_progressCallback() { return state().progressCallback; }

int debugMessage_percent(qint64 position, qint64 max)
{
    // Halves round to even. Position 5 of max 8 gives 500/8 = 62 rest 4; twice the rest equals max
    // and 62 is even, so the result is 62. Position 3 gives 37 rest 4, and odd 37 becomes 38.
    if (max < 1) return 0;
    // position * 100 / max, rounded to the nearest with halves to even, in exact integer arithmetic
    // wide enough that no position overflows.
    const __int128 num = __int128(position) * 100;
    __int128 q = num / max;
    __int128 r = num % max;
    // Truncating division leaves a negative rest for a negative position. For -1 of 8, q = -12 and
    // r = -4 become -13 and 4, and the halfway case then rounds to -12.
    if (r < 0) {
        r += max;
        --q;
    }
    const __int128 twice = 2 * r;
    if (twice > max || (twice == max && (q & 1))) ++q;
    if (q > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (q < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(q);
}

void debugMessage_setProgressMax(int max) { state().progressMax = max; }

void debugMessage_setProgressPosition(int position)
{
    State& s = state();
    const int old = s.progressPosition;
    s.progressPosition = position;
    // Only a change of the whole percentage reports: with max 1000, positions 1 to 4 all round to
    // 0 and stay silent.
    if (s.progressCallback && s.progressMax > 0) {
        const int now = debugMessage_percent(position, s.progressMax);
        if (now != debugMessage_percent(old, s.progressMax)) s.progressCallback(now, s.progressText);
    }
}

void debugMessage_setProgressText(const QString& text)
{
    State& s = state();
    s.progressText = text;
    const qint64 nowMs = platform_clock().monotonicMs();
    // The text is always stored but reported only more than 10 ms after the last report; a text
    // skipped here is not reported later on its own.
    if (nowMs - s.lastTextReportMs > 10) {
        s.lastTextReportMs = nowMs;
        if (s.progressCallback) s.progressCallback(debugMessage_percent(s.progressPosition, s.progressMax), text);
    }
}

int debugMessage_progressMax() { return state().progressMax; }
int debugMessage_progressPosition() { return state().progressPosition; }
QString debugMessage_progressText() { return state().progressText; }

void debugMessage_markTime() { state().markedTime = dateTime_now(); }
TDateTime debugMessage_markedTime() { return state().markedTime; }

int debugMessage_nestingDepth() { return state().nestingDepth; }
int debugMessage_nestedMessageCount() { return state().nestedCount; }
int debugMessage_messageLimit() { return state().messageLimit; }
void debugMessage_setMessageLimit(int limit) { state().messageLimit = limit; }

bool debugMessage_isDeveloperMode() { return state().developerMode; }
void debugMessage_setDeveloperMode(bool on) { state().developerMode = on; }
