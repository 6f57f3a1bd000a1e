#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>

class QTcpSocket;
struct StubCertificate;

// The platform's web service, misbehaving on purpose if asked: a loopback HTTP/1.1 server (plain
// or TLS, keep-alive) that answers, answers late, never answers, or drops the connection, and
// records every request with its headers in arrival order. Lives in the test's thread.
class WebServiceStub : public QTcpServer {
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        HeaderList headers;
        QByteArray body;
    };

    enum class Mode {
        Answer,  // answer every request at once
        Delay,   // answer each request `delayMs` after it is complete
        Silent,  // read requests and never answer
        Close,   // close the connection as soon as a request is complete
    };

    Mode mode = Mode::Answer;
    int delayMs = 0;
    int status = 200;
    QByteArray reason = "Status";
    QByteArray body = "{\"code\":0}";
    // Further headers of every answer, after Content-Length (e.g. a Content-Encoding).
    HeaderList answerHeaders;

    // TLS with a certificate for 127.0.0.1 (see makeCertificate).
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;

    // Serves over TLS with `tls`'s certificate.
    void useTls(const StubCertificate& tls);

    bool listenLocal() { return listen(QHostAddress::LocalHost, 0); }
    QString url() const;
    // Every complete request so far, the ones not answered included.
    QList<Request> requests;
    // Called for each complete request as it is recorded, before it is dealt with.
    std::function<void(const Request&)> onRequest;
    int requestCount() const { return requests.size(); }
    int connectionCount() const { return connections; }
    // Sockets still open on the server's side.
    int openSockets() const;

    // A self-signed certificate and key for 127.0.0.1, made with the openssl tool in `dir`.
    // Returns an empty text on success, or what went wrong. `broken`, if given, tells a failure
    // after the tool made the files (they cannot be read or do not load) from a machine without
    // TLS or the tool.
    static QString makeCertificate(const QTemporaryDir& dir, QSslCertificate& certificate, QSslKey& key,
                                   bool* broken = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket, QByteArray& buffer);
    void answer(QTcpSocket* socket);

    int connections = 0;
};

// A self-signed certificate and key for 127.0.0.1 in a temporary folder of its own, for a
// WebServiceStub on TLS and for the client that is to trust it.
struct StubCertificate {
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString problem; // why make() left no certificate
    bool broken = false; // see WebServiceStub::makeCertificate

    void make() { problem = WebServiceStub::makeCertificate(dir, certificate, key, &broken); }
    bool usable() const { return !certificate.isNull() && !key.isNull(); }
};
