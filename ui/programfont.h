#pragma once

#include <QFont>

// The font of both windows: a plain sans-serif at 11 pixels character height, preferring one
// with Arial's metrics, as narrow as the layout's own font, so captions fit their places.
inline QFont programFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}
