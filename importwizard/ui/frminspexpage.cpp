/*
 * Builds the frame that every wizard page shares and routes its buttons to the wizard. The
 * constructor lays out the fixed-size window, the white panel with badge, heading and explanation,
 * and the three buttons. Only "Weiter >" is wrapped by inspexPage_runGuarded, so an exception from
 * a page's checks or work is traced instead of leaving the slot. nextClicked runs checkBeforeNext,
 * lets the wizard change pages, then calls afterNext unless the wizard is exiting. showEvent draws
 * the badge, sets the focus and adds the edition suffix before it calls the page's own pageShown
 * hook.
 */
#include "importwizard/ui/frminspexpage.h"

#include "foundation/debugmessages.h"
#include "importwizard/ui/inspexwizard.h"
#include "importwizard/ui/stepbadge.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>

// True only when work returned normally. A std::exception and any other thrown value are both
// caught and traced under what: for example, what "Weiter" and message "x" are traced as "Weiter:
// x".
bool inspexPage_runGuarded(const QString& what, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        debugMessage_writeError(QStringLiteral("Inspex"), what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        debugMessage_writeError(QStringLiteral("Inspex"), what + QStringLiteral(": unbekannter Fehler"));
    }
    return false;
}

void inspexPage_appendVortaSuffix(QWidget* window)
{
    // A null window is ignored. showEvent calls this at every showing, so the check for the marker
    // word is what keeps the suffix from being appended a second time.
    if (!window || window->windowTitle().contains(QStringLiteral("VORTA")))
        return;
    window->setWindowTitle(window->windowTitle() + QString::fromUtf16(kInspexVortaSuffix));
}

TfrmInspexPage::TfrmInspexPage(InspexWizard& wizard, const QString& pageName, int badgeNumber,
                               const QString& heading, const QString& explanation,
                               const InspexPageButtons& buttons)
    : QWidget(nullptr, Qt::Window), m_wizard(wizard), m_pageName(pageName), m_badgeNumber(badgeNumber)
{
    setObjectName(QStringLiteral("frmInspex") + pageName);
    setWindowTitle(QString::fromUtf16(kInspexCaption));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(kClientWidth, kClientHeight);
    // primaryScreen can return null, and the window then keeps its default position. Otherwise
    // half the fixed client size is subtracted from the centre of the available area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The panel covers the top kPanelHeight rows, and the button row at kButtonTop lies below it
    // on the window itself.
    Panel1->setGeometry(0, 0, kClientWidth, kPanelHeight);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(panelPalette);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(28, 21, 36, 35);

    lblHeading = new QLabel(heading, Panel1);
    lblHeading->setObjectName(QStringLiteral("lblHeading"));
    QFont headingFont(QStringLiteral("MS Sans Serif"));
    headingFont.setPixelSize(13);
    headingFont.setBold(true);
    lblHeading->setFont(headingFont);
    lblHeading->move(96, 32);
    lblHeading->adjustSize();

    memoText = new QPlainTextEdit(explanation, Panel1);
    memoText->setObjectName(QStringLiteral("memoText"));
    memoText->setReadOnly(true);
    memoText->setFrameShape(QFrame::NoFrame);
    memoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoText->setFocusPolicy(Qt::NoFocus);
    memoText->setGeometry(96, 56, 377, 48);
    memoText->setVisible(!explanation.isEmpty());

    // All three buttons share the row kButtonTop and the size kButtonWidth x kButtonHeight; only
    // their x differs.
    auto makeButton = [this](const QString& name, const QString& text, int x) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setGeometry(x, kButtonTop, kButtonWidth, kButtonHeight);
        // The focused button answers Enter as well as the space bar, as in Qt's dialogs.
        button->setAutoDefault(true);
        return button;
    };
    btnBack = makeButton(QStringLiteral("btnBack"), QStringLiteral("< Zurück"), kBackX);
    // The caption and x come from the page's InspexPageButtons, since some pages label this button
    // differently or move it by a pixel.
    btnNext = makeButton(QStringLiteral("btnNext"), buttons.nextCaption, buttons.nextX);
    btnCancel = makeButton(QStringLiteral("btnCancel"), QStringLiteral("Abbruch"), kCancelX);
    // Back is shown or hidden, while the other two buttons are only enabled or disabled.
    btnBack->setVisible(buttons.back);
    btnBack->setEnabled(buttons.backEnabled);
    btnNext->setEnabled(buttons.nextEnabled);
    btnCancel->setEnabled(buttons.cancelEnabled);

    // Back and Abbruch call their handlers directly; only the "Weiter >" handler below is guarded
    // against exceptions.
    QObject::connect(btnBack, &QPushButton::clicked, this, [this] { backClicked(); });
    // "Weiter >" runs the page's checks and may start long work (opening the database, loading the
    // transfer).
    QObject::connect(btnNext, &QPushButton::clicked, this,
                     [this] { inspexPage_runGuarded(QStringLiteral("Weiter"), [this] { nextClicked(); }); });
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
}

void TfrmInspexPage::keyPressEvent(QKeyEvent* event)
{
    // "Abbruch" is the Escape button of the page.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (btnCancel->isVisible() && btnCancel->isEnabled())
            btnCancel->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmInspexPage::closeEvent(QCloseEvent* event)
{
    // The close is accepted before the wizard ends the program, so the window does not stay open
    // while the exit runs.
    event->accept();
    m_wizard.exitProgram(0);
}

QWidget* TfrmInspexPage::initialFocus() const { return btnNext; }

void TfrmInspexPage::backClicked() { m_wizard.goBack(this); }

// Order matters: afterNext runs only once the wizard has switched pages. It is skipped when goNext
// left the wizard exiting, because the pages may be going away.
void TfrmInspexPage::nextClicked()
{
    if (!checkBeforeNext())
        return;
    m_wizard.goNext(this);
    if (!m_wizard.isExiting())
        afterNext();
}

void TfrmInspexPage::cancelClicked() { m_wizard.cancel(); }

// The base handler runs first. The badge is redrawn at every showing with the page's number in
// white on blue, and focus goes to initialFocus only when that control exists and is enabled.
void TfrmInspexPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    frmInspex1_drawStepBadge(Image1, QColor(0, 0, 255), QString::number(m_badgeNumber), Qt::white);
    if (QWidget* focus = initialFocus(); focus && focus->isEnabled())
        focus->setFocus();
    // Page 1 appends the suffix in its start-up sequence, after the version.
    if (m_wizard.extendedEdition() && m_pageName != QLatin1String("1"))
        inspexPage_appendVortaSuffix(this);
    // The page's hook comes last, so it sees the frame's badge, focus and caption already in
    // place.
    pageShown();
}
