/*
 * Drives the real windows with simulated clicks and keys, then checks which bytes reach the far
 * end of a pseudo-terminal and on which tick of the player's timer. The fixture maps COM3 to that
 * terminal through a port folder of its own, which has to be in place before the test opens the
 * port. The test sets up the port, enters two steps, plays them twice and stops, gathering
 * arrivals as it goes. It runs once with decimal and once with hex commands.
 */
#include "commswindow.h"
#include "errorbox.h"
#include "fakes/casename.h"
#include "fakes/pseudoterminal.h"
#include "fakes/tempfolder.h"
#include "mainwindow.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"
#include "stringgrid.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Arrival {
    int tick; // ticks since Start; 0 for what arrived before the first one
    std::string bytes;
    friend bool operator==(const Arrival&, const Arrival&) = default;
};

void PrintTo(const Arrival& arrival, std::ostream* out)
{
    *out << "tick " << arrival.tick << ": ";
    for (const char c : arrival.bytes)
        *out << (c == '\r' ? std::string("\\r") : std::string(1, c));
}

class EndToEnd : public testing::TestWithParam<CommandVariant> {
protected:
    EndToEnd() : program(GetParam(), device), window(program.mainWindow()), comms(program.commsWindow())
    {
        ::setenv("PELLAGO_PORT_DIR", folder.path().c_str(), 1);
        std::filesystem::create_symlink(line.devicePath(), folder.file("COM3"));
        ErrorBox::setPresenter([](const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~EndToEnd() override
    {
        ErrorBox::setPresenter({});
        ::unsetenv("PELLAGO_PORT_DIR");
    }

    template <typename Widget = QWidget>
    static Widget* find(QWidget& parent, const char* name)
    {
        auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(QWidget& parent, const char* name) { QTest::mouseClick(find(parent, name), Qt::LeftButton); }
    void type(const char* name, const QString& text)
    {
        auto* box = find<QLineEdit>(window, name);
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    void clickCell(int column, int row)
    {
        auto* grid = find<StringGrid>(window, "StringGrid1");
        // Item views take mouse events on their viewport, and visualRect gives the cell in
        // viewport coordinates. The model wants the row before the column.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column)).center());
    }

    // Order matters: the device must exist before the program that is given it, and the program
    // before the two references taken from it. Destruction runs backwards, so the program goes
    // first.
    TempFolder folder;
    PseudoTerminal line;
    QtSerialDevice device;
    WindowsProgram program;
    MainWindow& window;
    CommsWindow& comms;
};

TEST_P(EndToEnd, APlayedSequenceReachesTheFarEndByteForByteOnItsTicks)
{
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == "Comms")
            action->trigger();
    ASSERT_TRUE(comms.isVisible());
    find<QComboBox>(comms, "ComboBox1")->setEditText("3");
    find<QCheckBox>(comms, "ChkPort")->setChecked(true);
    click(comms, "CmdExit");
    ASSERT_FALSE(comms.isVisible());

    clickCell(1, 1);
    clickCell(8, 1);
    clickCell(2, 2);
    type("TxtPer1", "0.3");
    type("TxtPer2", "0.2");
    type("TxtRepeat", "2");

    std::vector<Arrival> arrivals{{0, line.read()}};
    int tick = 0;
    auto* timer = window.findChild<QTimer*>("Timer1");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    // Runs after each tick of the player, whose send has already reached the line.
    QObject::connect(timer, &QTimer::timeout, &window, [&] {
        ++tick;
        // With both waits at zero this takes just what is already there, so the event loop is not
        // held up between ticks.
        std::string bytes = line.read(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        if (!bytes.empty())
            arrivals.push_back({tick, bytes});
    });
    click(window, "CmdStart");
    // This read blocks without running the event loop, so no tick can fire between it and the
    // reset of the count. What Start itself sends is therefore credited to tick 0.
    arrivals.push_back({0, line.read(std::chrono::milliseconds(500), std::chrono::milliseconds(0))});
    tick = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tick >= 14; }, 5000));

    const bool hex = GetParam() == CommandVariant::Hex;
    // Relays 1 and 8 give 1 + 128 = 129, or 81 in hex; relay 2 gives 2. The periods are 3 and 2
    // ticks, and the first step lasts one tick more, so changes fall on 4, 6, 9 and 11. Waiting
    // until tick 14 would also reveal a surplus command.
    const std::vector<Arrival> expected{
        {0, "Open Port"},
        {0, hex ? "@01 WR 81\r" : "@00 WR 129\r"},
        {4, hex ? "@01 WR 02\r" : "@00 WR 2\r"},
        {6, hex ? "@01 WR 81\r" : "@00 WR 129\r"},
        {9, hex ? "@01 WR 02\r" : "@00 WR 2\r"},
        {11, hex ? "@01 WR 00\r" : "@00 WR 0\r"},
    };
    EXPECT_EQ(arrivals, expected);
    EXPECT_EQ(find<QLineEdit>(window, "TxtNoRepeats")->text(), "2");

    click(window, "CmdStop");
    // Stop sends two zeros in both variants, unlike the single zero that ends a decimal sequence.
    EXPECT_EQ(line.read(), hex ? "@01 WR 00\r" : "@00 WR 00\r");
}

INSTANTIATE_TEST_SUITE_P(Variants, EndToEnd, testing::Values(CommandVariant::Decimal, CommandVariant::Hex),
                         [](const testing::TestParamInfo<CommandVariant>& variant) {
                             return variant.param == CommandVariant::Hex ? "Hex" : "Decimal";
                         });

} // namespace
