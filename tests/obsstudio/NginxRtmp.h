#pragma once

#include <QProcess>
#include <QString>

// nginx with Debian's RTMP module, as a streaming site's ingest on this machine: it takes OBS's
// RTMP on 127.0.0.1 and writes HLS (2 s segments, every one kept) into a folder of its own,
// which it also serves over HTTP on 127.0.0.1. Started with a configuration of its own, nothing
// of the machine's nginx set-up used. Test thread only.
class NginxRtmp {
public:
    NginxRtmp() = default;
    ~NginxRtmp();
    NginxRtmp(const NginxRtmp&) = delete;
    NginxRtmp& operator=(const NginxRtmp&) = delete;

    // Writes the configuration into `folder` and starts nginx on free ports. False with `error`.
    bool start(const QString& folder, QString* error);
    void stop();
    // Stopped and started again on the same ports, its segments kept: a stream's ingest gone
    // for a moment.
    bool restart(QString* error);

    QString rtmpUrl() const { return QStringLiteral("rtmp://127.0.0.1:%1/live").arg(rtmpPort); }
    QString hlsUrl(const QString& key) const { return QStringLiteral("http://127.0.0.1:%1/hls/%2.m3u8").arg(httpPort).arg(key); }
    QString hlsFolder() const;
    QString errorLog() const;

private:
    bool launch(QString* error);

    QString root;
    int rtmpPort = 0;
    int httpPort = 0;
    QProcess nginx;
};
