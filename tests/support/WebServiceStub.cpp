/*
 * A loopback HTTP server for tests that records what it receives and answers from its public
 * settings. An accepted connection becomes a plain or TLS socket with a byte buffer of its own;
 * its reads go to serve(), which cuts complete requests out of the buffer, and answer() writes the
 * reply. Status, body and extra headers are read when the answer is written, so a test can change
 * them between requests, while the TLS choice is fixed for a connection when it is accepted.
 */
#include "WebServiceStub.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// Needs a listening server, since the port is the one the system assigned. The path is recorded
// but not checked: any path gets the same answer.
QString WebServiceStub::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/japi/universe/identification/pluginIsOpen")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(serverPort());
}

// Copies the certificate and key. Connections accepted earlier keep the form they had.
void WebServiceStub::useTls(const StubCertificate& tls)
{
    this->tls = true;
    certificate = tls.certificate;
    key = tls.key;
}

int WebServiceStub::openSockets() const
{
    int open = 0;
    // Sockets are children of the server, TLS ones included; a disconnected one may still await
    // deletion, so the state decides.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

QString WebServiceStub::makeCertificate(const QTemporaryDir& dir, QSslCertificate& certificate, QSslKey& key,
                                        bool* broken)
{
    if (broken)
        *broken = false;
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("Qt has no TLS backend");
    const QString certPath = dir.filePath(QStringLiteral("stub-cert.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("stub-key.pem"));
    QProcess openssl;
    // The key is left unencrypted so that it loads without a passphrase, and the address is a
    // subjectAltName because clients match an IP host against that.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        if (broken)
            *broken = true;
        return QStringLiteral("the certificate files cannot be read");
    }
    certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        if (broken)
            *broken = true;
        return QStringLiteral("the generated certificate or key did not load");
    }
    return QString();
}

void WebServiceStub::incomingConnection(qintptr descriptor)
{
    ++connections;
    QTcpSocket* socket = nullptr;
    if (tls) {
        auto* secure = new QSslSocket(this);
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            return;
        }
        secure->setLocalCertificate(certificate);
        secure->setPrivateKey(key);
        // The client is not asked for a certificate.
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // Shared with the lambda, so a partial request survives from one read to the next for as long
    // as the connection exists.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        serve(socket, *buffer);
    });
    // Deleted later, because abort() in serve() can raise this signal while the socket's own read
    // handler is still running.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Takes every complete request out of `buffer`, records it and deals with it as the mode says;
// a partial one stays for the next read.
void WebServiceStub::serve(QTcpSocket* socket, QByteArray& buffer)
{
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const int queryStart = target.indexOf('?');
        request.path = queryStart < 0 ? target : target.left(queryStart);
        request.query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);
        int contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.toLower() == "content-length")
                contentLength = value.toInt();
        }
        const int bodyStart = headEnd + 4;
        // Nothing has been removed yet, so the next read parses the head again. A headEnd of 100
        // with Content-Length 20 needs 124 bytes.
        if (buffer.size() < bodyStart + contentLength)
            return;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);
        requests.append(request);
        // Runs before the mode is looked at, so the callback can still choose how this very
        // request is treated.
        if (onRequest)
            onRequest(request);
        switch (mode) {
        case Mode::Answer:
            answer(socket);
            break;
        case Mode::Delay: {
            // The client may hang up during the delay and the socket be deleted; the guard is then
            // null and no answer is written.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(delayMs, this, [this, guard] {
                if (guard)
                    answer(guard);
            });
            break;
        }
        case Mode::Silent:
            break;
        case Mode::Close:
            socket->abort();
            // Further requests in the buffer are dropped with the connection.
            return;
        }
    }
}

void WebServiceStub::answer(QTcpSocket* socket)
{
    // The length tells the client where the body ends, as the connection stays open; the default
    // body gives 10.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                  + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n");
    for (const auto& header : qAsConst(answerHeaders))
        socket->write(header.first + ": " + header.second + "\r\n");
    socket->write("\r\n");
    socket->write(body);
}
