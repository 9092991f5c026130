#pragma once

#include <QPushButton>

// A button that Enter and Return press while it has the keyboard focus, as Space does; it is
// never a default button, so Enter elsewhere presses nothing, and Escape never does.
class PushButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
