/*
 * Writes a recorded game as text, a picture line and its card lines for each step, and puts the
 * file in place only once all of it is written.
 */
#include "WinGamePictures.h"

#include "GamePicture.h"

#include <QSaveFile>
#include <QTextStream>

namespace {

QString hex(quint32 colour)
{
    // The mask drops the top byte and the padding keeps six digits: 0xff00802a gives "00802a".
    return QStringLiteral("%1").arg(colour & 0xffffff, 6, 16, QLatin1Char('0'));
}

} // namespace

namespace WinGamePictures {

bool write(const GamePicture& picture, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream out(&file);
    out << "ghm-wingame 1\n"
        << "colours " << hex(GamePicture::ClientColour) << ' ' << hex(GamePicture::ScreenColour) << '\n';
    // Three messages give steps -1, 0, 1 and 2.
    for (int step = -1; step < picture.messageCount(); ++step) {
        const GamePictureState state = picture.stateAt(step);
        out << "picture " << step << ' ' << state.clientWidth << ' ' << state.clientHeight << ' ' << state.screenWidth << ' '
            << state.screenHeight << ' ' << state.cards.size() << '\n';
        for (const GamePictureCard& card : state.cards)
            out << "card " << card.box.x() << ' ' << card.box.y() << ' ' << card.box.width() << ' ' << card.box.height() << ' '
                << hex(card.colour) << '\n';
    }
    // Text still buffered in the stream must reach the file before commit() renames it.
    out.flush();
    // After a stream error commit() is skipped, so an earlier file at path stays as it was.
    if (out.status() != QTextStream::Ok || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace WinGamePictures
