#include "widgets/frmlogwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

#include "platform/system.h"
#include "widgets/windowplacement.h"

TfrmLog* frmLog = nullptr;

namespace {

// Design-time geometry: client area 820 x 222; the text box leaves 1 pixel on the right and 30 below;
// the buttons keep their distance to the right and bottom edges.
constexpr int kDesignWidth = 820;
constexpr int kDesignHeight = 222;

} // namespace

TfrmLog::TfrmLog(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmLog"));
    // Captions carry their text numbers in front of the default texts and are shown as stored.
    setWindowTitle(QStringLiteral("10115Log"));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button1 = new QPushButton(QStringLiteral("10116Close"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("10117Clear"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    QObject::connect(Button1, &QPushButton::clicked, this, [this] { close(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Memo1->clear(); });

    // It opens beside the work, and leaves the keyboard where it is.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window && window != windowHandle())
            m_lastActive = window;
    });

    move(64, 489);
    resize(kDesignWidth, kDesignHeight);
    layoutControls();
}

QString TfrmLog::placementName() { return QStringLiteral("Log_") + platform_programBaseName(); }

void TfrmLog::showLine(const QString& line)
{
    try {
        if (isHidden()) {
            m_handBack = QApplication::activeWindow() != nullptr;
            show();
        }
        Memo1->appendPlainText(line);
    } catch (...) {
        // The window must not break the caller's trace.
    }
}

void TfrmLog::layoutControls()
{
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, h);
    Memo1->setGeometry(0, 0, qMax(0, w - (kDesignWidth - 819)), qMax(0, h - (kDesignHeight - 192)));
    Button1->setGeometry(w - (kDesignWidth - 737), h - (kDesignHeight - 196), 75, 25);
    Button2->setGeometry(w - (kDesignWidth - 656), h - (kDesignHeight - 196), 75, 25);
}

bool TfrmLog::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_handBack) {
        // The window system activated the window it was asked to show without: the activation goes
        // back to where the user works.
        m_handBack = false;
        if (m_lastActive && m_lastActive->isVisible())
            m_lastActive->requestActivate();
    } else if (event->type() == QEvent::Paint) {
        // Shown without taking the activation: a later one comes from the user.
        m_handBack = false;
    }
    return QWidget::event(event);
}

void TfrmLog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    windowSettings_loadWindowPos(QString(), placementName(), this, true, false);
}

void TfrmLog::closeEvent(QCloseEvent* event)
{
    windowSettings_saveWindowPos(QString(), placementName(), this);
    // Closing only hides the window; the next line for the user shows it again.
    event->accept();
}

void TfrmLog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TfrmLog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

TfrmLog* frmLog_createWindow()
{
    if (!frmLog) {
        frmLog = new TfrmLog();
        frmLog_setView(frmLog);
    }
    return frmLog;
}

void frmLog_destroyWindow()
{
    if (!frmLog) return;
    if (frmLog_view() == frmLog) frmLog_setView(nullptr);
    delete frmLog;
    frmLog = nullptr;
}
