#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

class QTcpSocket;

// The platform's web service misbehaving on purpose: a loopback HTTP/1.1 server (plain or TLS)
// that answers, answers late, never answers, or drops the connection. Lives in the test's thread.
class WebServiceStub : public QTcpServer {
public:
    enum class Mode {
        Answer,  // answer every request at once
        Delay,   // answer each request `delayMs` after it is complete
        Silent,  // read requests and never answer
        Close,   // close the connection as soon as a request is complete
    };

    Mode mode = Mode::Answer;
    int delayMs = 0;
    int status = 200;
    QByteArray body = "{\"code\":0}";

    // TLS with a certificate for 127.0.0.1 (see makeCertificate).
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;

    bool listenLocal() { return listen(QHostAddress::LocalHost, 0); }
    QString url() const;
    int requestCount() const { return requests; }
    int connectionCount() const { return connections; }
    // Sockets still open on the server's side.
    int openSockets() const;

    // A self-signed certificate and key for 127.0.0.1, made with the openssl tool in `dir`.
    // Returns an empty text on success, or what went wrong.
    static QString makeCertificate(const QTemporaryDir& dir, QSslCertificate& certificate, QSslKey& key);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket, QByteArray& buffer);
    void answer(QTcpSocket* socket);

    int requests = 0;
    int connections = 0;
};
