#pragma once

#include "errorbox.h"
#include "usererror.h"

#include <QString>

#include <exception>
#include <new>

// Runs one operation of a handler. An error never crosses Qt's signal and event machinery and
// never ends the program: its message is shown and the program goes on.
template <typename Operation>
void runGuarded(Operation&& operation)
{
    try {
        operation();
    } catch (const UserError& error) {
        ErrorBox::show(QString::fromStdString(error.message()));
    } catch (const std::bad_alloc&) {
        ErrorBox::show(QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        ErrorBox::show(QString::fromLocal8Bit(error.what()));
    }
}
