#pragma once

#include "commandvariant.h"

#include <QString>

// The name of the program built with this variant, and of its menu entry and icon.
QString programName(CommandVariant variant);
QString desktopId(CommandVariant variant);

// Tells the desktop which menu entry and icon the running program belongs to, so docks and task
// lists show its icon and keep Pellago and PellagoHex apart. Needs the application object.
void applyDesktopIdentity(CommandVariant variant);
