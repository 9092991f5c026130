#pragma once

#include "fileview.h"
#include "pageview.h"
#include "statusview.h"

#include <QMainWindow>

#include <array>

class QAction;
class QComboBox;
class QLineEdit;
class PushButton;
class SequencePlayer;
class StepPage;
class StringGrid;

// The program's working screen: one page of the step table with its period boxes and All and
// None buttons, the page and play buttons, the repeat box, the player's status, the File menu
// and the Comms entry. It builds the widgets, shows what the operations write through PageView,
// StatusView and FileView, and, once bound, calls one operation of the page or the player for
// every control event.
class MainWindow : public QMainWindow, public PageView, public StatusView, public FileView {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Connects the controls to the operations; page and player must outlive the window.
    void bind(StepPage& page, SequencePlayer& player);
    // The decimal separator of the user's locale, which the period and time boxes show.
    static std::string decimalSeparator();

    void SetPageCell(int column, int row, const std::string& text) override;
    void SetPageFontBlack() override;
    std::string GetPeriodText(int box) const override;
    void SetPeriodText(int box, const std::string& text) override;
    std::string AskText(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText) override;

    void SetStatusCell(int column, int row, const std::string& text) override;
    void SetStatusFontBlack() override;
    void SetTimeLeftText(const std::string& text) override;
    void SetPassCountText(const std::string& text) override;

    std::optional<std::string> AskLoadFileName() override;
    std::optional<std::string> AskSaveFileName() override;
    std::string RepeatText() const override;
    void ShowRepeatValue(const std::string& text) override;

    static constexpr QSize kOuterSize{997, 736};
    static constexpr QSize kClientSize{981, 689};

signals:
    // "Comms" was chosen in the menu bar.
    void commsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void buildControls(QWidget* canvas);
    void setFocusOrder();
    std::optional<std::string> askFileName(bool forSaving, QString& lastChosen);

    QAction* m_newAction = nullptr;
    QAction* m_loadAction = nullptr;
    QAction* m_saveAction = nullptr;
    QComboBox* m_deviceBox = nullptr;
    StringGrid* m_stepGrid = nullptr;
    StringGrid* m_statusGrid = nullptr;
    std::array<QLineEdit*, 20> m_periodBoxes{};
    std::array<PushButton*, 20> m_allButtons{};
    std::array<PushButton*, 20> m_noneButtons{};
    PushButton* m_nextButton = nullptr;
    PushButton* m_prevButton = nullptr;
    PushButton* m_insertButton = nullptr;
    PushButton* m_deleteButton = nullptr;
    PushButton* m_startButton = nullptr;
    PushButton* m_stopButton = nullptr;
    QLineEdit* m_repeatBox = nullptr;
    QLineEdit* m_timeLeftBox = nullptr;
    QLineEdit* m_passCountBox = nullptr;
    QString m_lastLoadName;
    QString m_lastSaveName;
    bool m_placed = false;
};
