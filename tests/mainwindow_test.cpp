/*
 * Drives the real main window with simulated clicks, keys and dialog answers, and checks both what
 * the widgets show and the step table and serial port behind them. The fixture builds the program
 * on a recording port and collects error messages in a vector instead of opening a box for each.
 * An action that opens a modal dialog doesn't return until that dialog closes, so a test registers
 * its dialog handler first and triggers the action afterwards. The last part checks that the
 * window's desktop identity agrees with the packaged menu entry.
 */
#include "desktopidentity.h"
#include "errorbox.h"
#include "fakes/casename.h"
#include "fakes/dialogdriver.h"
#include "fakes/recordingserialport.h"
#include "fakes/tempfolder.h"
#include "mainwindow.h"
#include "stringgrid.h"
#include "windowsprogram.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Types a full path into the file dialog's name box and presses its accept button, as a user does.
void typeFileName(QFileDialog* dialog, const QString& path)
{
    // This is the object name inside Qt's own widget dialog; a native platform dialog has no such
    // child, and the assertion below would fail.
    auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameBox, nullptr);
    nameBox->setText(path);
    QTest::keyClick(nameBox, Qt::Key_Return);
}

struct ShownError {
    QString caption;
    QString text;
};

// Members are public because the toggle cases are free functions that reach in through a
// reference. The declaration order matters: the program takes the port, and `window` refers into
// the program.
class MainWindowTest : public testing::Test {
public:
    explicit MainWindowTest(CommandVariant variant = CommandVariant::Decimal)
        : program(variant, port), window(program.mainWindow())
    {
        // An error box would be modal and stop the test until someone closed it, so errors are
        // recorded here instead.
        ErrorBox::setPresenter([this](const QString& caption, const QString& text) { errors.push_back({caption, text}); });
        window.show();
        // Mouse events are aimed at cell positions, so the window has to be on screen and laid out
        // before a test begins.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The presenter holds a pointer to this fixture and is shared by the whole process, so it must
    // go before the fixture does. A later test that wants the real box also depends on it being
    // unset.
    ~MainWindowTest() override { ErrorBox::setPresenter({}); }

    template <typename Widget = QWidget>
    Widget* control(const QString& name)
    {
        auto* widget = window.findChild<Widget*>(name);
        // An unknown name is recorded as a failure and gives null; the test isn't stopped here.
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    StringGrid* grid() { return control<StringGrid>(QStringLiteral("StringGrid1")); }
    QLineEdit* box(const QString& name) { return control<QLineEdit>(name); }
    void click(const QString& name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }
    void choose(const QString& menuEntry)
    {
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == menuEntry) {
                // Triggers the entry without opening its menu. For Load and Save this returns
                // after the file dialog has closed, so the handler that answers the dialog must be
                // registered beforehand.
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no menu entry " << menuEntry.toStdString();
    }

    // Cells are written column first in these tests, while a Qt model index takes the row first.
    // The result is in the viewport's coordinates, which is why mouse events go to the viewport
    // and not to the grid.
    QPoint cellCentre(int column, int row) { return grid()->visualRect(grid()->model()->index(row, column)).center(); }
    void clickCell(int column, int row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {})
    {
        QTest::mouseClick(grid()->viewport(), button, keys, cellCentre(column, row));
    }

    // The relay cells that show "ON".
    std::set<std::pair<int, int>> cellsOn()
    {
        std::set<std::pair<int, int>> on;
        // Row 0 and column 0 hold the headings, so the relay cells start at 1 in both directions.
        for (int row = 1; row <= 20; ++row)
            for (int column = 1; column <= 8; ++column)
                if (grid()->cellText(column, row) == QLatin1String("ON"))
                    on.insert({column, row});
        return on;
    }

    RecordingSerialPort port;
    WindowsProgram program;
    MainWindow& window;
    std::vector<ShownError> errors;
};

TEST_F(MainWindowTest, StartsWithEveryControlInItsPlaceAndState)
{
    EXPECT_EQ(window.windowTitle(), "Sequora");
    struct Place {
        const char* name;
        QRect geometry;
    };
    const Place places[] = {
        {"ComboBox1", {848, 48, 81, 21}},   {"StringGrid1", {80, 56, 593, 529}}, {"TxtPer1", {680, 80, 41, 21}},
        {"TxtPer2", {680, 107, 41, 21}},    {"TxtPer20", {680, 557, 41, 21}},    {"All1", {728, 82, 41, 25}},
        {"None20", {776, 557, 41, 25}},     {"CmdNext", {848, 88, 65, 25}},      {"CmdPrev", {848, 128, 65, 25}},
        {"CmdInsert", {848, 168, 65, 25}},  {"CmdDelete", {848, 208, 65, 25}},   {"CmdStart", {848, 248, 65, 25}},
        {"CmdStop", {848, 288, 65, 25}},    {"TxtRepeat", {720, 24, 41, 21}},    {"StringGrid2", {80, 616, 593, 57}},
        {"TxtBox101", {680, 645, 41, 21}},  {"TxtNoRepeats", {680, 36, 41, 21}},
    };
    for (const Place& place : places)
        EXPECT_EQ(control(place.name)->geometry(), place.geometry) << place.name;
    EXPECT_EQ(control<QComboBox>("ComboBox1")->currentText(), "QRX-508");
    // The box shows a text though its list is empty, so the text is in the edit field and is not a
    // chosen entry.
    EXPECT_EQ(control<QComboBox>("ComboBox1")->count(), 0);
    EXPECT_EQ(box("TxtRepeat")->text(), "0");
    EXPECT_EQ(box("TxtBox101")->text(), "0.0");
    EXPECT_EQ(box("TxtNoRepeats")->text(), "0.0");
    // Step times are right-aligned in eight characters: five blanks and "0.0". The boxes above
    // hold the bare text, so the blanks matter in the comparison.
    EXPECT_EQ(box("TxtPer1")->text(), "     0.0");
    EXPECT_EQ(grid()->cellText(0, 0), "STEP");
    EXPECT_EQ(grid()->cellText(0, 20), "20");
    EXPECT_EQ(grid()->cellText(8, 0), "8");
    EXPECT_TRUE(cellsOn().empty());
    auto* status = control<StringGrid>("StringGrid2");
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 9; ++column)
            EXPECT_EQ(status->cellText(column, row), "");
    EXPECT_EQ(program.link().settings().PortNumber, 1);
    const QList<QAction*> bar = window.menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->text(), "File");
    EXPECT_EQ(bar[1]->text(), "Comms");
    // "Comms" has no menu under it; the bar entry itself is the action.
    EXPECT_EQ(bar[1]->menu(), nullptr);
    QStringList items;
    for (QAction* item : bar[0]->menu()->actions()) {
        items << item->text();
        EXPECT_TRUE(item->shortcut().isEmpty());
    }
    EXPECT_EQ(items, QStringList({"New", "Load", "Save", "Exit"}));
}

