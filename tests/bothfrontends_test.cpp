#include "errorbox.h"
#include "fakes/casename.h"
#include "fakes/dialogdriver.h"
#include "fakes/farendrecorder.h"
#include "fakes/pseudoterminal.h"
#include "fakes/spawnedprogram.h"
#include "fakes/tempfolder.h"
#include "mainwindow.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"
#include "sequencetext.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A sequence that exercises the player's rules: step 1 of period 0.2 s, a negative period, a
// period of 0 to end the pass, bits above relay 8, and three passes.
std::string sequenceFile()
{
    StepTable table;
    table[1] = Step{5, 2};
    table[2] = Step{-7, -3};
    table[3] = Step{0x1FF01, 4};
    table[4] = Step{0, 1};
    return sequenceText(table, 3);
}

// The same file played by the windows after File > Load and Start, and by pellago-play, puts
// the same bytes on the line on the same ticks.
class BothFrontEnds : public testing::TestWithParam<CommandVariant> {
protected:
    BothFrontEnds()
    {
        ::setenv("PELLAGO_PORT_DIR", ports.path().c_str(), 1);
        // The player's wear counts in a folder of the test's own, never the tester's.
        for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::setenv(variable, home.path().c_str(), 1);
        std::filesystem::create_symlink(windowLine.devicePath(), ports.file("COM3"));
        std::filesystem::create_symlink(headlessLine.devicePath(), ports.file("COM4"));
        WriteBytes(files.file("run.seq"), sequenceFile());
        ErrorBox::setPresenter([](const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); });
    }
    ~BothFrontEnds() override
    {
        ErrorBox::setPresenter({});
        for (const char* variable : {"PELLAGO_PORT_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            ::unsetenv(variable);
    }

    std::vector<Arrival> playedByTheWindows()
    {
        QtSerialDevice device;
        WindowsProgram program(GetParam(), device);
        MainWindow& window = program.mainWindow();
        window.show();
        WhenModalDialogOpens([&](QWidget* dialog) {
            auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            nameBox->setText(QString::fromStdString(files.file("run.seq")));
            QTest::keyClick(nameBox, Qt::Key_Return);
        });
        for (QAction* action : window.findChildren<QAction*>())
            if (action->text() == "Load")
                action->trigger();
        program.link().OpenComm(3, 1024, 1024, 9600, 8, 0, 1);
        program.link().PortActivate();

        std::vector<Arrival> arrivals{{0, windowLine.read()}};
        int tick = 0;
        auto* timer = window.findChild<QTimer*>("Timer1");
        QObject::connect(timer, &QTimer::timeout, &window, [&] {
            ++tick;
            BoardDecoder decoder;
            for (BoardEvent& event : decoder.feed(windowLine.read(std::chrono::milliseconds(0), std::chrono::milliseconds(0))))
                arrivals.push_back({tick, std::move(event.bytes)});
        });
        QTest::mouseClick(window.findChild<QPushButton*>("CmdStart"), Qt::LeftButton);
        tick = 0;
        arrivals.push_back({0, windowLine.read(std::chrono::milliseconds(500), std::chrono::milliseconds(0))});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !program.player().state().Running; }, 10000));
        return arrivals;
    }

    std::vector<Arrival> playedHeadless()
    {
        std::vector<std::string> arguments{"--com", "4", files.file("run.seq")};
        if (GetParam() == CommandVariant::Hex)
            arguments.insert(arguments.begin(), "--hex");
        SpawnedProgram play(PELLAGO_PLAY_PATH, arguments, files);
        const auto arrivals = RecordFarEnd(headlessLine.farEnd(), std::chrono::milliseconds(10000),
                                           [&](const auto&) { return play.exitStatus(std::chrono::milliseconds(0)) >= 0; });
        auto rest = RecordFarEnd(headlessLine.farEnd(), std::chrono::milliseconds(200), [](const auto&) { return false; });
        std::vector<TimedArrival> all = arrivals;
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_GE(all.size(), 2u);
        return all.size() >= 2 ? OnTicks(all, all[1].when) : std::vector<Arrival>{};
    }

    TempFolder ports;
    TempFolder files;
    TempFolder home;
    PseudoTerminal windowLine;
    PseudoTerminal headlessLine;
};

TEST_P(BothFrontEnds, SendTheSameBytesOnTheSameTicks)
{
    const std::vector<Arrival> windows = playedByTheWindows();
    const std::vector<Arrival> headless = playedHeadless();
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows[0].bytes, "Open Port");
    EXPECT_EQ(headless, windows);
}

INSTANTIATE_TEST_SUITE_P(Variants, BothFrontEnds, testing::Values(CommandVariant::Decimal, CommandVariant::Hex),
                         [](const testing::TestParamInfo<CommandVariant>& variant) {
                             return variant.param == CommandVariant::Hex ? "Hex" : "Decimal";
                         });

} // namespace
