/*
 * Places the widgets at fixed pixel positions and carries calls both ways between them and the
 * page and player given to bind(). The constructor builds the menu, then the controls, and chains
 * the keyboard focus last, as that needs the controls' pointers. Until bind() has run, only Exit
 * and Comms among the menu entries are connected. Afterwards a control event runs its operation
 * inside runGuarded(), and the overridden view methods let operations read and write the widgets.
 * Grid rows and box numbers count from 1, while the arrays of widgets count from 0.
 */
#include "mainwindow.h"

#include "guarded.h"
#include "nosettingsfiles.h"
#include "pushbutton.h"
#include "programfont.h"
#include "sequencefile.h"
#include "sequenceplayer.h"
#include "steppage.h"
#include "stringgrid.h"
#include "textconversion.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>

namespace {

// Data rows on a page. The widget arrays hold 20 entries, the step grid is made with 21 rows, its
// header included, and setFocusOrder() counts to 20, so all of them change together.
constexpr int kRows = 20;
constexpr int kBandTop = 82;
// Equals StringGrid's row height plus its line, 24 + 1, so the boxes and buttons beside the grid
// stay level with its rows.
constexpr int kBandHeight = 25;

// Rows count from 1: row 1 gives 82 and row 20 gives 82 + 25 * 19 = 557.
int bandTop(int row) { return kBandTop + kBandHeight * (row - 1); }

template <typename Widget>
Widget* place(Widget* widget, int left, int top, int width, int height, const QString& name = QString())
{
    widget->setGeometry(left, top, width, height);
    widget->setObjectName(name);
    return widget;
}

QLabel* label(const QString& text, QWidget* parent, int left, int top, int width, int height)
{
    auto* caption = new QLabel(text, parent);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label grows to its text, keeping its place, where this font is wider than the layout's.
    return place(caption, left, top, std::max(width, caption->sizeHint().width()), height);
}

QLineEdit* editBox(const QString& name, const QString& text, QWidget* parent, int left, int top)
{
    return place(new QLineEdit(text, parent), left, top, 41, 21, name);
}

PushButton* button(const QString& name, const QString& caption, QWidget* parent, int left, int top, int width)
{
    return place(new PushButton(caption, parent), left, top, width, 25, name);
}

QString fromCore(const std::string& text) { return QString::fromStdString(text); }

std::string decimalSeparatorOfTheUser() { return QLocale::system().decimalPoint().toStdString(); }

} // namespace

std::string MainWindow::decimalSeparator()
{
    return decimalSeparatorOfTheUser();
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // The program stores no settings: its file dialogs remember only what was chosen this run.
    keepNoSettingsFiles();
    setWindowTitle(QStringLiteral("Sequora"));
    setFont(programFont());

    // Comes before the resize below, which asks the menu bar for its height and so needs the
    // entries in it.
    buildMenu();
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(false);
    // Has no parent yet; setWidget() hands it to the scroll area, which then deletes it with its
    // controls.
    auto* canvas = new QWidget;
    canvas->setFixedSize(kClientSize);
    buildControls(canvas);
    scroller->setWidget(canvas);
    setCentralWidget(scroller);
    setFocusOrder();
    resize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenu()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    m_newAction = file->addAction(QStringLiteral("New"));
    m_loadAction = file->addAction(QStringLiteral("Load"));
    m_saveAction = file->addAction(QStringLiteral("Save"));
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &QWidget::close);
    connect(menuBar()->addAction(QStringLiteral("Comms")), &QAction::triggered, this, &MainWindow::commsRequested);
}

