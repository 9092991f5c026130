#pragma once

#include "expectedversion.h"

#include <QByteArray>
#include <QByteArrayView>

// The version a save expects, from its If-Match and If-None-Match headers (empty when absent).
// If-Match compares strongly, so a weak tag there matches nothing; If-None-Match weakly. Throws
// UserError for a header that is neither "*" nor a list of quoted tags, and for both at once.
ExpectedVersion expectedVersionOf(const QByteArray& ifMatch, const QByteArray& ifNoneMatch);

// Whether a header such as Accept or Content-Type names this media type, parameters aside.
bool namesMediaType(const QByteArray& header, QByteArrayView type);
