/*
 * Runs a private nginx with the RTMP module on two loopback ports, one taking streams in and one
 * serving the HLS files it writes. start() sets the folder and the ports and writes the
 * configuration, then launch() starts the process and waits until both ports answer. restart()
 * reuses that folder, configuration and pair of ports, so it needs an earlier start() that got as
 * far as writing them.
 */
#include "NginxRtmp.h"

#include "LoopbackPorts.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QElapsedTimer>

namespace {

int freePort()
{
    return LoopbackSockets::portForAnotherProcess();
}

// Tests by really connecting, waiting up to half a second; the connection closes again when the
// socket goes out of scope.
bool listening(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(500);
}

} // namespace

NginxRtmp::~NginxRtmp()
{
    stop();
}

QString NginxRtmp::hlsFolder() const
{
    return QDir(root).filePath(QStringLiteral("hls"));
}

// Gives the last 4000 bytes, or an empty string when the log cannot be opened, so it can be put
// into a message at any time.
QString NginxRtmp::errorLog() const
{
    QFile file(QDir(root).filePath(QStringLiteral("error.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(4000)) : QString();
}

bool NginxRtmp::start(const QString& folder, QString* error)
{
    root = folder;
    rtmpPort = freePort();
    httpPort = freePort();
    // nginx creates the body, proxy and other temporary folders itself, but not the "temp" folder
    // above them.
    QDir().mkpath(hlsFolder());
    QDir().mkpath(QDir(root).filePath(QStringLiteral("temp")));
    // One process, as the user who runs the test (no workers switching to another user), in the
    // foreground; HLS kept whole: a playlist as long as any run and no clean-up of old segments.
    const QString config = QStringLiteral(
        "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid %1/nginx.pid;\nerror_log %1/error.log info;\n"
        "events { worker_connections 64; }\n"
        "rtmp {\n  server {\n    listen 127.0.0.1:%2;\n    chunk_size 4096;\n"
        "    application live {\n      live on;\n      record off;\n      hls on;\n      hls_path %1/hls;\n"
        "      hls_fragment 2s;\n      hls_playlist_length 3600s;\n      hls_cleanup off;\n    }\n  }\n}\n"
        "http {\n  access_log off;\n  client_body_temp_path %1/temp/body;\n  proxy_temp_path %1/temp/proxy;\n"
        "  fastcgi_temp_path %1/temp/fastcgi;\n  uwsgi_temp_path %1/temp/uwsgi;\n  scgi_temp_path %1/temp/scgi;\n"
        "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
        "  server {\n    listen 127.0.0.1:%3;\n"
        "    location /hls/ { alias %1/hls/; add_header Cache-Control no-cache; add_header Access-Control-Allow-Origin *; }\n"
        "  }\n}\n")
        .arg(root).arg(rtmpPort).arg(httpPort);
    QFile file(QDir(root).filePath(QStringLiteral("nginx.conf")));
    if (rtmpPort == 0 || httpPort == 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the nginx configuration in %1").arg(root);
        return false;
    }
    // Closing flushes the configuration to disk before nginx reads it.
    file.close();
    return launch(error);
}

bool NginxRtmp::launch(QString* error)
{
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output from before a restart().
    nginx.setStandardOutputFile(QDir(root).filePath(QStringLiteral("nginx.out")), QIODevice::Append);
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-p"), root, QStringLiteral("-e"), QDir(root).filePath(QStringLiteral("error.log")),
                                          QStringLiteral("-c"), QDir(root).filePath(QStringLiteral("nginx.conf"))});
    // This only shows that the process exists; the loop below waits for the ports.
    if (!nginx.waitForStarted(10000)) {
        *error = QStringLiteral("nginx did not start (scripts/setup.sh installs nginx and libnginx-mod-rtmp): %1").arg(nginx.errorString());
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!(listening(rtmpPort) && listening(httpPort))) {
        // Returning false here does not end a process that is still running; stop() or the
        // destructor does that.
        if (nginx.state() == QProcess::NotRunning || waited.elapsed() > 20000) {
            *error = QStringLiteral("nginx does not listen on 127.0.0.1:%1 and :%2: %3").arg(rtmpPort).arg(httpPort).arg(errorLog());
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

// Does nothing when nginx is not running, so it may be called repeatedly.
void NginxRtmp::stop()
{
    if (nginx.state() == QProcess::NotRunning)
        return;
    nginx.terminate();
    if (!nginx.waitForFinished(10000)) {
        // After ten seconds without an exit the process is killed. The second wait lets it go
        // before restart() launches another on the same ports.
        nginx.kill();
        nginx.waitForFinished(5000);
    }
}

bool NginxRtmp::restart(QString* error)
{
    stop();
    return launch(error);
}