// Coordinates count from the parent, so the choice of parent matters: the repeat box at 720, 24 in
// the group box at 64, 24 appears at 784, 48 on the canvas, while the period boxes are placed on
// the canvas directly.
void MainWindow::buildControls(QWidget* canvas)
{
    // Created back to front: the group boxes lie behind the controls placed over them.
    auto* editing = place(new QGroupBox(canvas), 64, 24, 769, 577);
    auto* status = place(new QGroupBox(canvas), 64, 608, 769, 73);

    label(QStringLiteral("Device"), canvas, 848, 32, 34, 13);
    m_deviceBox = place(new QComboBox(canvas), 848, 48, 81, 21, QStringLiteral("ComboBox1"));
    m_deviceBox->setEditable(true);
    m_deviceBox->setInsertPolicy(QComboBox::NoInsert);
    // Works only once the box is editable, as the text goes to the line edit that setEditable()
    // creates.
    m_deviceBox->setEditText(QStringLiteral("QRX-508"));

    label(QStringLiteral("Relay"), editing, 328, 16, 27, 13);
    label(QStringLiteral("Period"), editing, 616, 16, 30, 13);
    label(QStringLiteral("(0.1Sec)"), editing, 616, 32, 40, 13);
    label(QStringLiteral("Repeats"), editing, 672, 24, 40, 13);
    m_repeatBox = editBox(QStringLiteral("TxtRepeat"), QStringLiteral("0"), editing, 720, 24);

    const QList<int> stepWidths{64, 64, 64, 64, 64, 64, 64, 64, 69};
    m_stepGrid = place(new StringGrid(9, 21, stepWidths, StringGrid::Toggling::On, canvas), 80, 56, 593, 529,
                       QStringLiteral("StringGrid1"));
    for (int row = 1; row <= kRows; ++row) {
        const auto index = static_cast<std::size_t>(row - 1);
        // The first box sits at 80, two pixels above its band; from the second, at 107, they
        // follow bandTop().
        m_periodBoxes[index] = editBox(QStringLiteral("TxtPer%1").arg(row), QStringLiteral("0.0"), canvas, 680,
                                       row == 1 ? 80 : bandTop(row));
        m_allButtons[index] = button(QStringLiteral("All%1").arg(row), QStringLiteral("All"), canvas, 728, bandTop(row), 41);
        m_noneButtons[index] =
            button(QStringLiteral("None%1").arg(row), QStringLiteral("None"), canvas, 776, bandTop(row), 41);
    }
    m_nextButton = button(QStringLiteral("CmdNext"), QStringLiteral("Next"), canvas, 848, 88, 65);
    m_prevButton = button(QStringLiteral("CmdPrev"), QStringLiteral("Previous"), canvas, 848, 128, 65);
    m_insertButton = button(QStringLiteral("CmdInsert"), QStringLiteral("Insert"), canvas, 848, 168, 65);
    m_deleteButton = button(QStringLiteral("CmdDelete"), QStringLiteral("Delete"), canvas, 848, 208, 65);
    m_startButton = button(QStringLiteral("CmdStart"), QStringLiteral("Start"), canvas, 848, 248, 65);
    m_stopButton = button(QStringLiteral("CmdStop"), QStringLiteral("Stop"), canvas, 848, 288, 65);

    label(QStringLiteral("Time"), status, 616, 16, 23, 13);
    label(QStringLiteral("Repeats"), status, 680, 16, 40, 13);
    m_passCountBox = editBox(QStringLiteral("TxtNoRepeats"), QStringLiteral("0.0"), status, 680, 36);
    // The single width serves all nine columns, as StringGrid falls back to the first entry. With
    // toggling off this grid emits no cellSelecting().
    m_statusGrid = place(new StringGrid(9, 2, {64}, StringGrid::Toggling::Off, canvas), 80, 616, 593, 57,
                         QStringLiteral("StringGrid2"));
    m_timeLeftBox = editBox(QStringLiteral("TxtBox101"), QStringLiteral("0.0"), canvas, 680, 645);
}

