#pragma once

#include "requestframer.h"

#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>

// One client's connection to the control API, kept within bounds before the HTTP server sees
// its bytes: each request framed (an oversized head or body answered 431 or 413, a malformed one
// 400, and the connection closed), its head due within kHeadWithin of the connection or of the
// previous answer and its body at no less than kSlowestBody, at most kMostWaiting requests
// waiting for their answers and kLargestBacklog bytes of answers unread, and at most
// kMostRefusals requests in a row without a valid token. Past any of these it is closed. The
// HTTP server tells it of each answer; event streams are exempt from the deadlines.
class GuardedSocket : public QTcpSocket {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kHeadWithin{10};
    static constexpr int kSlowestBody = 1024; // bytes a second, after kHeadWithin
    static constexpr int kMostWaiting = 16;
    static constexpr qint64 kLargestBacklog = 256 * 1024;
    static constexpr int kMostRefusals = 8;

    explicit GuardedSocket(std::function<void(const QString&)> log, QObject* parent = nullptr);

    // The guard of a connection the HTTP server hands over; null for any other socket.
    static GuardedSocket* of(QTcpSocket* socket) { return qobject_cast<GuardedSocket*>(socket); }

    // After the answer to the oldest waiting request: whether that request carried a valid
    // token. Closes the connection when the request asked for it or a limit is passed.
    void answered(bool authorized);
    // No longer bound by the deadlines: an event stream hears from the server every 15 s.
    void markAsStream();
    // Whether it ever sent a valid token: a connection that did not is the first to make room.
    bool known() const { return m_known; }
    // Whether it is being closed, so nothing more of it is to be answered.
    bool closing() const { return m_closing; }

    // A complete response with a JSON error body, then the connection closes.
    static QByteArray refusal(int status, const QByteArray& reason, const QByteArray& json);
    // Closes at once, with one line for the log saying why.
    void shut(const QString& why);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    enum class Phase { Head, Body, Answering };
    void bytesArrived();
    void refuse(RequestFramer::Verdict verdict);
    void closeAfterAnswers();
    void followPhase();
    void startHeadDeadline();
    void deadlinePassed();

    std::function<void(const QString&)> m_log;
    RequestFramer m_framer;
    // What the HTTP server left unread in the buffer after its last turn: the bytes beyond it
    // are new to the framer.
    qint64 m_leftByServer = 0;
    int m_readers = 0; // this socket's own, the HTTP server's, then the one that follows it
    QTimer m_deadline;
    Phase m_phase = Phase::Head;
    bool m_known = false;
    bool m_stream = false;
    bool m_closing = false;
    int m_refusals = 0;
};
