// ghm-packet-serve: the plug-in's packet WebSocket on its own, for browser checks: it serves the
// packets of a packet file ([u32 LE length][packet] records) one after another, round and round,
// to whoever the server lets in. The server's log lines (refused origins, closed viewers) go to
// stdout as OBS's log would have them.
// Usage: ghm-packet-serve --packets FILE [--allow-origin ORIGIN]... [--interval MS]
#include "PacketFile.h"
#include "PacketServer.h"

#include <util/base.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace {

void printLog(int, const char* format, va_list args, void*)
{
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
}

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption packetsOption("packets", "Packet file to serve.", "file");
    const QCommandLineOption originOption("allow-origin", "A web origin let in besides the local ones.", "origin");
    const QCommandLineOption intervalOption("interval", "Time between packets.", "ms", "100");
    parser.addOptions({packetsOption, originOption, intervalOption});
    parser.addHelpOption();
    parser.process(app);

    base_set_log_handler(printLog, nullptr);
    QFile file(parser.value(packetsOption));
    QString error;
    const QList<QByteArray> packets = file.open(QIODevice::ReadOnly) ? PacketFile::readRecords(file, &error) : QList<QByteArray>();
    if (packets.isEmpty()) {
        std::fprintf(stderr, "ghm-packet-serve: no packets in \"%s\" %s\n", qPrintable(file.fileName()), qPrintable(error));
        return 2;
    }
    PacketServer server;
    server.setAllowedOrigins(parser.values(originOption));
    if (!server.listen(0, &error)) {
        std::fprintf(stderr, "ghm-packet-serve: %s\n", qPrintable(error));
        return 2;
    }
    std::printf("ghm-packet-serve: listening on ws://127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);

    int next = 0;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        server.send(packets.at(next));
        next = (next + 1) % packets.size();
    });
    sender.start(parser.value(intervalOption).toInt());
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (stopRequested)
            app.quit();
    });
    stopper.start(100);
    return app.exec();
}