void MainWindow::setFocusOrder()
{
    QList<QWidget*> order{m_deviceBox, m_stepGrid};
    for (std::size_t i = 0; i < 5; ++i)
        order.append(m_allButtons[i]);
    // The first None button comes between the fifth and sixth All buttons, so the None loop below
    // starts at index 1 to list each button once.
    order.append(m_noneButtons[0]);
    for (std::size_t i = 5; i < 20; ++i)
        order.append(m_allButtons[i]);
    for (QLineEdit* box : m_periodBoxes)
        order.append(box);
    for (std::size_t i = 1; i < 20; ++i)
        order.append(m_noneButtons[i]);
    order << m_nextButton << m_prevButton << m_insertButton << m_deleteButton << m_startButton << m_stopButton
          << m_repeatBox << m_statusGrid << m_timeLeftBox << m_passCountBox;
    // Goes front to back because each call places the second widget right after the first; another
    // order could break links already made.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Meant to be called once: a second call would connect every control again, and one click would
// then run its operation twice. The lambdas hold references to page and player, not copies.
void MainWindow::bind(StepPage& page, SequencePlayer& player)
{
    connect(m_newAction, &QAction::triggered, this, [&page] { runGuarded([&] { page.ClearSteps(); }); });
    connect(m_loadAction, &QAction::triggered, this,
            [this, &page, &player] { runGuarded([&] { LoadSequence(page, *this, player.RepeatTarget()); }); });
    connect(m_saveAction, &QAction::triggered, this,
            [this, &page, &player] { runGuarded([&] { SaveSequence(page, *this, player.RepeatTarget()); }); });
    connect(m_stepGrid, &StringGrid::cellSelecting, this,
            [&page](int column, int row) { runGuarded([&] { page.ToggleRelay(column, row); }); });
    for (int row = 1; row <= kRows; ++row) {
        const auto index = static_cast<std::size_t>(row - 1);
        // Captures row by value, since the loop variable is gone when the button is clicked.
        connect(m_allButtons[index], &QPushButton::clicked, this,
                [&page, row] { runGuarded([&] { page.SetStepAll(row); }); });
        connect(m_noneButtons[index], &QPushButton::clicked, this,
                [&page, row] { runGuarded([&] { page.SetStepNone(row); }); });
    }
    connect(m_nextButton, &QPushButton::clicked, this, [&page] { runGuarded([&] { page.NextPage(); }); });
    connect(m_prevButton, &QPushButton::clicked, this, [&page] { runGuarded([&] { page.PrevPage(); }); });
    connect(m_insertButton, &QPushButton::clicked, this, [&page] { runGuarded([&] { page.InsertStep(); }); });
    connect(m_deleteButton, &QPushButton::clicked, this, [&page] { runGuarded([&] { page.DeleteStep(); }); });
    connect(m_startButton, &QPushButton::clicked, this,
            [this, &player] { runGuarded([&] { player.StartSequence(RepeatText()); }); });
    connect(m_stopButton, &QPushButton::clicked, this, [&player] { runGuarded([&] { player.StopSequence(); }); });
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Later showings, such as after hiding, keep the size and place the window has by then.
    if (m_placed)
        return;
    m_placed = true;
    // Outer size as the layout gives it where the window manager tells its frame, then centred.
    if (QWindow* window = windowHandle()) {
        const QMargins frame = window->frameMargins();
        // resize() sets the area inside the frame. A frame of 8 pixels at the left, right and
        // bottom and 39 at the top gives 997 - 16 = 981 by 736 - 47 = 689, menu bar included.
        // Without known margins the constructor's size stays.
        if (!frame.isNull())
            resize(kOuterSize.width() - frame.left() - frame.right(), kOuterSize.height() - frame.top() - frame.bottom());
    }
    if (QScreen* screen = this->screen()) {
        QRect outer = frameGeometry();
        outer.moveCenter(screen->availableGeometry().center());
        move(outer.topLeft());
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program at once, also while the Comms window is shown.
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::SetPageCell(int column, int row, const std::string& text)
{
    m_stepGrid->setCellText(column, row, fromCore(text));
}

void MainWindow::SetPageFontBlack()
{
    m_stepGrid->setFontBlack();
}

// Boxes count from 1. For 0 the index wraps to a huge value, so at() throws std::out_of_range, as
// it does for 21.
std::string MainWindow::GetPeriodText(int box) const
{
    return m_periodBoxes.at(static_cast<std::size_t>(box - 1))->text().toStdString();
}

void MainWindow::SetPeriodText(int box, const std::string& text)
{
    m_periodBoxes.at(static_cast<std::size_t>(box - 1))->setText(fromCore(text));
}

// Cancelling returns defaultText, so the caller can't tell it from accepting the text unchanged.
// exec() runs an event loop of its own, so timer ticks can still arrive while the box is open.
std::string MainWindow::AskText(const std::string& caption, const std::string& prompt, const std::string& defaultText)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(fromCore(caption));
    dialog.setLabelText(fromCore(prompt));
    dialog.setTextValue(fromCore(defaultText));
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return defaultText;
    return dialog.textValue().toStdString();
}

void MainWindow::SetStatusCell(int column, int row, const std::string& text)
{
    m_statusGrid->setCellText(column, row, fromCore(text));
}

void MainWindow::SetStatusFontBlack()
{
    m_statusGrid->setFontBlack();
}

void MainWindow::SetTimeLeftText(const std::string& text)
{
    m_timeLeftBox->setText(fromCore(text));
}

void MainWindow::SetPassCountText(const std::string& text)
{
    m_passCountBox->setText(fromCore(text));
}

// lastChosen is read for the starting place and written only when a name is accepted; cancelling
// leaves it as it was and gives nullopt. Loading and saving pass different members, so each dialog
// remembers its own name.
std::optional<std::string> MainWindow::askFileName(bool forSaving, QString& lastChosen)
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog takes a name that does not exist; opening it then reports the error.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Always handed its start: the last name chosen in this dialog during this run.
    dialog.setDirectory(lastChosen.isEmpty() ? QDir::currentPath() : QFileInfo(lastChosen).absolutePath());
    if (!lastChosen.isEmpty())
        dialog.selectFile(lastChosen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    lastChosen = dialog.selectedFiles().constFirst();
    // Unlike the other texts, a name gets the encoding Qt uses for file names, which need not be
    // UTF-8.
    return QFile::encodeName(lastChosen).toStdString();
}

std::optional<std::string> MainWindow::AskLoadFileName()
{
    return askFileName(false, m_lastLoadName);
}

std::optional<std::string> MainWindow::AskSaveFileName()
{
    return askFileName(true, m_lastSaveName);
}

std::string MainWindow::RepeatText() const
{
    return m_repeatBox->text().toStdString();
}

void MainWindow::ShowRepeatValue(const std::string& text)
{
    m_repeatBox->setText(fromCore(text));
}