// `on` lists the cells, as column and row, that must be on after `act` has run on a fresh window,
// where the current cell is (1, 1) and no cell is on.
struct ToggleCase {
    const char* name;
    std::function<void(MainWindowTest&)> act;
    std::set<std::pair<int, int>> on;
};

// The cases take a MainWindowTest because their type is needed before this class can be declared.
// Casting back to Toggling is valid since the test passes itself, and it would not be for another
// fixture.
class Toggling : public MainWindowTest, public testing::WithParamInterface<ToggleCase> {
public:
    using MainWindowTest::clickCell;
    using MainWindowTest::grid;
    using MainWindowTest::cellCentre;
};

// Declared ahead of the table because its lambdas call them; the bodies follow once the table is
// complete.
void key(MainWindowTest& t, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
// A key press on the grid as it is, without giving it the focus first.
void keyOnly(MainWindowTest& t, Qt::Key key);
void drag(MainWindowTest& t, std::pair<int, int> from, std::pair<int, int> to);

const ToggleCase kToggleCases[] = {
    {"ClickRelayCell", [](MainWindowTest& t) { static_cast<Toggling&>(t).clickCell(3, 5); }, {{3, 5}}},
    {"ClickTwice",
     [](MainWindowTest& t) {
         static_cast<Toggling&>(t).clickCell(3, 5);
         static_cast<Toggling&>(t).clickCell(3, 5);
     },
     {}},
    {"ClickTheCurrentCellAgain",
     [](MainWindowTest& t) {
         // Cell (1, 1) is already current at the start, yet a click still toggles it. Cell (2, 2)
         // is clicked three times, on, off and on again, so both end up on.
         static_cast<Toggling&>(t).clickCell(1, 1);
         static_cast<Toggling&>(t).clickCell(2, 2);
         static_cast<Toggling&>(t).clickCell(2, 2);
         static_cast<Toggling&>(t).clickCell(2, 2);
     },
     {{1, 1}, {2, 2}}},
    {"HeaderCells",
     [](MainWindowTest& t) {
         static_cast<Toggling&>(t).clickCell(0, 3);
         static_cast<Toggling&>(t).clickCell(4, 0);
         static_cast<Toggling&>(t).clickCell(0, 0);
     },
     {}},
    {"ShiftClick",
     [](MainWindowTest& t) { static_cast<Toggling&>(t).clickCell(6, 6, Qt::LeftButton, Qt::ShiftModifier); }, {}},
    {"RightClick", [](MainWindowTest& t) { static_cast<Toggling&>(t).clickCell(6, 6, Qt::RightButton); }, {}},
    {"DoubleClick",
     [](MainWindowTest& t) {
         auto& g = static_cast<Toggling&>(t);
         QTest::mouseClick(g.grid()->viewport(), Qt::LeftButton, {}, g.cellCentre(4, 4));
         QTest::mouseDClick(g.grid()->viewport(), Qt::LeftButton, {}, g.cellCentre(4, 4));
     },
     {{4, 4}}},
    {"Drag",
     [](MainWindowTest& t) {
         auto& g = static_cast<Toggling&>(t);
         QWidget* viewport = g.grid()->viewport();
         // Only the cell under the press toggles; the cells the pointer then passes over with the
         // button held stay as they were.
         QTest::mousePress(viewport, Qt::LeftButton, {}, g.cellCentre(2, 2));
         for (int step = 3; step <= 6; ++step)
             QTest::mouseMove(viewport, g.cellCentre(step, step));
         QTest::mouseRelease(viewport, Qt::LeftButton, {}, g.cellCentre(6, 6));
     },
     {{2, 2}}},
    // The next key move starts from the cell the last plain click made current.
    {"ShiftClickKeepsTheCurrentCell",
     [](MainWindowTest& t) {
         static_cast<Toggling&>(t).clickCell(3, 5);
         // Had the Shift click made (6, 9) current, the Down key would have switched on (6, 10).
         // It switches on (3, 6), the cell below the plain click.
         static_cast<Toggling&>(t).clickCell(6, 9, Qt::LeftButton, Qt::ShiftModifier);
         keyOnly(t, Qt::Key_Down);
     },
     {{3, 5}, {3, 6}}},
    {"DragKeepsTheCurrentCell",
     [](MainWindowTest& t) {
         // Down after the drag must start at the pressed cell (2, 12) and reach (2, 13), not (5,
         // 16) below the place of release.
         drag(t, {2, 12}, {5, 15});
         keyOnly(t, Qt::Key_Down);
     },
     {{2, 12}, {2, 13}}},
    {"RightClickKeepsTheCurrentCell",
     [](MainWindowTest& t) {
         static_cast<Toggling&>(t).clickCell(4, 6);
         // The second click switches the cell off again but leaves it current, so the one cell on
         // at the end is the one the key moved to.
         static_cast<Toggling&>(t).clickCell(4, 6);
         static_cast<Toggling&>(t).clickCell(7, 10, Qt::RightButton);
         keyOnly(t, Qt::Key_Down);
     },
     {{4, 7}}},
    {"ArrowRight", [](MainWindowTest& t) { key(t, Qt::Key_Right); }, {{2, 1}}},
    {"ArrowDownWithShift", [](MainWindowTest& t) { key(t, Qt::Key_Down, Qt::ShiftModifier); }, {{1, 2}}},
    {"ArrowsBlockedAtTheEdge",
     [](MainWindowTest& t) {
         // The current cell is (1, 1), and the headings above and to the left can't be entered. A
         // key that doesn't move the current cell toggles nothing.
         key(t, Qt::Key_Up);
         key(t, Qt::Key_Left);
     },
     {}},
    {"RightAtTheLastColumn",
     [](MainWindowTest& t) {
         key(t, Qt::Key_End);
         // End has moved to (8, 1) and switched it on. A toggle on the blocked move would switch
         // it off again, so the cell still being on proves there was none.
         key(t, Qt::Key_Right);
     },
     {{8, 1}}},
    {"HomeAndPageDown",
     [](MainWindowTest& t) {
         // The three moves land on (2, 1), (1, 1) and (1, 20) in turn, and each landing switches
         // its cell on; Page Down stops at the last row.
         key(t, Qt::Key_Right);
         key(t, Qt::Key_Home);
         key(t, Qt::Key_PageDown);
     },
     {{2, 1}, {1, 1}, {1, 20}}},
    {"WheelWhileFocused",
     [](MainWindowTest& t) {
         auto& g = static_cast<Toggling&>(t);
         g.grid()->setFocus();
         // A wheel notch is 120 units, so -240 goes two rows down, from row 1 to row 3. The 360
         // that follows is three notches up, one more than there are rows, and stops at row 1
         // below the headings.
         QWheelEvent down(QPointF(g.cellCentre(1, 1)), QPointF(), QPoint(), QPoint(0, -240), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
         QApplication::sendEvent(g.grid()->viewport(), &down);
         QWheelEvent up(QPointF(g.cellCentre(1, 1)), QPointF(), QPoint(), QPoint(0, 360), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
         QApplication::sendEvent(g.grid()->viewport(), &up);
     },
     {{1, 3}, {1, 1}}},
    {"WheelWithoutFocus",
     [](MainWindowTest& t) {
         auto& g = static_cast<Toggling&>(t);
         // With the focus in another box the wheel over the grid must not move the current cell,
         // so no relay changes under a user who merely scrolls.
         t.window.findChild<QWidget*>("TxtRepeat")->setFocus();
         QWheelEvent down(QPointF(g.cellCentre(1, 1)), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
         QApplication::sendEvent(g.grid()->viewport(), &down);
     },
     {}},
};

void key(MainWindowTest& t, Qt::Key pressed, Qt::KeyboardModifiers modifiers)
{
    auto& g = static_cast<Toggling&>(t);
    // Key presses act on the current cell, which taking the focus leaves in place: ArrowRight
    // starts at (1, 1) and switches on (2, 1).
    g.grid()->setFocus();
    QTest::keyClick(g.grid(), pressed, modifiers);
}

void keyOnly(MainWindowTest& t, Qt::Key pressed)
{
    QTest::keyClick(static_cast<Toggling&>(t).grid(), pressed);
}

void drag(MainWindowTest& t, std::pair<int, int> from, std::pair<int, int> to)
{
    auto& g = static_cast<Toggling&>(t);
    QWidget* viewport = g.grid()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, g.cellCentre(from.first, from.second));
    // Moves in thirds of the way, in whole cells: from (2, 12) to (5, 15) the pointer passes (3,
    // 13) and (4, 14). Distances that aren't a multiple of three are rounded towards the start.
    for (int step = 1; step <= 3; ++step)
        QTest::mouseMove(viewport, g.cellCentre(from.first + (to.first - from.first) * step / 3,
                                                from.second + (to.second - from.second) * step / 3));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, g.cellCentre(to.first, to.second));
}

TEST_P(Toggling, ReachesOnlyTheCellsAUserActionMovesOnto)
{
    GetParam().act(*this);
    EXPECT_EQ(cellsOn(), GetParam().on);
    std::set<std::pair<int, int>> inTable;
    for (int row = 1; row <= 20; ++row)
        for (int column = 1; column <= 8; ++column)
            if (program.page().table()[row].RelayMask & (1 << (column - 1)))
                inTable.insert({column, row});
    EXPECT_EQ(inTable, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(UserActions, Toggling, testing::ValuesIn(kToggleCases), CaseName());

TEST_F(MainWindowTest, RelayCellsAreRedWhenOnAndGreenWhenOffEvenWhenSelected)
{
    clickCell(3, 5);
    // The Shift click spans a selection from (3, 5) to (5, 7) without toggling. Cell (4, 6) lies
    // inside it, which makes it the probe for a highlight painted over the relay colour.
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCentre(5, 7));
    const QImage image = grid()->viewport()->grab().toImage();
    const auto colourAt = [&](int column, int row) {
        const QRect cell = grid()->visualRect(grid()->model()->index(row, column));
        return image.pixelColor(cell.right() - 8, cell.bottom() - 8); // clear of the text and the focus frame
    };
    EXPECT_EQ(colourAt(3, 5), QColor(255, 0, 0));
    EXPECT_EQ(colourAt(4, 6), QColor(0, 128, 0)) << "selected, yet not highlighted";
    EXPECT_EQ(colourAt(8, 20), QColor(0, 128, 0));
    EXPECT_NE(colourAt(0, 5), QColor(0, 128, 0));
}

TEST_F(MainWindowTest, ButtonsAndMenuReachTheirOperations)
{
    click("All3");
    EXPECT_EQ(program.page().table()[3].RelayMask, 255);
    click("None3");
    EXPECT_EQ(program.page().table()[3].RelayMask, 0);
    // The text reaches the table when the page is left with CmdNext. Periods are kept in tenths,
    // so "1.5" becomes 15.
    box("TxtPer2")->setText("1.5");
    click("CmdNext");
    EXPECT_EQ(program.page().topStep(), 11);
    EXPECT_EQ(program.page().table()[2].Period, 15);
    // The second page starts at step 11, so the twentieth row, with its button All20, is step 30.
    click("All20");
    EXPECT_EQ(program.page().table()[30].RelayMask, 255);
    click("CmdPrev");
    EXPECT_EQ(grid()->cellText(0, 1), "1");
    choose("New");
    EXPECT_EQ(program.page().table()[30].RelayMask, 0);
    EXPECT_EQ(program.page().table()[2].Period, 0);
}

TEST_F(MainWindowTest, InsertAndDeleteAskInAnInputBox)
{
    program.page().table()[5] = Step{5, 5};
    QString caption;
    QString prompt;
    // The handler runs while `click` below is still waiting inside the dialog, and `accept` is
    // what lets that click return.
    WhenModalDialogOpens([&](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        ASSERT_NE(input, nullptr);
        caption = input->windowTitle();
        prompt = input->labelText();
        EXPECT_EQ(input->textValue(), "");
        input->setTextValue("5");
        input->accept();
    });
    click("CmdInsert");
    EXPECT_EQ(caption, "Insert Step");
    EXPECT_EQ(prompt, "Insert before step ");
    // Inserting before step 5 pushes its content to step 6.
    EXPECT_EQ(program.page().table()[6], (Step{5, 5}));

    WhenModalDialogOpens([&](QWidget* dialog) {
        caption = dialog->windowTitle();
        // A valid number is typed before the cancel, so the unchanged table shows that the typed
        // text is dropped and not merely found invalid.
        static_cast<QInputDialog*>(dialog)->setTextValue("9");
        static_cast<QInputDialog*>(dialog)->reject(); // Cancel gives the empty default
    });
    click("CmdDelete");
    EXPECT_EQ(caption, "Delete Step");
    EXPECT_EQ(program.page().table()[6], (Step{5, 5}));
}

TEST_F(MainWindowTest, ErrorsAreShownWithTheProgramsCaptionAndTheProgramGoesOn)
{
    box("TxtPer7")->setText("abc");
    click("CmdNext");
    // With this period valid again, the repeat box holds the one bad text left, and the second
    // error can come from nowhere else.
    box("TxtPer7")->setText("0");
    box("TxtRepeat")->setText("x");
    click("CmdStart");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text, "'abc' is not a valid floating point value.");
    EXPECT_EQ(errors[1].text, "'x' is not a valid integer value.");
    EXPECT_EQ(errors[0].caption, ErrorBox::caption());
    // The refused period kept the page from turning, so the window is still on its first page.
    EXPECT_EQ(program.page().topStep(), 1);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, GridsButtonsAndBoxesAreReadableByAssistiveTechnology)
{
    clickCell(2, 3);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    // Twenty steps and eight relays, plus the heading row and the step column.
    EXPECT_EQ(cells->rowCount(), 21);
    EXPECT_EQ(cells->columnCount(), 9);
    // `cellAt` takes the row first, so this is the cell clicked above as column 2, row 3.
    QAccessibleInterface* cell = cells->cellAt(3, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "ON");
    QAccessibleInterface* corner = cells->cellAt(0, 0);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->text(QAccessible::Name), "STEP");
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(control("StringGrid2"));
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->tableInterface(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control("CmdStart"))->text(QAccessible::Name), "Start");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box("TxtRepeat"))->text(QAccessible::Value), "0");
}

