#include "WebServiceStub.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

QString WebServiceStub::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/japi/universe/identification/pluginIsOpen")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(serverPort());
}

int WebServiceStub::openSockets() const
{
    int open = 0;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

QString WebServiceStub::makeCertificate(const QTemporaryDir& dir, QSslCertificate& certificate, QSslKey& key)
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("Qt has no TLS backend");
    const QString certPath = dir.filePath(QStringLiteral("stub-cert.pem"));
    const QString keyPath = dir.filePath(QStringLiteral("stub-key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("the certificate files cannot be read");
    certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return QStringLiteral("the generated certificate or key did not load");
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
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        serve(socket, *buffer);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Takes every complete request out of `buffer` and deals with it as the mode says.
void WebServiceStub::serve(QTcpSocket* socket, QByteArray& buffer)
{
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        int contentLength = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                contentLength = line.mid(colon + 1).trimmed().toInt();
        }
        if (buffer.size() < headEnd + 4 + contentLength)
            return;
        buffer.remove(0, headEnd + 4 + contentLength);
        ++requests;
        switch (mode) {
        case Mode::Answer:
            answer(socket);
            break;
        case Mode::Delay: {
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
            return;
        }
    }
}

void WebServiceStub::answer(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n");
    socket->write(body);
}
