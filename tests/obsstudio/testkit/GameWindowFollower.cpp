/*
 * Has the game's window show one message after another and saves the canvas for each. A timer runs
 * poll(), which queues the new packets that lead to a step and works on the first of the queue
 * alone: show() writes its step to the control file, the shown file must then name the same step,
 * and settle() reads the canvas until the picture holds still. The entry leaves the queue only
 * after keepFrame() has used it.
 */
#include "GameWindowFollower.h"

#include <obs.hpp>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Frames drawn after the game painted before one counts: the video tick that grabs the screen,
// then the one whose frame shows the grab.
constexpr quint64 SettleTicks = 2;
// Reads before a frame that never settles is kept anyway, marked so.
constexpr int MaxReads = 60;

// A file that cannot be opened reads as empty, which equals no step number, so poll() simply waits
// on.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

GameWindowFollower::~GameWindowFollower()
{
    stop();
}

void GameWindowFollower::start()
{
    controlPath = qEnvironmentVariable("GHM_OBS_GAME_CONTROL");
    shownPath = qEnvironmentVariable("GHM_OBS_GAME_SHOWN");
    framesFolder = qEnvironmentVariable("GHM_OBS_FRAMES");
    const QString sample = qEnvironmentVariable("GHM_OBS_GAME_SAMPLE");
    QString error;
    // Returning here leaves the follower idle: neither the tick callback nor the timer is set up.
    if (controlPath.isEmpty() || framesFolder.isEmpty() || !picture.loadSample(sample, &error))
        return;
    obs_video_info video {};
    if (!obs_get_video_info(&video) || !QDir().mkpath(framesFolder))
        return;
    width = video.base_width;
    height = video.base_height;
    tail.setFolder(qEnvironmentVariable("GHM_OBS_FOLLOW_PACKETS"));
    obs_add_tick_callback(&GameWindowFollower::onTick, this);
    ticking = true;
    connect(&timer, &QTimer::timeout, this, &GameWindowFollower::poll);
    timer.start(20);
}

void GameWindowFollower::stop()
{
    timer.stop();
    // The flag lets stop() run twice, by hand and again from the destructor, and removes the
    // callback only if start() added it.
    if (ticking) {
        obs_remove_tick_callback(&GameWindowFollower::onTick, this);
        ticking = false;
    }
    readback.release();
}

void GameWindowFollower::onTick(void* self, float)
{
    // Runs on another thread than the rest, so it touches nothing but the atomic counter.
    ++static_cast<GameWindowFollower*>(self)->ticks;
}

void GameWindowFollower::poll()
{
    bool restarted = false;
    for (quint8 type : tail.newTypes(&restarted)) {
        // Counts packets that lead to no step too, so the numbers in the frame names can have
        // gaps.
        ++packets;
        const int next = picture.nextStepFor(type, step);
        if (next < 0)
            continue;
        // Moved on when the packet is queued, not when it is shown, so that the next packet is
        // matched from the one before it.
        step = next;
        pending.append(Pending {next, type, packets});
    }
    // Separate ifs rather than a switch, so one poll can pass through several phases.
    if (phase == Phase::Idle && !pending.isEmpty()) {
        show(pending.first().step);
        phase = Phase::Showing;
    }
    if (phase == Phase::Showing && readText(shownPath) == QString::number(pending.first().step)) {
        phase = Phase::Settling;
        settleFrom = ticks.load();
        reads = 0;
        previous = QImage();
    }
    if (phase == Phase::Settling && settle()) {
        pending.removeFirst();
        phase = Phase::Idle;
    }
}

void GameWindowFollower::show(int shownStep)
{
    // QSaveFile writes to a temporary file and renames it on commit, so the reader never finds
    // half a number.
    QSaveFile file(controlPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(shownStep) + '\n');
        file.commit();
    }
}

// One more read once a further frame is drawn; true when the frame is kept.
bool GameWindowFollower::settle()
{
    if (ticks.load() < settleFrom + SettleTicks)
        return false;
    QImage image;
    QString error;
    // A failed read is not counted in reads; the next poll tries again.
    if (!readback.read(width, height, &image, &error))
        return false;
    ++reads;
    // The first read has nothing to compare with, so a stable frame takes at least two.
    const bool stable = !previous.isNull() && image == previous;
    if (stable || reads >= MaxReads) {
        keepFrame(image, stable);
        return true;
    }
    previous = image;
    // At tick 102 this gives 101, and the check above passes again from tick 103.
    settleFrom = ticks.load() - SettleTicks + 1; // the next frame drawn
    return false;
}

void GameWindowFollower::keepFrame(const QImage& image, bool stable)
{
    const Pending& shown = pending.first();
    // Padded to four digits: packet 7 becomes frame-0007.png.
    const QString name = QStringLiteral("frame-%1.png").arg(shown.packet, 4, 10, QLatin1Char('0'));
    image.save(QDir(framesFolder).filePath(name), "PNG");
    const QJsonObject record {{QStringLiteral("file"), name}, {QStringLiteral("step"), shown.step},
                              {QStringLiteral("type"), shown.type}, {QStringLiteral("packet"), shown.packet},
                              {QStringLiteral("stable"), stable}};
    QFile index(QDir(framesFolder).filePath(QStringLiteral("frames.jsonl")));
    if (index.open(QIODevice::WriteOnly | QIODevice::Append))
        index.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
}
