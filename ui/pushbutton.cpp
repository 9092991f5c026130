/*
 * Handles Enter and Return itself through click(), leaving other keys to QPushButton.
 */
#include "pushbutton.h"

#include <QKeyEvent>

void PushButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}
