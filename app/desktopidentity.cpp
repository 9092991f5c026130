#include "desktopidentity.h"

#include <QApplication>
#include <QIcon>

QString programName(CommandVariant variant)
{
    return variant == CommandVariant::Hex ? QStringLiteral("PellagoHex") : QStringLiteral("Pellago");
}

QString desktopId(CommandVariant variant)
{
    return QStringLiteral("org.pellago.") + programName(variant);
}

void applyDesktopIdentity(CommandVariant variant)
{
    QGuiApplication::setDesktopFileName(desktopId(variant));
    // The installed icon theme has it; a build that is not installed keeps the default icon.
    QApplication::setWindowIcon(QIcon::fromTheme(desktopId(variant)));
}
