/*
 * Builds the port form once, fills it from the link's settings and writes them back only on
 * "Exit". The controls have fixed places on a canvas inside a scroll area, so a smaller window
 * scrolls instead of cutting them off. The link is held by reference and must outlive the window.
 */
#include "commswindow.h"

#include "guarded.h"
#include "linesettings.h"
#include "pushbutton.h"
#include "programfont.h"
#include "seriallink.h"
#include "textconversion.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Turns the parity letter into the number OpenComm takes; a letter other than E or O counts as no
// parity, as does the fixed "N".
std::int32_t parityCode(const std::string& letter)
{
    if (letter == "E")
        return 1;
    if (letter == "O")
        return 2;
    return 0;
}

} // namespace

CommsWindow::CommsWindow(SerialLink& link, QWidget* parent) : QWidget(parent, Qt::Window), m_link(link)
{
    setWindowTitle(QStringLiteral("Comms Setup"));
    // Without this, the window would count among those whose closing decides when Qt ends the
    // program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(programFont());

    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    canvas->setFixedSize(kClientSize);
    auto* group = new QGroupBox(QStringLiteral("Comms"), canvas);
    group->setGeometry(16, 16, 153, 105);
    m_activate = new QCheckBox(QStringLiteral("Activate"), group);
    m_activate->setGeometry(16, 24, 113, 17);
    m_activate->setLayoutDirection(Qt::RightToLeft); // the caption stands left of the box
    auto* portLabel = new QLabel(QStringLiteral("Comm Port"), group);
    // At least 51 pixels, more when the font needs it: a hint of 44 gives 51, one of 54 stays 54.
    portLabel->setGeometry(16, 56, std::max(51, portLabel->sizeHint().width()), 13);
    m_portBox = new QComboBox(group);
    m_portBox->setGeometry(72, 56, 65, 21);
    m_portBox->setEditable(true);
    // A typed port number is used as it stands but does not join the list of 1 to 10.
    m_portBox->setInsertPolicy(QComboBox::NoInsert);
    m_exitButton = new PushButton(QStringLiteral("Exit"), canvas);
    m_exitButton->setGeometry(184, 64, 73, 25);
    scroller->setWidget(canvas);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
    resize(kClientSize);
    move(kPosition);

    m_activate->setObjectName(QStringLiteral("ChkPort"));
    m_portBox->setObjectName(QStringLiteral("ComboBox1"));
    m_exitButton->setObjectName(QStringLiteral("CmdExit"));
    setTabOrder(m_portBox, m_activate);
    setTabOrder(m_activate, m_exitButton);
    connect(m_exitButton, &QPushButton::clicked, this, [this] { runGuarded([this] { applySettings(); }); });

    // FormCreate
    m_activate->setChecked(m_link.settings().PortActive);
    m_portBox->clear();
    for (int port = 1; port <= 10; ++port)
        m_portBox->addItem(QString::number(port));
    // Sets the text rather than the selected entry, so a stored number outside the list is shown
    // too.
    m_portBox->setEditText(QString::fromStdString(IntToStr(m_link.settings().PortNumber)));
}

void CommsWindow::showAndRaise()
{
    show();
    raise();
    activateWindow();
}

void CommsWindow::applySettings()
{
    // Released first and synchronously: no tick or second apply can run in the middle of it.
    m_link.CloseComm();
    LinkSettings& settings = m_link.settings();
    // If the text is not a number, the error leaves here: the link is already closed, the old port
    // number is kept and the window stays open.
    settings.PortNumber = StrToInt(m_portBox->currentText().toStdString());
    settings.Baud = kLineBaud;
    settings.DataBits = kLineDataBits;
    settings.ParityLetter = 'N';
    settings.StopBitCount = kLineStopBits;
    // The port is configured even without the tick; only PortActivate depends on it.
    m_link.OpenComm(settings.PortNumber, kLineBufferSize, kLineBufferSize, settings.Baud, settings.DataBits,
                    parityCode(settings.ParityLetter), settings.StopBitCount);
    if (m_activate->isChecked())
        m_link.PortActivate();
    else
        settings.PortActive = false;
    hide();
}

void CommsWindow::closeEvent(QCloseEvent* event)
{
    // The close button only hides the window; nothing is applied.
    event->accept();
    hide();
}
