#pragma once

#include "fakes/recordingpageview.h"
#include "fakes/recordingserialport.h"
#include "fakes/recordingstatusview.h"
#include "fakes/tempfolder.h"
#include "playercontrol.h"
#include "session.h"
#include "sessionshow.h"
#include "ticksource.h"

#include <cstdint>
#include <functional>
#include <string>

// Ticks the test hands over itself.
struct ManualTicks : TickSource {
    void start(std::function<void(int)> onTicks) override { due = std::move(onTicks); }
    std::function<void(int)> due;
};

// A running program's ticks and port, as a session's show reports them.
struct FixedEnvironment : PlayEnvironment {
    std::int64_t ticksDone() const override { return 7; }
    std::string portName() const override { return "COM3"; }
    PortState portState() const override { return PortState::Open; }
};

// The control core of an 8-relay decimal board on a recording port, its port active, over a
// library in a folder of the test's own.
struct ControlledSession {
    ControlledSession()
    {
        session.page().InitStepTable();
        session.link().PortActivate();
        port.log.clear();
    }

    TempFolder folder;
    RecordingSerialPort port;
    RecordingPageView pageView;
    RecordingStatusView statusView;
    ManualTicks ticks;
    FixedEnvironment environment;
    Session session{decimalFormat(), {8, 1}, port, pageView, statusView, ".", ticks};
    SequenceLibrary library{folder.path().string()};
    SessionShow show{session, environment};
    PlayerControl control{show, BoardDescription{}, &library};
};