TEST(ErrorBoxText, CaptionAndClosingFullStop)
{
    // The caption drops the extension and keeps one capital at the front with the rest in small
    // letters, so "PellagoHex" loses its inner capital.
    EXPECT_EQ(ErrorBox::captionFor("Pellago"), "Pellago");
    EXPECT_EQ(ErrorBox::captionFor("PellagoHex"), "Pellagohex");
    EXPECT_EQ(ErrorBox::captionFor("PELLAGO.EXE"), "Pellago");
    EXPECT_EQ(ErrorBox::messageText("File not found"), "File not found.");
    EXPECT_EQ(ErrorBox::messageText("Cannot connect to COM3."), "Cannot connect to COM3.");
    EXPECT_EQ(ErrorBox::messageText(""), "");
    EXPECT_EQ(ErrorBox::messageText("ends in a blank "), "ends in a blank ");
    EXPECT_EQ(ErrorBox::messageText("ends in a bang!"), "ends in a bang!");
    // A slash gets a full stop, while a closing blank, exclamation mark or full stop gets none. In
    // ASCII the slash comes right after the full stop and those three don't come after it, so the
    // pair of cases marks the boundary.
    EXPECT_EQ(ErrorBox::messageText("ends in a slash/"), "ends in a slash/.");
}

// The real box, read as a screen reader reads it: a quoted NUL byte or line break never cuts
// the message short, and a quoted text is never taken for markup.
TEST(ErrorBoxText, TheBoxShowsEveryCharacterOfAQuotedText)
{
    struct Case {
        QString message;
        QString shown;
    };
    const Case cases[] = {
        {QString::fromUtf8("'A\0B' is not a valid integer value", 34), "'A\\x00B' is not a valid integer value."},
        {"'1\n2\t\x7f' is not a valid integer value", "'1\\x0A2\\x09\\x7F' is not a valid integer value."},
        {"'<b>5</b>' is not a valid integer value", "'<b>5</b>' is not a valid integer value."},
    };
    for (const Case& c : cases) {
        QString label;
        QString accessible;
        WhenModalDialogOpens([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            // A message box has more than one label, so the one with the message is found by a
            // word that occurs in all three cases.
            for (auto* text : box->findChildren<QLabel*>())
                if (text->text().contains(u"valid")) {
                    label = text->text();
                    // Plain text keeps "<b>5</b>" visible as typed; with automatic detection the
                    // label could take it for bold.
                    EXPECT_EQ(text->textFormat(), Qt::PlainText);
                    accessible = QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name);
                }
            box->accept();
        });
        ErrorBox::show(c.message);
        EXPECT_EQ(label, c.shown);
        EXPECT_EQ(accessible, c.shown);
    }
}

