#include "nosettingsfiles.h"

#include <QSettings>

void keepNoSettingsFiles()
{
    // "/dev/null" is no folder and cannot become one, also for root: reading finds nothing and
    // writing fails quietly, before any folder, lock or temporary file is made.
    const QString nowhere = QStringLiteral("/dev/null");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}
