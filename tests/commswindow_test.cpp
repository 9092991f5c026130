#include "boardformat.h"
#include "commswindow.h"
#include "errorbox.h"
#include "fakes/pseudoterminal.h"
#include "fakes/tempfolder.h"
#include "qtserialdevice.h"
#include "seriallink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <filesystem>
#include <vector>

namespace {

class CommsWindowTest : public testing::Test {
protected:
    CommsWindowTest()
    {
        ::setenv("PELLAGO_PORT_DIR", folder.path().c_str(), 1);
        std::filesystem::create_symlink(line.devicePath(), folder.file("COM3"));
        ErrorBox::setPresenter([this](const QString&, const QString& text) { errors.push_back(text); });
        link.settings().PortNumber = 1; // as the main window's creation leaves it
        window = std::make_unique<CommsWindow>(link);
        window->showAndRaise();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~CommsWindowTest() override
    {
        ErrorBox::setPresenter({});
        ::unsetenv("PELLAGO_PORT_DIR");
    }

    QComboBox* portBox() { return window->findChild<QComboBox*>(QStringLiteral("ComboBox1")); }
    QCheckBox* activate() { return window->findChild<QCheckBox*>(QStringLiteral("ChkPort")); }
    void pressExit() { QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("CmdExit")), Qt::LeftButton); }
    void choosePort(const QString& text) { portBox()->setEditText(text); }

    TempFolder folder;
    PseudoTerminal line;
    QtSerialDevice device;
    SerialLink link{device, decimalFormat().greeting({})};
    std::unique_ptr<CommsWindow> window;
    std::vector<QString> errors;
};

TEST_F(CommsWindowTest, IsFilledOnceFromTheLinkAtCreation)
{
    EXPECT_EQ(window->windowTitle(), "Comms Setup");
    EXPECT_EQ(portBox()->currentText(), "1");
    EXPECT_FALSE(activate()->isChecked());
    QStringList items;
    for (int i = 0; i < portBox()->count(); ++i)
        items << portBox()->itemText(i);
    EXPECT_EQ(items, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(activate()->geometry(), QRect(16, 24, 113, 17));
    EXPECT_EQ(activate()->layoutDirection(), Qt::RightToLeft) << "the caption stands left of the box";
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("CmdExit"))->geometry(), QRect(184, 64, 73, 25));
}

TEST_F(CommsWindowTest, ExitWithActivateOpensThePortGreetsAndHides)
{
    choosePort("3");
    activate()->setChecked(true);
    pressExit();
    EXPECT_TRUE(link.settings().PortActive);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(link.settings().PortNumber, 3);
    EXPECT_EQ(link.settings().Baud, 9600);
    EXPECT_EQ(link.settings().ParityLetter, "N");
    EXPECT_EQ(line.read(), "Open Port");
    window->showAndRaise();
    pressExit();
    EXPECT_EQ(line.read(), "Open Port") << "every Exit with Activate ticked greets again";
    EXPECT_TRUE(errors.empty());
}

TEST_F(CommsWindowTest, ExitWithoutActivateSendsNothing)
{
    choosePort("3");
    pressExit();
    EXPECT_FALSE(link.settings().PortActive);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(line.read(std::chrono::milliseconds(200)), "");
}

TEST_F(CommsWindowTest, AHeldPortIsReportedAndTheWindowStaysOpen)
{
    const int holder = ::open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    choosePort("3");
    activate()->setChecked(true);
    pressExit();
    EXPECT_EQ(errors, std::vector<QString>{"Cannot connect to COM3."});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(activate()->isChecked());
    EXPECT_FALSE(link.settings().PortActive);
    ::close(holder);
    pressExit();
    EXPECT_TRUE(link.settings().PortActive);
    EXPECT_EQ(line.read(), "Open Port");
}

TEST_F(CommsWindowTest, PortTextsConvertLikeEveryIntegerAndBadOnesReleaseThePort)
{
    choosePort("3");
    activate()->setChecked(true);
    pressExit();
    window->showAndRaise();
    for (const char* text : {"COM3", "", "10 "}) {
        choosePort(text);
        pressExit();
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_EQ(errors, (std::vector<QString>{"'COM3' is not a valid integer value.", "'' is not a valid integer value.",
                                            "'10 ' is not a valid integer value."}));
    EXPECT_FALSE(link.settings().PortActive) << "the release came before the conversion";
    EXPECT_EQ(link.settings().PortNumber, 3);
    activate()->setChecked(false);
    for (const char* text : {"$A", " 10", "0", "11"}) {
        choosePort(text);
        pressExit();
    }
    EXPECT_EQ(link.settings().PortNumber, 11);
    EXPECT_EQ(device.port(), 10) << "0 and 11 keep the port chosen before";
}

TEST_F(CommsWindowTest, TheCloseButtonOnlyHidesAndKeysDoNotApply)
{
    choosePort("3");
    activate()->setChecked(true);
    QTest::keyClick(portBox(), Qt::Key_Return);
    QTest::keyClick(portBox(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(link.settings().PortActive);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(link.settings().PortActive);
    window->showAndRaise();
    EXPECT_EQ(portBox()->currentText(), "3") << "not refilled when shown again";
    EXPECT_EQ(portBox()->count(), 10);
}

} // namespace