TEST_F(MainWindowTest, StartAndStopReachTheLinkAndTicksGoOnUnderAModalBox)
{
    program.link().PortActivate();
    // Drops what opening the port has logged, so the comparison below covers the two button
    // presses alone.
    port.log.clear();
    // Mask 129 is 128 + 1, the first and the eighth relay, and appears in decimal in the command.
    program.page().table()[1] = Step{129, 0};
    click("CmdStart");
    click("CmdStop");
    EXPECT_EQ(port.log, (std::vector<std::string>{"bytes @00 WR 129\r", "bytes @00 WR 00\r"}));

    click("CmdStart"); // every tick now ends a pass and sends step 1 again
    std::size_t sendsWhileOpen = 0;
    WhenModalDialogOpens([&](QWidget* dialog) {
        // Counted from when the dialog is already open, so sends made by the start itself don't
        // help to reach four.
        const std::size_t before = port.log.size();
        // The ticks go on while the dialog waits: four of them come, however busy the machine.
        static_cast<void>(QTest::qWaitFor([&] { return port.log.size() - before >= 4; }, 5000)); // judged below
        // Kept in a variable and judged after the dialog has closed, so that a shortfall can't
        // leave the dialog open.
        sendsWhileOpen = port.log.size() - before;
        static_cast<QDialog*>(dialog)->reject();
    });
    click("CmdInsert");
    EXPECT_GE(sendsWhileOpen, 4u);
    EXPECT_EQ(box("TxtBox101")->text(), "    -0.1");
}

