#include "errorbox.h"
#include "fakes/pseudoterminal.h"
#include "fakes/tempfolder.h"
#include "mainwindow.h"
#include "windowsprogram.h"
#include "qtserialdevice.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class WindowFaults : public testing::Test {
protected:
    WindowFaults()
    {
        ::setenv("PELLAGO_PORT_DIR", folder.path().c_str(), 1);
        ErrorBox::setPresenter([this](const QString&, const QString& text) { errors.push_back(text); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~WindowFaults() override
    {
        ErrorBox::setPresenter({});
        ::unsetenv("PELLAGO_PORT_DIR");
    }

    void mapCom3(const std::string& target)
    {
        std::filesystem::remove(folder.file("COM3"));
        std::filesystem::create_symlink(target, folder.file("COM3"));
    }
    void activate()
    {
        program.link().CloseComm();
        program.link().OpenComm(3, 1024, 1024, 9600, 8, 0, 1);
        program.link().PortActivate();
    }
    void click(const char* name) { QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton); }
    QLineEdit* box(const char* name) { return window.findChild<QLineEdit*>(name); }

    TempFolder folder;
    QtSerialDevice device;
    WindowsProgram program{CommandVariant::Decimal, device};
    MainWindow& window = program.mainWindow();
    std::vector<QString> errors;
};

// What arrives while the windows run their ticks, until it holds what is wanted; at most 5 s,
// however busy the machine.
std::string readWhileRunning(PseudoTerminal& line, const std::function<bool(const std::string&)>& enough)
{
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!enough(got) && std::chrono::steady_clock::now() < until) {
        QTest::qWait(25);
        got += line.read(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    }
    return got;
}

TEST_F(WindowFaults, ADeviceVanishingWhilePlayingCostsNoCrashNoHangAndNoBusyLoop)
{
    auto line = std::make_unique<PseudoTerminal>();
    mapCom3(line->devicePath());
    activate();
    EXPECT_EQ(line->read(), "Open Port");
    click("CmdStart"); // all periods 0: every tick sends a command
    EXPECT_NE(readWhileRunning(*line, [](const std::string& got) { return got.find("@00 WR 0\r") != std::string::npos; })
                  .find("@00 WR 0\r"),
              std::string::npos);

    line->closeFarEnd();
    line->closeDeviceEnd();
    QTest::qWait(300);
    const double cpuBefore = cpuSeconds();
    QTest::qWait(1000);
    const double cpuInTheSecondAfter = cpuSeconds() - cpuBefore;
    EXPECT_LT(cpuInTheSecondAfter, 0.5) << "a port that reports errors over and over keeps a core busy";
    EXPECT_FALSE(program.link().settings().PortActive);
    EXPECT_TRUE(program.player().state().Running) << "the player goes on";
    EXPECT_TRUE(errors.empty()) << "no error box per tick";

    PseudoTerminal back;
    mapCom3(back.devicePath());
    activate();
    const std::string arrived =
        readWhileRunning(back, [](const std::string& got) { return got.find("@00 WR 0\r") != std::string::npos; });
    EXPECT_EQ(arrived.substr(0, 9), "Open Port");
    EXPECT_NE(arrived.find("@00 WR 0\r"), std::string::npos) << "the playing sequence reaches the new line";
}

TEST_F(WindowFaults, HugeAndNonAsciiTextsGiveTheExactMessage)
{
    const QString nines(10'000, u'9');
    box("TxtPer1")->setText(nines);
    click("CmdNext");
    const QString letters = QStringLiteral("Zeit: 2,5 s ä€");
    box("TxtPer1")->setText(letters);
    click("CmdNext");
    const QString ones(10'000, u'1');
    box("TxtPer1")->setText("0");
    box("TxtRepeat")->setText(ones);
    click("CmdStart");
    box("TxtRepeat")->setText(QStringLiteral("drei×"));
    click("CmdStart");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "Floating point overflow.");
    EXPECT_EQ(errors[1], "'" + letters + "' is not a valid floating point value.");
    EXPECT_EQ(errors[2], "'" + ones + "' is not a valid integer value.");
    EXPECT_EQ(errors[3], QStringLiteral("'drei×' is not a valid integer value."));
    EXPECT_FALSE(program.player().state().Running);
}

} // namespace
