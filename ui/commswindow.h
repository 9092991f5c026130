#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class PushButton;
class SerialLink;

// Where the COM port is chosen and opened: "Exit" releases the link, stores the port number
// and the fixed line settings, configures the port and, with "Activate" ticked, opens it and
// greets the board, then hides the window. Its controls are filled once, at creation.
class CommsWindow : public QWidget {
    Q_OBJECT

public:
    explicit CommsWindow(SerialLink& link, QWidget* parent = nullptr);

    // Shows the window, or brings it to the front when it is already shown.
    void showAndRaise();
    // "Exit": applies the settings and hides the window; an error leaves it open.
    void applySettings();

    static constexpr QPoint kPosition{192, 114};
    static constexpr QSize kClientSize{275, 149};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SerialLink& m_link;
    QCheckBox* m_activate = nullptr;
    QComboBox* m_portBox = nullptr;
    PushButton* m_exitButton = nullptr;
};