TEST_F(MainWindowTest, EnterPressesTheFocusedButtonOnlyAndEscapeNone)
{
    control("All4")->setFocus();
    QTest::keyClick(control("All4"), Qt::Key_Return);
    EXPECT_EQ(program.page().table()[4].RelayMask, 255);
    QTest::keyClick(control("All4"), Qt::Key_Escape);
    box("TxtRepeat")->setFocus();
    QTest::keyClick(box("TxtRepeat"), Qt::Key_Return);
    // All1 is the first button in the focus order. Step 1's mask is still 0, so Return in a text
    // box didn't press it as a default button would be pressed.
    EXPECT_EQ(program.page().table()[1].RelayMask, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, TabFollowsTheLayoutsFocusOrder)
{
    QStringList expected{"ComboBox1", "StringGrid1"};
    for (int i = 1; i <= 5; ++i)
        expected << QStringLiteral("All%1").arg(i);
    // The order isn't regular: None1 comes between All5 and All6, and the other None buttons
    // follow the period boxes.
    expected << "None1";
    for (int i = 6; i <= 20; ++i)
        expected << QStringLiteral("All%1").arg(i);
    for (int i = 1; i <= 20; ++i)
        expected << QStringLiteral("TxtPer%1").arg(i);
    for (int i = 2; i <= 20; ++i)
        expected << QStringLiteral("None%1").arg(i);
    expected << "CmdNext" << "CmdPrev" << "CmdInsert" << "CmdDelete" << "CmdStart" << "CmdStop" << "TxtRepeat"
             << "StringGrid2" << "TxtBox101" << "TxtNoRepeats";
    QStringList visited;
    QWidget* widget = control("ComboBox1");
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* named = widget;
        // The focus can sit on an unnamed inner widget, so the nearest named parent stands for it.
        while (named && named->objectName().isEmpty())
            named = named->parentWidget();
        visited << (named ? named->objectName() : QString());
        // Steps over widgets the Tab key doesn't stop at and over the combo box's own inner edit
        // field, which would otherwise count as a second stop under the same name.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) || widget->parentWidget() == control("ComboBox1"));
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, SaveAndLoadGoThroughTheFileDialogs)
{
    TempFolder folder;
    const QString path = QString::fromStdString(folder.file("run.seq"));
    box("TxtRepeat")->setText("3");
    click("All1");
    WhenModalDialogOpens([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        // Either form lets the dialog show every file, and with no default suffix the typed name
        // is used exactly as written.
        EXPECT_TRUE(files->nameFilters().join("").isEmpty() || files->nameFilters() == QStringList("All Files (*)"));
        EXPECT_TRUE(files->defaultSuffix().isEmpty());
        typeFileName(files, path);
    });
    choose("Save");
    // The first line is the repeat count. Step 1 follows with mask 255 and period 0, and lines end
    // in CR LF: 3 + 11 bytes make the 14 compared.
    EXPECT_EQ(ReadBytes(folder.file("run.seq")).substr(0, 14), "3\r\n1 1 255 0\r\n");

    // Clears the table and the repeat, so the values found after loading can have come from
    // nowhere but the file.
    choose("New");
    box("TxtRepeat")->setText("0");
    QString offered;
    WhenModalDialogOpens([&](QWidget* dialog) {
        auto* files = static_cast<QFileDialog*>(dialog);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptOpen);
        typeFileName(files, path);
    });
    choose("Load");
    EXPECT_EQ(program.page().table()[1].RelayMask, 255);
    EXPECT_EQ(box("TxtRepeat")->text(), "3");

    WhenModalDialogOpens([&](QWidget* dialog) {
        auto* files = static_cast<QFileDialog*>(dialog);
        offered = files->selectedFiles().value(0);
        // Cancelling must neither load nor report anything, which the empty error list confirms.
        files->reject();
    });
    choose("Load");
    EXPECT_EQ(offered, path) << "the dialog opens on the name last chosen in it";
    EXPECT_TRUE(errors.empty());

    // Nothing is kept for the next run: the configuration folder the tests start with stays empty.
    const char* configFolder = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configFolder, nullptr);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(configFolder))
        kept.push_back(entry.path().string());
    EXPECT_EQ(kept, std::vector<std::string>{});
}

