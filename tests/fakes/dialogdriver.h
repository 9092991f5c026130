#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Acts on the next modal dialog once it is open, so a test can answer it like a user. A dialog
// may handle events while it is being shown, before its own loop runs; answering it then would
// leave that loop waiting on a hidden dialog, so it is answered only when seen on two polls.
inline void WhenModalDialogOpens(std::function<void(QWidget*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    auto seen = std::make_shared<QWidget*>(nullptr);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, act = std::move(act)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !dialog->isVisible() || dialog != *seen) {
            *seen = dialog;
            return;
        }
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}
