#pragma once

#include "controlhttpserver.h"
#include "deadlineticks.h"
#include "headlessviews.h"
#include "mqttadapter.h"
#include "playercontrol.h"
#include "playoptions.h"
#include "progress.h"
#include "qtserialdevice.h"
#include "session.h"
#include "terminationsignals.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

// One run of pellago-play after its options were read: loads the file, opens the port, plays
// on absolute deadlines, follows a lost device and the ending signals, and says how it ended.
// With --listen it also serves the control API and stays up, stopped, between sequences.
class PlayRun : public QObject, public PlayEnvironment {
    Q_OBJECT

public:
    // Throws UserError when the system gives no timer.
    PlayRun(const PlayOptions& options, Progress& progress);

    // Loads and opens; returns the exit status when the run ends here, or nothing to go on.
    std::optional<int> prepare();
    // Sends the first step and starts the ticks; the event loop then plays until exit.
    void start();

    std::int64_t ticksDone() const override { return m_ticks.ticksDone(); }
    std::string portName() const override;
    PortState portState() const override;

private:
    void afterTicks(int dueTicks);
    void followWrites(Delivery delivery);
    static std::string stoppedBy(int signalNumber);
    std::string passText() const;
    void timerFailed(const std::string& message);
    void connectionLost();
    void retryOpen();
    void stopOnSignal(int signalNumber);
    void finish(int status, const std::string& message);
    std::optional<int> startServing();
    std::optional<int> startListening();
    std::optional<int> startMqtt();
    void noticeChanges();
    Progress::Status status() const;

    const PlayOptions& m_options;
    Progress& m_progress;
    QtSerialDevice m_device;
    MemoryPageView m_pageView;
    NoStatusView m_statusView;
    DeadlineTicks m_ticks;
    Session m_session;
    TerminationSignals m_signals;
    std::optional<SequenceLibrary> m_library;
    PlayerControl m_control;
    std::unique_ptr<ControlHttpServer> m_http;
    std::string m_tokenFile;
    std::unique_ptr<MqttAdapter> m_mqtt;
    QTimer m_retry;
    bool m_lost = false;
    bool m_writesFailing = false;
    bool m_finished = false;
    std::int32_t m_reportedPasses = 0;
    bool m_wasPlaying = false;
};