TEST_F(MainWindowTest, LoadingAMissingFileShowsFileNotFound)
{
    TempFolder folder;
    WhenModalDialogOpens([&](QWidget* dialog) {
        auto* files = static_cast<QFileDialog*>(dialog);
        // The dialog lets a name through that doesn't exist, so the message comes from the load
        // itself and is shown as an error of the program.
        typeFileName(files, QString::fromStdString(folder.file("missing.seq")));
    });
    choose("Load");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "File not found.");
}

class HexWindowTest : public MainWindowTest {
protected:
    HexWindowTest() : MainWindowTest(CommandVariant::Hex) {}
};

TEST_F(HexWindowTest, AllSetsSixteenBitsAndSendsThemInHex)
{
    program.link().PortActivate();
    click("All1");
    // 65535 is sixteen bits set, against the 255 of the decimal variant; the command writes it as
    // FFFF and starts with @01 instead of @00.
    EXPECT_EQ(program.page().table()[1].RelayMask, 65535);
    click("CmdStart");
    EXPECT_EQ(port.log.back(), "bytes @01 WR FFFF\r");
}

} // namespace

namespace {

// Docks and task lists match a window to its menu entry by the desktop file name (Wayland) and
// by the window class, the program's name (X11): both must name the entry we install.
class DesktopIdentity : public testing::TestWithParam<CommandVariant> {};

TEST_P(DesktopIdentity, NamesTheInstalledMenuEntry)
{
    // Sets names that belong to the whole application, which is why this test needs no window.
    applyDesktopIdentity(GetParam());
    const QString id = desktopId(GetParam());
    EXPECT_EQ(QGuiApplication::desktopFileName(), id);
    const std::string entry = ReadBytes(std::string(PELLAGO_PACKAGING_DIR) + "/" + id.toStdString() + ".desktop");
    // The line breaks on both sides make the key start its line and the value fill the rest, so a
    // longer value or a similar key doesn't match. For Exec this also means the program is started
    // without arguments.
    EXPECT_NE(entry.find("\nIcon=" + id.toStdString() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=" + programName(GetParam()).toStdString() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=" + programName(GetParam()).toStdString() + "\n"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Variants, DesktopIdentity, testing::Values(CommandVariant::Decimal, CommandVariant::Hex));

} // namespace
