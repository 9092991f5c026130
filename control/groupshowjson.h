#pragma once

#include "showgrid.h"

#include <QByteArray>

#include <optional>
#include <string>

// A group's show as its retained topic holds it while the group plays: which sequence, its
// repeat text, and the instant its step 1 begins.
struct GroupShow {
    std::string sequence;
    std::string repeat;
    WallTime at;
    friend bool operator==(const GroupShow&, const GroupShow&) = default;
};

// {"at":"2026-12-17T18:00:00.000Z","repeat":"0","sequence":"window.seq"}
QByteArray groupShowJson(const GroupShow& show);
// The topic's payload: an empty one is a stopped group (none); anything but the shape above is
// refused with a UserError naming the shape.
std::optional<GroupShow> parseGroupShow(const QByteArray& payload);
