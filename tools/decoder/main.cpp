// ghm-decode-packets: turns a packet record file (as the simulated host writes it with --packets)
// into one JSON line per stream packet, for reading by eye or by a script.
#include "PacketCodec.h"
#include "PacketFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ghm-decode-packets"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints every stream packet of a packet record file ([u32 LE length][bytes] records) as one JSON line."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Packet record file; '-' or none reads stdin."));
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    const QString path = arguments.isEmpty() ? QStringLiteral("-") : arguments.first();
    QFile input;
    // Stdin is opened from the C stream, a file by name. The comma expression sets the name first,
    // since open() needs it, and yields the result of open().
    const bool opened = path == QLatin1String("-") ? input.open(stdin, QIODevice::ReadOnly)
                                                   : (input.setFileName(path), input.open(QIODevice::ReadOnly));
    if (!opened) {
        std::fprintf(stderr, "ghm-decode-packets: cannot open %s: %s\n", qUtf8Printable(path),
                     qUtf8Printable(input.errorString()));
        return 2;
    }

    QString error;
    // All records are read before the first line is printed. A read error does not discard what
    // came before it: the complete records are still printed, and the error follows.
    const QList<QByteArray> records = PacketFile::readRecords(input, &error);
    for (const QByteArray& record : records) {
        const QByteArray line = PacketCodec::describe(PacketCodec::decodeStreamPacket(record));
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    // Flushed before the error is printed, so that the packet lines come first when stdout and
    // stderr share one terminal or file.
    std::fflush(stdout);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ghm-decode-packets: %s (%d complete packets before it)\n", qUtf8Printable(error),
                     int(records.size()));
        // Tells a script that reading stopped at an error after the lines printed, as opposed to 2
        // for input that could not be opened.
        return 1;
    }
    return 0;
}
