#pragma once

#include <QString>

#include <functional>

// The one place where errors reach the user: a modal box with the error icon and one OK
// button. Its caption is the program file's name up to the first "." with every letter after
// the first in lower case; the message gets a closing "." unless it is empty or already ends
// with "." or a character that sorts before it.
namespace ErrorBox {

// The caption for a program file name: "PellagoHex.exe" gives "Pellagohex".
QString captionFor(const QString& programFileName);
QString caption();
QString messageText(const QString& message);
// The text as the box shows it: control characters of a quoted text (a NUL byte, a line break)
// appear as \xNN, so neither the screen nor a screen reader gets the message cut short.
QString visibleText(const QString& text);
void show(const QString& message);

// Replaces the box, for the tests; an empty function brings the box back.
void setPresenter(std::function<void(const QString& caption, const QString& text)> presenter);

} // namespace ErrorBox
